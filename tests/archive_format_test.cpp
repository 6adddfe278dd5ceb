// SPDX-License-Identifier: Zlib
#include "archive_image.hpp"
#include "core/archive_encoding.hpp"
#include "tools/names/extraction_names.hpp"
#include "util/control_characters.hpp"
#include "util/message_text.hpp"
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
        {" ", false},       {"-o", false},        {"\xa0\xff", false},
        // C1 controls, as bytes or in UTF-8, are refused as C0 is; other
        // UTF-8 is not, though its bytes may lie in the same range.
        {"\x80\xff", true},   {"a\x9b" "31m", true}, {"\xc2\x85", true},  {"\xc2\x9f", true},
        {"\xc2\xa0", false},  {"\xe6\x97\xa5", false}, {"\xe2\x80\xae", false},
        // A backslash is a separator only where the platform says so.
        {"a\\b", false},    {"..\\x", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(printable_name(r.name));
        // What this platform refuses besides is tested with its own rules.
        EXPECT_EQ(extraction_refusal(r.name).has_value(), r.refused || platform::name_refusal(r.name).has_value());
    }
}

TEST(printable_name, escapes_what_could_break_a_line_drive_a_terminal_or_pass_for_another_name)
{
    struct row {
        std::string name;
        std::string shown;
        bool control;  // refused by extraction, as a bidirectional control or a backslash is not
    };
    const row rows[] = {
        {"plain.txt", "plain.txt", false},
        {"a\nb\x1b\x7f", "a\\x0ab\\x1b\\x7f", true},
        {"back\\slash", "back\\x5cslash", false},
        // C1 as single bytes, which eight-bit terminals obey: 0x9b is CSI.
        {"\x9b" "31mred", "\\x9b31mred", true},
        {"\x80\x9f", "\\x80\\x9f", true},
        // C1 in UTF-8 (U+0085, U+009B), escaped byte by byte.
        {"a\xc2\x85" "b", "a\\xc2\\x85b", true},
        {"\xc2\x9b" "1m", "\\xc2\\x9b1m", true},
        // The bidirectional embeddings, overrides and isolates.
        {"evil\xe2\x80\xaetxt.exe", "evil\\xe2\\x80\\xaetxt.exe", false},
        {"\xe2\x80\xaa\xe2\x80\xac", "\\xe2\\x80\\xaa\\xe2\\x80\\xac", false},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9", false},
        // The bidirectional marks: ALM U+061C, LRM U+200E, RLM U+200F.
        {"a\xd8\x9c" "b", "a\\xd8\\x9cb", false},
        {"\xe2\x80\x8ex\xe2\x80\x8f", "\\xe2\\x80\\x8ex\\xe2\\x80\\x8f", false},
        // Characters that show nothing, so that "pay\u200bpal" looks like
        // "paypal": U+200B to U+200D, U+2060 to U+2064, U+180E, the byte
        // order mark U+FEFF.
        {"pay\xe2\x80\x8bpal", "pay\\xe2\\x80\\x8bpal", false},
        {"\xe2\x80\x8c\xe2\x80\x8d", "\\xe2\\x80\\x8c\\xe2\\x80\\x8d", false},
        {"\xe2\x81\xa0\xe2\x81\xa4", "\\xe2\\x81\\xa0\\xe2\\x81\\xa4", false},
        {"\xe1\xa0\x8e" "a", "\\xe1\\xa0\\x8ea", false},
        {"\xef\xbb\xbf" "bom", "\\xef\\xbb\\xbfbom", false},
        // The line and paragraph separators U+2028 and U+2029.
        {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\xe2\\x80\\xa8two\\xe2\\x80\\xa9", false},
        // Their neighbours are ordinary characters: U+200A, U+2010, U+2027,
        // U+202F, U+205F, U+2065, U+206A, U+FEFE, U+061B, U+180D.
        {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\x9f\xe2\x81\xa5\xe2\x81\xaa", false},
        {"\xef\xbb\xbe\xd8\x9b\xe1\xa0\x8d", "\xef\xbb\xbe\xd8\x9b\xe1\xa0\x8d", false},
        {"\xc2\xa0\xc2\x7f", "\xc2\xa0\xc2\\x7f", true},
        // Valid UTF-8 stays as it is, even where its bytes lie in 0x80-0x9f:
        // é, 日本 (e6 97 a5 e6 9c ac), U+1F600.
        {"caf\xc3\xa9", "caf\xc3\xa9", false},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", false},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", false},
        // Bytes that start no valid sequence stand for themselves: shown
        // from 0xa0 up (Latin-1 \xe4pfel), escaped below.
        {"\xe4pfel", "\xe4pfel", false},
        {"\xe6\x97", "\xe6\\x97", true},                            // cut short
        {"\xc0\x85", "\xc0\\x85", true},                            // overlong
        {"\xe0\x82\x85", "\xe0\\x82\\x85", true},                   // overlong U+0085
        {"\xed\xa0\x80", "\xed\xa0\\x80", true},                    // a surrogate
        {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80", true},          // past U+10FFFF
        {"\xc2", "\xc2", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(printable_name(r.name), r.shown);
        EXPECT_EQ(holds_control_character(r.name), r.control);
    }
    // Where the backslash separates directories, paths keep it.
    EXPECT_EQ(printable_text("a\\b\x9b", false), "a\\b\\x9b");
}

}  // namespace
