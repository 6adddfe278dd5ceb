#include "archive_image.hpp"
#include "platform/extraction_names.hpp"
#include "core/message_text.hpp"
#include "zelk/archive_format.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zelk;
using zelk_test::entry_record;
using zelk_test::header_record;

int sign(int value) { return (value > 0) - (value < 0); }

TEST(compare_names_nocase, orders_folded_unsigned_bytes)
{
    struct row {
        std::string left, right;
        int expected;
    };
    const row rows[] = {
        {"a.txt", "a.txt", 0},
        {"A.TXT", "a.txt", 0},
        {"a.txt", "B.txt", -1},
        {"B.txt", "a.txt", 1},
        {"ab", "abc", -1},  // the one that ends first comes first
        {"", "a", -1},
        {"", "", 0},
        {"_1", "Z1", -1},  // 'Z' folds to 'z' (0x7a), above '_' (0x5f)
        {"Z1", "_1", 1},
        {"[", "a", -1},          // bytes between the two alphabets are not folded
        {"\x80", "z", 1},        // high bytes sort above ASCII: unsigned comparison
        {"\xc4", "\xe4", -1},    // and are never folded, whatever the locale
        {"\xff", "\x7f", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.left + " <> " + r.right);
        EXPECT_EQ(sign(compare_names_nocase(r.left, r.right)), r.expected);
        EXPECT_EQ(sign(compare_names_nocase(r.right, r.left)), -r.expected);
    }
}

TEST(name_field, is_cut_folded_and_zero_padded)
{
    struct row {
        std::string name;
        std::string expected_field;  // all 28 bytes
    };
    const row rows[] = {
        {"README.TXT", std::string("readme.txt") + std::string(18, '\0')},
        {"", std::string(28, '\0')},
        {std::string(28, 'X'), std::string(28, 'x')},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "abcdefghijklmnopqrstuvwxyz01"},
        {"\xC4pfel.DAT", "\xC4pfel.dat" + std::string(19, '\0')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const name_field field = make_name_field(r.name);
        EXPECT_EQ(std::string(field.begin(), field.end()), r.expected_field);
        EXPECT_EQ(name_in_field(field), r.expected_field.substr(0, r.expected_field.find('\0')));
    }
}

TEST(encoding, header_is_magic_then_little_endian_fields)
{
    const archive_header header{archive_magic, 0x04030201u, 0xa0b0c0d0u};
    const header_bytes bytes = encode_header(header);
    const std::string expected = std::string("ZELK") +
                                 "\x01\x02\x03\x04"  // dir_offset
                                 "\xd0\xc0\xb0\xa0";  // entry_count
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

    const archive_header decoded = decode_header(bytes);
    EXPECT_EQ(decoded.magic, archive_magic);
    EXPECT_EQ(decoded.dir_offset, header.dir_offset);
    EXPECT_EQ(decoded.entry_count, header.entry_count);
}

TEST(encoding, entry_is_name_field_offset_size)
{
    const dir_entry entry{make_name_field("b.txt"), 12, 0xfffffffeu};
    const entry_bytes bytes = encode_entry(entry);
    const std::string expected = std::string("b.txt") + std::string(23, '\0') +
                                 std::string("\x0c\x00\x00\x00", 4) +  // offset
                                 "\xfe\xff\xff\xff";                  // size
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);

    const dir_entry decoded = decode_entry(bytes);
    EXPECT_EQ(decoded.name, entry.name);
    EXPECT_EQ(decoded.offset, 12u);
    EXPECT_EQ(decoded.size, 0xfffffffeu);
}

TEST(extraction_refusal, refuses_names_that_leave_or_name_the_directory)
{
    struct row {
        std::string name;
        bool refused;
    };
    const row rows[] = {
        {"", true},         {".", true},          {"..", true},      {"../x", true},    {"a/b", true},
        {"/etc", true},     {"tab\there", true}, {"\x1f", true},    {"\x7f", true},    {"del\x7fx", true},
        {"new\nline", true}, {"...", false},       {"..a", false},    {".hidden", false}, {"a.b", false},
        {" ", false},       {"-o", false},        {"\x80\xff", false},
        // A backslash is a separator only where the platform says so.
        {"a\\b", false},    {"..\\x", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(printable_name(r.name));
        // What this platform refuses besides is tested with its own rules.
        EXPECT_EQ(extraction_refusal(r.name).has_value(), r.refused || platform::name_refusal(r.name).has_value());
    }
}

TEST(printable_name, escapes_what_could_break_a_line_or_drive_a_terminal)
{
    EXPECT_EQ(printable_name("plain.txt"), "plain.txt");
    EXPECT_EQ(printable_name("a\nb\x1b\x7f"), "a\\x0ab\\x1b\\x7f");
    EXPECT_EQ(printable_name("back\\slash"), "back\\x5cslash");
    EXPECT_EQ(printable_name("\xe4pfel"), "\xe4pfel");
}

}  // namespace
