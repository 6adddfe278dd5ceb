#include "archive_image.hpp"
#include "zelk/archive_reader.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace zelk;
using zelk_test::entry_record;
using zelk_test::header_record;

// Reads an archive held in memory, as the program reads a file, and keeps
// the furthest byte asked for.  A read outside the file fails the test.
struct memory_archive {
    std::string bytes;
    std::uint64_t furthest_read = 0;

    result<archive_reader> read_index()
    {
        return archive_reader::open(bytes.size(), [this](std::uint64_t offset, unsigned char* into, std::size_t length) {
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

TEST(archive_reader_open, accepts_well_formed_archives)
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
        // Unsafe to extract, but names a directory listing can give.
        {"names with '\\' and '...'", header_record(14, 2) + "12" + entry_record("...", 12, 1) +
                                          entry_record("a\\b", 13, 1),
         {"...", "a\\b"}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        memory_archive archive{r.bytes};
        const result<archive_reader> index = archive.read_index();
        ASSERT_TRUE(index) << index.error().message;
        std::vector<std::string> names;
        for (const dir_entry& entry : index->entries())
            names.emplace_back(name_in_field(entry.name));
        EXPECT_EQ(names, r.names);
        EXPECT_EQ(index->warnings().size(), r.warnings);
    }
}

TEST(archive_reader_open, names_the_first_fault_of_a_damaged_archive)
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
        // No directory listing gives these names, so no packer stores them.
        {"a name of '..'", header_record(14, 2) + "12" + entry_record("..", 12, 1) + entry_record("a", 13, 1),
         "entry '..' at offset 12 has a name that no packer stores", false},
        {"a name with '/'", header_record(14, 2) + "12" + entry_record("a", 12, 1) + entry_record("a/b", 13, 1),
         "entry 'a/b' at offset 13 has a name that no packer stores", false},
        {"an empty name", header_record(13, 1) + "1" + entry_record("", 12, 1),
         "entry '' at offset 12 has a name that no packer stores", false},
        {"a name of '.'", header_record(13, 1) + "1" + entry_record(".", 12, 1),
         "entry '.' at offset 12 has a name that no packer stores", false},
        {"a name with a control byte is quoted harmlessly", header_record(13, 1) + "a" + entry_record("\x1b[2j", 12, 2),
         "entry '\\x1b[2j' (offset 12, size 2)", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        memory_archive archive{r.bytes};
        const result<archive_reader> index = archive.read_index();
        ASSERT_FALSE(index);
        EXPECT_NE(index.error().message.find(r.fault), std::string::npos) << index.error().message;
        // The header alone decides these: no byte of the directory is read.
        if (r.refused_by_header) {
            EXPECT_LE(archive.furthest_read, header_size);
        }
    }
}

// The archive whose directory is `entries`, with one data byte per byte
// they cover.
std::string archive_of(const std::vector<dir_entry>& entries)
{
    std::uint32_t end = data_area_start;
    for (const dir_entry& entry : entries)
        end = std::max(end, entry.offset + entry.size);
    std::string bytes = header_record(end, static_cast<std::uint32_t>(entries.size())) +
                        std::string(end - data_area_start, 'd');
    for (const dir_entry& entry : entries) {
        const entry_bytes record = encode_entry(entry);
        bytes.append(record.begin(), record.end());
    }
    return bytes;
}

// Kept alive for the readers that the tests open over it.
result<archive_reader> open_bytes(const std::string& bytes)
{
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(bytes));
    const std::string& held = *kept.back();
    return archive_reader::open_memory({reinterpret_cast<const unsigned char*>(held.data()), held.size()});
}

TEST(archive_reader_find, searches_the_sorted_directory_ignoring_letter_case)
{
    const std::string long_name = "abcdefghijklmnopqrstuvwxyz01";  // the 28 bytes of the field
    const std::vector<dir_entry> entries = {
        {make_name_field("a"), 12, 1},         {make_name_field(long_name), 13, 1}, {make_name_field("b.txt"), 14, 1},
        {make_name_field("b.txt"), 15, 1},     {make_name_field("z"), 16, 1},
    };
    const result<archive_reader> reader = open_bytes(archive_of(entries));
    ASSERT_TRUE(reader) << reader.error().message;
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
        const dir_entry* found = reader->find(r.name);
        EXPECT_EQ(found == nullptr ? 0 : static_cast<int>(found->offset), r.expected_offset);
    }
    const result<archive_reader> empty = open_bytes(header_record(12, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->find("a"), nullptr);
}

}  // namespace
