// SPDX-License-Identifier: Zlib
#include "archive_image.hpp"
#include "core/archive_encoding.hpp"
#include "util/message_text.hpp"
#include "zelk/archive_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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
    // The file image. The archive's length given to open is taken from it, so it must not change
    // size while a reader is in use.
    std::string bytes;
    // One past the last byte copied out, so a read of just the 12-byte header leaves 12 here. It
    // stays 0 when nothing was read.
    std::uint64_t furthest_read = 0;

    // The callback captures this object and the reader goes on using it for later reads, so the
    // memory_archive must stay alive and in place as long as the reader it gave.
    result<archive_reader> read_index()
    {
        return archive_reader::open(bytes.size(), [this](std::uint64_t offset, unsigned char* into, std::size_t length) {
            // An ASSERT cannot stand here, because it returns no value and the lambda has to
            // return a read_outcome. The branch below therefore ends the call by hand.
            EXPECT_LE(offset + length, bytes.size()) << "read outside the file";
            // Answers as a failing device would, with EIO, so that a range outside the string is
            // reported and never copied.
            if (offset + length > bytes.size())
                return read_outcome{0, true, EIO};
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, into);
            // Moved only by reads that succeeded. A smaller read after a larger one leaves the
            // mark where it was.
            furthest_read = std::max(furthest_read, offset + length);
            return read_outcome{length};
        });
    }
};

// FORMAT.md's worked example: A.TXT (5 bytes) added before b.txt (10 bytes).
const std::string example_archive = header_record(27, 2) + "abcde" + "0123456789" +
                                    entry_record("a.txt", 12, 5) + entry_record("b.txt", 17, 10);

// Checks the names in directory order and the number of warnings. The text of the warnings is not
// compared.
TEST(archive_reader_open, accepts_well_formed_archives)
{
    // One archive with what its index must show.
    struct row {
        const char* why;
        std::string bytes;
        std::vector<std::string> names;
        // How many warnings an accepted archive gives. Repeated names are legal and counted once
        // per name: three entries "d" make 1, not 2 or 3.
        std::size_t warnings;
    };
    // Offsets count from the start of the file, so the first data byte is at 12. With the 3 bytes
    // "bbb" the data ends at 15, which is dir_offset, and the empty entry "c" may sit exactly
    // there because it covers no byte beyond it.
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
        // Declared before the index so that it is destroyed after it; the index holds a callback
        // into this object.
        memory_archive archive{r.bytes};
        const result<archive_reader> index = archive.read_index();
        // A failed ASSERT leaves the whole test, so later rows do not run. The EXPECTs below let
        // the loop go on.
        ASSERT_TRUE(index) << index.error().message;
        std::vector<std::string> names;
        for (const dir_entry& entry : index->entries())
            names.emplace_back(name_in_field(entry.name));
        // Compares order as well as content, so repeated names must appear as often as they are
        // stored.
        EXPECT_EQ(names, r.names);
        EXPECT_EQ(index->warnings().size(), r.warnings);
    }
}

// Each row breaks one rule and gives the part of the message that tells this fault from its
// neighbours, along with its kind, which callers can test without reading text.
TEST(archive_reader_open, names_the_first_fault_of_a_damaged_archive)
{
    // Both fields are zero, and both matter: dir_offset 0 with no entries is reported as
    // incomplete, while dir_offset 0 with one entry is reported as damaged.
    const std::string placeholder = header_record(0, 0);
    struct row {
        const char* why;
        std::string bytes;
        std::string fault;  // a part of the message that pins the fault down
        fault_kind kind;
        // True where the header and the file's length are enough to refuse the archive. Such rows
        // also check how far the reader read.
        bool refused_by_header;
    };
    // The numbers follow from 12 header bytes and 36 per entry. Cutting 10 bytes from the 99-byte
    // example leaves 89, and 89 - 27 gives the 62 in the message. For the entry passing 4 GiB,
    // 0xfffffff0 + 0x20 is 16 in 32 bits, which would seem to end before dir_offset 17, so the end
    // has to be computed in a wider type.
    const row rows[] = {
        {"an empty file", "", "truncated: 0 bytes", fault_kind::truncated, true},
        {"shorter than a header", "ZELK" + zelk_test::le32(12), "truncated: 8 bytes", fault_kind::truncated, true},
        {"wrong magic", header_record(12, 0, "ZELQ"), "not a zelk archive", fault_kind::not_an_archive, true},
        {"magic in lower case", header_record(12, 0, "zelk"), "not a zelk archive", fault_kind::not_an_archive, true},
        {"the placeholder of a failed run", placeholder + "first", "incomplete", fault_kind::incomplete, true},
        {"the placeholder alone", placeholder, "incomplete", fault_kind::incomplete, true},
        {"dir_offset inside the header", header_record(0, 1) + entry_record("a", 12, 0), "dir_offset 0 lies inside", fault_kind::damaged, true},
        {"dir_offset beyond the file", header_record(1000, 0) + "abc", "dir_offset 1000 lies past the end", fault_kind::truncated, true},
        {"entry_count too large for the file", header_record(12, 3) + entry_record("a", 12, 0),
         "truncated: 3 entries need 108 bytes at offset 12, the file has 36", fault_kind::truncated, true},
        {"more entries than a directory can hold", header_record(12, 10001) + std::string(36 * 10001, '\0'),
         "damaged: 10001 entries, more than the 10000", fault_kind::too_many_entries, true},
        {"a count that only a sparse file could back", header_record(12, 0xffffffffu) + entry_record("a", 12, 0),
         "damaged: 4294967295 entries, more than the 10000", fault_kind::too_many_entries, true},
        {"a truncated directory", example_archive.substr(0, example_archive.size() - 10),
         "truncated: 2 entries need 72 bytes at offset 27, the file has 62", fault_kind::truncated, true},
        {"bytes after the directory", example_archive + "x", "1 bytes more", fault_kind::damaged, true},
        {"an entry past dir_offset", header_record(17, 1) + "abcde" + entry_record("a", 12, 6),
         "entry 'a' (offset 12, size 6) lies outside the data area", fault_kind::damaged, false},
        {"an entry in the header", header_record(17, 1) + "abcde" + entry_record("a", 4, 5),
         "entry 'a' (offset 4, size 5) lies outside", fault_kind::damaged, false},
        {"an entry whose end passes 4 GiB", header_record(17, 1) + "abcde" + entry_record("a", 0xfffffff0u, 0x20),
         "entry 'a' (offset 4294967280, size 32) lies outside", fault_kind::damaged, false},
        {"overlapping entries", header_record(18, 2) + "abcdef" + entry_record("a", 12, 4) + entry_record("b", 14, 4),
         "entry 'b' at offset 14 overlaps entry 'a', which ends at 16", fault_kind::damaged, false},
        {"two entries at one offset", header_record(18, 2) + "abcdef" + entry_record("a", 12, 3) +
                                          entry_record("b", 12, 3),
         "overlaps", fault_kind::damaged, false},
        {"an empty entry inside another's bytes", header_record(18, 2) + "abcdef" + entry_record("a", 12, 6) +
                                                      entry_record("b", 15, 0),
         "entry 'b' at offset 15 overlaps entry 'a'", fault_kind::damaged, false},
        {"a gap between entries", header_record(18, 2) + "abcdef" + entry_record("a", 12, 2) + entry_record("b", 16, 2),
         "the 2 bytes at offset 14 belong to no entry", fault_kind::damaged, false},
        {"a gap before dir_offset", header_record(18, 1) + "abcdef" + entry_record("a", 12, 3),
         "the 3 bytes at offset 15 belong to no entry", fault_kind::damaged, false},
        {"an unsorted directory", header_record(14, 2) + "ab" + entry_record("b", 12, 1) + entry_record("a", 13, 1),
         "not sorted, entry 'b' comes before entry 'a'", fault_kind::damaged, false},
        {"a name field not padded with zeros",
         header_record(13, 1) + "a" + entry_record(std::string("ab\0c", 4), 12, 1),
         "name field of entry 'ab' holds bytes after its end", fault_kind::damaged, false},
        {"a name not in lower case", header_record(13, 1) + "a" + entry_record("Ab", 12, 1),
         "entry 'Ab' is not stored in lower case", fault_kind::damaged, false},
        // No directory listing gives these names, so no packer stores them.
        {"a name of '..'", header_record(14, 2) + "12" + entry_record("..", 12, 1) + entry_record("a", 13, 1),
         "entry '..' at offset 12 has a name that no packer stores", fault_kind::damaged, false},
        {"a name with '/'", header_record(14, 2) + "12" + entry_record("a", 12, 1) + entry_record("a/b", 13, 1),
         "entry 'a/b' at offset 13 has a name that no packer stores", fault_kind::damaged, false},
        {"an empty name", header_record(13, 1) + "1" + entry_record("", 12, 1),
         "entry '' at offset 12 has a name that no packer stores", fault_kind::damaged, false},
        {"a name of '.'", header_record(13, 1) + "1" + entry_record(".", 12, 1),
         "entry '.' at offset 12 has a name that no packer stores", fault_kind::damaged, false},
        {"a name with a control byte is quoted harmlessly", header_record(13, 1) + "a" + entry_record("\x1b[2j", 12, 2),
         "entry '\\x1b[2j' (offset 12, size 2)", fault_kind::damaged, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        memory_archive archive{r.bytes};
        const result<archive_reader> index = archive.read_index();
        // Has to come before error() is used: asking a successful result for its error throws.
        ASSERT_FALSE(index);
        // Looks for a part of the message, so wording around it can change without breaking the
        // row. The whole message is printed on a mismatch.
        EXPECT_NE(index.error().message.find(r.fault), std::string::npos) << index.error().message;
        EXPECT_EQ(index.error().kind, r.kind) << kind_name(index.error().kind);
        // The header alone decides these: no byte of the directory is read.
        if (r.refused_by_header) {
            // At most, not exactly: a file too short to hold a header may be refused on its
            // length, with nothing read.
            EXPECT_LE(archive.furthest_read, header_size);
        }
    }
}

// The archive whose directory is `entries`, with one data byte per byte
// they cover.
std::string archive_of(const std::vector<dir_entry>& entries)
{
    // Starting from the data area's first byte makes an empty list give dir_offset 12 and no data,
    // the same as the empty archive.
    std::uint32_t end = data_area_start;
    // The sum is 32 bits wide and wraps past 4 GiB, so callers must keep offsets and sizes small.
    // The maximum is taken over the list because the entry that ends last need not be the last one
    // by name.
    for (const dir_entry& entry : entries)
        end = std::max(end, entry.offset + entry.size);
    // Entries of one byte at 12 to 16 give end 17, hence five data bytes and a directory at 17.
    std::string bytes = header_record(end, static_cast<std::uint32_t>(entries.size())) +
                        std::string(end - data_area_start, 'd');
    // Records go out in the order given, with no sorting. The caller has to list them by name, or
    // the reader refuses the directory.
    for (const dir_entry& entry : entries) {
        const entry_bytes record = encode_entry(entry);
        bytes.append(record.begin(), record.end());
    }
    return bytes;
}

// Kept alive for the readers that the tests open over it.
result<archive_reader> open_bytes(const std::string& bytes)
{
    // The strings sit behind unique_ptr so that growth of the vector moves the pointers and not
    // the strings. A short string may keep its characters inside the object, and moving it would
    // leave a reader's span dangling.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(bytes));
    const std::string& held = *kept.back();
    return archive_reader::open_memory({reinterpret_cast<const unsigned char*>(held.data()), held.size()});
}

// Covers a match at both ends of the directory, a repeated name, a name that fills its field, and
// misses before, between and after the entries.
TEST(archive_reader_find, searches_the_sorted_directory_ignoring_letter_case)
{
    // A name of this length leaves no room for a zero byte, so a comparison that waits for a
    // terminator would run into the offset field.
    const std::string long_name = "abcdefghijklmnopqrstuvwxyz01";  // the 28 bytes of the field
    // Sorted by name field and laid end to end from 12 to 17, as the reader demands. The two
    // entries "b.txt" differ only in their offset, which shows which one was found.
    const std::vector<dir_entry> entries = {
        {make_name_field("a"), 12, 1},         {make_name_field(long_name), 13, 1}, {make_name_field("b.txt"), 14, 1},
        {make_name_field("b.txt"), 15, 1},     {make_name_field("z"), 16, 1},
    };
    const result<archive_reader> reader = open_bytes(archive_of(entries));
    ASSERT_TRUE(reader) << reader.error().message;
    struct row {
        std::string name;
        // 0 can stand for a miss because no entry may start inside the 12-byte header.
        int expected_offset;  // 0: not found
    };
    // The 36-character name loses its last 8 characters and its capitals before the search, which
    // leaves exactly long_name. The 27-character one is not cut, and as a prefix it must not
    // match.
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
        // Maps a null pointer to 0 before the offset is read, so one comparison serves hits and
        // misses.
        EXPECT_EQ(found == nullptr ? 0 : static_cast<int>(found->offset), r.expected_offset);
    }
    // A directory without entries has no first record to compare with, so the search must end
    // before it looks at one.
    const result<archive_reader> empty = open_bytes(header_record(12, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->find("a"), nullptr);
}

TEST(archive_reader_find_all, gives_every_entry_of_a_name_in_directory_order)
{
    // The run of three "b" has a neighbour on each side, so a range that is one entry too long at
    // either end would show up as 12 or 16.
    const std::vector<dir_entry> entries = {
        {make_name_field("a"), 12, 1}, {make_name_field("b"), 13, 1}, {make_name_field("b"), 14, 1},
        {make_name_field("b"), 15, 1}, {make_name_field("c"), 16, 1},
    };
    const result<archive_reader> reader = open_bytes(archive_of(entries));
    ASSERT_TRUE(reader) << reader.error().message;
    struct row {
        std::string name;
        std::vector<std::uint32_t> offsets;
    };
    // "bb" sorts after the last "b" and before "c", and the empty name sorts before "a". Both must
    // give an empty range and not the nearest entry.
    const row rows[] = {{"B", {13, 14, 15}}, {"a", {12}}, {"c", {16}}, {"bb", {}}, {"", {}}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::uint32_t> offsets;
        for (const dir_entry& entry : reader->find_all(r.name))
            offsets.push_back(entry.offset);
        EXPECT_EQ(offsets, r.offsets);
    }
}

// Positions count from the start of the entry, not of the archive.
TEST(archive_reader_read, reads_ranges_inside_an_entry_and_refuses_the_rest)
{
    const result<archive_reader> reader = open_bytes(example_archive);
    ASSERT_TRUE(reader);
    // Dereferenced without a check, which holds because the example archive stores this name.
    const dir_entry& b = *reader->find("b.txt");
    struct row {
        std::uint64_t position;
        std::size_t length;
        std::string bytes;  // empty with `refused`
        bool refused;
    };
    // A range is allowed when position + length is at most the entry's size, 10. So 10+0 is a
    // valid empty read at the end, 11+0 is refused though it asks for no byte, and 9+2 is refused
    // as a whole instead of being shortened.
    const row rows[] = {
        {0, 10, "0123456789", false}, {3, 4, "3456", false}, {10, 0, "", false}, {9, 1, "9", false},
        {9, 2, "", true},             {11, 0, "", true},     {0, 11, "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.position << "+" << r.length);
        // Filled with a character that the entry does not contain, so a byte the reader left
        // unwritten fails the comparison.
        std::string into(r.length, '?');
        const result<void> got =
            reader->read_part(b, r.position, {reinterpret_cast<unsigned char*>(into.data()), into.size()});
        if (r.refused) {
            ASSERT_FALSE(got);
            // The range was the caller's mistake and says nothing about the archive, hence misuse
            // and not damaged.
            EXPECT_EQ(got.error().kind, fault_kind::misuse);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(into, r.bytes);
    }
    // An entry that is not this archive's, lying past its data area.
    const dir_entry stranger{make_name_field("x"), 20, 10};
    // The range 20 to 30 begins inside the data area, which ends at 27, and runs past it. If the
    // read succeeded, error() would throw and fail the test.
    EXPECT_EQ(reader->read(stranger).error().kind, fault_kind::misuse);
}

// The sink sees the entry block by block and its return value decides whether the read goes on.
TEST(archive_reader_read, a_sink_that_says_stop_cancels_the_read)
{
    // Three blocks long, so that a stop after the first block still leaves data undelivered.
    const std::string big(3 * archive_reader::block_size, 'x');
    const std::string bytes = header_record(static_cast<std::uint32_t>(12 + big.size()), 1) + big +
                              entry_record("big", 12, static_cast<std::uint32_t>(big.size()));
    const result<archive_reader> reader = open_bytes(bytes);
    ASSERT_TRUE(reader) << reader.error().message;
    struct row {
        int blocks_taken;  // before the sink says stop; -1 never
        bool cancelled;
    };
    for (const row r : {row{0, true}, row{1, true}, row{-1, false}}) {
        SCOPED_TRACE(r.blocks_taken);
        int blocks = 0;
        std::size_t delivered = 0;
        const result<void> read = reader->read(reader->entries()[0], [&](std::span<const unsigned char> block) {
            // blocks counts calls, starting at 0. With blocks_taken 1 the first call compares 0,
            // accepts and counts, and the second compares 1 and stops. The count never equals -1,
            // so that row takes the whole entry.
            if (blocks++ == r.blocks_taken)
                return false;
            // Counts accepted blocks only; the one that was refused is left out.
            delivered += block.size();
            return true;
        });
        if (!r.cancelled) {
            ASSERT_TRUE(read);
            EXPECT_EQ(delivered, big.size());
            continue;
        }
        ASSERT_FALSE(read);
        // Stopping is an outcome of its own kind, so a caller can tell its own wish from a failed
        // read.
        EXPECT_EQ(read.error().kind, fault_kind::cancelled);
        EXPECT_LT(delivered, big.size());
    }
}

// Separates a source that reports an error from one that gives fewer bytes than the index
// promised.
TEST(archive_reader_read, a_source_that_fails_or_ends_early_gives_its_kind)
{
    // The directory is read at open; the data fails afterwards.
    const std::string bytes = example_archive;
    struct row {
        read_outcome answer;
        fault_kind kind;
        int system_error;
    };
    // The first answer is a failure with a system error, which must be passed on. The second
    // delivers 2 of the 5 bytes of a.txt without failing, so the reader itself finds the data too
    // short and there is no system error to name.
    const row rows[] = {{{0, true, EIO}, fault_kind::input_output, EIO}, {{2, false, 0}, fault_kind::truncated, 0}};
    for (const row& r : rows) {
        // Captured by reference, so setting it after open switches the same source from good
        // answers to the row's answer.
        bool opened = false;
        const result<archive_reader> reader =
            archive_reader::open(bytes.size(), [&](std::uint64_t offset, unsigned char* into, std::size_t length) {
                if (opened)
                    return r.answer;
                // Copies without a bounds check and relies on the reader asking for ranges inside
                // bytes.size().
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, into);
                return read_outcome{length};
            });
        ASSERT_TRUE(reader);
        opened = true;
        const result<std::vector<unsigned char>> got = reader->read(*reader->find("a.txt"));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, r.kind);
        EXPECT_EQ(got.error().system_error, r.system_error);
        // The fault names the entry being read, which the source knows nothing about.
        EXPECT_EQ(got.error().name, "a.txt");
    }
}

TEST(archive_reader_open, says_why_a_file_cannot_be_opened)
{
    // The test relies on no file of this name being in the temporary directory.
    const std::filesystem::path missing = std::filesystem::temp_directory_path() / "zelk-no-such-archive.zelk";
    const result<archive_reader> absent = archive_reader::open(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, fault_kind::cannot_open);
    EXPECT_EQ(absent.error().system_error, ENOENT);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // system's own text open.
    EXPECT_EQ(absent.error().what.rfind("cannot open: ", 0), 0u) << absent.error().what;
    // The message is the printable name, a colon and what, so a caller that shows the name
    // elsewhere can use what alone.
    EXPECT_EQ(absent.error().message, printable_name(absent.error().name) + ": " + absent.error().what);

    // A directory exists, and some systems let it be opened, but it is no archive file. The system
    // error is not compared here.
    const result<archive_reader> directory = archive_reader::open(std::filesystem::temp_directory_path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, fault_kind::cannot_open);
}

TEST(archive_reader, a_moved_from_reader_is_empty_and_refuses_reads)
{
    result<archive_reader> reader = open_bytes(example_archive);
    ASSERT_TRUE(reader);
    // A copy, because the entries leave with the reader that is moved from.
    const dir_entry entry = reader->entries()[0];
    archive_reader moved_to(std::move(*reader));
    // The moved-from reader is used on purpose from here on: it must act as an archive without
    // entries.
    EXPECT_TRUE(reader->entries().empty());
    EXPECT_EQ(reader->find("a.txt"), nullptr);
    // The entry was valid for this reader before the move, so the refusal comes from the reader's
    // empty state and not from the entry.
    EXPECT_EQ(reader->read(entry).error().kind, fault_kind::misuse);
    EXPECT_EQ(moved_to.entries().size(), 2u);
}

}  // namespace
