#include "archive_format.hpp"
#include "archive_image.hpp"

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

// Reads an archive held in memory, as the program reads a file, and keeps
// the furthest byte asked for.  A read outside the file fails the test.
struct memory_archive {
    std::string bytes;
    std::uint64_t furthest_read = 0;

    checked<archive_index> read_index()
    {
        return read_archive_index(bytes.size(), [this](std::uint64_t offset, unsigned char* into, std::size_t length) {
            EXPECT_LE(offset + length, bytes.size()) << "read outside the file";
            if (offset + length > bytes.size())
                return false;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, into);
            furthest_read = std::max(furthest_read, offset + length);
            return true;
        });
    }
};

// The worked example: b.txt (10 bytes) added before A.TXT (5 bytes).
const std::string example_archive = header_record(27, 2) + "0123456789" + "abcde" +
                                    entry_record("a.txt", 22, 5) + entry_record("b.txt", 12, 10);

TEST(read_archive_index, accepts_well_formed_archives)
{
    struct row {
        const char* why;
        std::string bytes;
        std::vector<std::string> names;
        std::size_t warnings;
    };
    const row rows[] = {
        {"no entries", header_record(12, 0), {}, 0},
        {"the worked example", example_archive, {"a.txt", "b.txt"}, 0},
        {"empty entries share the next offset, or dir_offset",
         header_record(15, 3) + "bbb" + entry_record("a", 12, 0) + entry_record("b", 12, 3) +
             entry_record("c", 15, 0),
         {"a", "b", "c"}, 0},
        {"only empty entries", header_record(12, 2) + entry_record("a", 12, 0) + entry_record("b", 12, 0),
         {"a", "b"}, 0},
        {"a 28-byte name has no zero byte", header_record(13, 1) + "x" + entry_record(std::string(28, 'n'), 12, 1),
         {std::string(28, 'n')}, 0},
        {"a name that occurs three times is one warning",
         header_record(15, 4) + "xyz" + entry_record("d", 12, 1) + entry_record("d", 13, 1) +
             entry_record("d", 14, 0) + entry_record("e", 14, 1),
         {"d", "d", "d", "e"}, 1},
        // Unsafe to extract, but nothing in the layout forbids them.
        {"names with '/' and '..'", header_record(14, 2) + "12" + entry_record("..", 12, 1) +
                                        entry_record("a/b", 13, 1),
         {"..", "a/b"}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        memory_archive archive{r.bytes};
        const checked<archive_index> index = archive.read_index();
        ASSERT_TRUE(index.value) << index.fault;
        std::vector<std::string> names;
        for (const dir_entry& entry : index.value->entries)
            names.emplace_back(name_in_field(entry.name));
        EXPECT_EQ(names, r.names);
        EXPECT_EQ(index.value->warnings.size(), r.warnings);
    }
}

TEST(read_archive_index, names_the_first_fault_of_a_damaged_archive)
{
    const std::string placeholder = header_record(0, 0);
    struct row {
        const char* why;
        std::string bytes;
        std::string fault;  // a part of the message that pins the fault down
        bool refused_by_header;
    };
    const row rows[] = {
        {"an empty file", "", "truncated: 0 bytes", true},
        {"shorter than a header", "ZELK" + zelk_test::le32(12), "truncated: 8 bytes", true},
        {"wrong magic", header_record(12, 0, "ZELQ"), "not a zelk archive", true},
        {"magic in lower case", header_record(12, 0, "zelk"), "not a zelk archive", true},
        {"the placeholder of a failed run", placeholder + "first", "incomplete", true},
        {"the placeholder alone", placeholder, "incomplete", true},
        {"dir_offset inside the header", header_record(0, 1) + entry_record("a", 12, 0), "dir_offset 0 lies inside",
         true},
        {"dir_offset beyond the file", header_record(1000, 0) + "abc", "dir_offset 1000 lies past the end", true},
        {"entry_count too large for the file", header_record(12, 3) + entry_record("a", 12, 0),
         "truncated: 3 entries need 108 bytes at offset 12, the file has 36", true},
        {"more entries than a directory can hold", header_record(12, 10001) + std::string(36 * 10001, '\0'),
         "damaged: 10001 entries, more than the 10000", true},
        {"a count that only a sparse file could back", header_record(12, 0xffffffffu) + entry_record("a", 12, 0),
         "damaged: 4294967295 entries, more than the 10000", true},
        {"a truncated directory", example_archive.substr(0, example_archive.size() - 10),
         "truncated: 2 entries need 72 bytes at offset 27, the file has 62", true},
        {"bytes after the directory", example_archive + "x", "1 bytes more", true},
        {"an entry past dir_offset", header_record(17, 1) + "abcde" + entry_record("a", 12, 6),
         "entry 'a' (offset 12, size 6) lies outside the data area", false},
        {"an entry in the header", header_record(17, 1) + "abcde" + entry_record("a", 4, 5),
         "entry 'a' (offset 4, size 5) lies outside", false},
        {"an entry whose end passes 4 GiB", header_record(17, 1) + "abcde" + entry_record("a", 0xfffffff0u, 0x20),
         "entry 'a' (offset 4294967280, size 32) lies outside", false},
        {"overlapping entries", header_record(18, 2) + "abcdef" + entry_record("a", 12, 4) + entry_record("b", 14, 4),
         "entry 'b' at offset 14 overlaps entry 'a', which ends at 16", false},
        {"two entries at one offset", header_record(18, 2) + "abcdef" + entry_record("a", 12, 3) +
                                          entry_record("b", 12, 3),
         "overlaps", false},
        {"an empty entry inside another's bytes", header_record(18, 2) + "abcdef" + entry_record("a", 12, 6) +
                                                      entry_record("b", 15, 0),
         "entry 'b' at offset 15 overlaps entry 'a'", false},
        {"a gap between entries", header_record(18, 2) + "abcdef" + entry_record("a", 12, 2) + entry_record("b", 16, 2),
         "the 2 bytes at offset 14 belong to no entry", false},
        {"a gap before dir_offset", header_record(18, 1) + "abcdef" + entry_record("a", 12, 3),
         "the 3 bytes at offset 15 belong to no entry", false},
        {"an unsorted directory", header_record(14, 2) + "ab" + entry_record("b", 12, 1) + entry_record("a", 13, 1),
         "not sorted, entry 'b' comes before entry 'a'", false},
        {"a name field not padded with zeros",
         header_record(13, 1) + "a" + entry_record(std::string("ab\0c", 4), 12, 1),
         "name field of entry 'ab' holds bytes after its end", false},
        {"a name not in lower case", header_record(13, 1) + "a" + entry_record("Ab", 12, 1),
         "entry 'Ab' is not stored in lower case", false},
        {"a name with a control byte is quoted harmlessly", header_record(13, 1) + "a" + entry_record("\x1b[2j", 12, 2),
         "entry '\\x1b[2j' (offset 12, size 2)", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        memory_archive archive{r.bytes};
        const checked<archive_index> index = archive.read_index();
        EXPECT_FALSE(index.value);
        EXPECT_NE(index.fault.find(r.fault), std::string::npos) << index.fault;
        // The header alone decides these: no byte of the directory is read.
        if (r.refused_by_header) {
            EXPECT_LE(archive.furthest_read, header_size);
        }
    }
}

TEST(find_entry, searches_the_sorted_directory_ignoring_letter_case)
{
    const std::string long_name = "abcdefghijklmnopqrstuvwxyz01";  // the 28 bytes of the field
    const std::vector<dir_entry> entries = {
        {make_name_field("a"), 12, 1},         {make_name_field(long_name), 13, 1}, {make_name_field("b.txt"), 14, 1},
        {make_name_field("b.txt"), 15, 1},     {make_name_field("z"), 16, 1},
    };
    struct row {
        std::string name;
        int expected_offset;  // 0: not found
    };
    const row rows[] = {
        {"a", 12},
        {"A", 12},
        {"B.TXT", 14},  // the first of two equal names
        {"z", 16},
        {long_name, 13},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 13},  // cut as the packer cut it
        {"abcdefghijklmnopqrstuvwxyz0", 0},           // a prefix is not the name
        {"b", 0},
        {"0", 0},   // before every entry
        {"zz", 0},  // after every entry
        {"", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const dir_entry* found = find_entry(entries, r.name);
        EXPECT_EQ(found == nullptr ? 0 : static_cast<int>(found->offset), r.expected_offset);
    }
    EXPECT_EQ(find_entry({}, "a"), nullptr);
}

TEST(extraction_refusal, refuses_names_that_leave_or_name_the_directory)
{
    struct row {
        std::string name;
        bool refused;
    };
    const row rows[] = {
        {"", true},         {".", true},          {"..", true},      {"../x", true},    {"a/b", true},
        {"/etc", true},     {"a\\b", true},       {"..\\x", true},   {"tab\there", true}, {"\x1f", true},
        {"new\nline", true}, {"...", false},       {"..a", false},    {".hidden", false}, {"a.b", false},
        {" ", false},       {"-o", false},        {"\x7f", false},   {"\x80\xff", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(printable_name(r.name));
        EXPECT_EQ(extraction_refusal(r.name).has_value(), r.refused);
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
