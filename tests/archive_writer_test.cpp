// SPDX-License-Identifier: Zlib
// The writer over sinks in memory: golden bytes, the 4 GiB edge without
// gigabytes on disk, every failure's fault and what each leaves behind.
#include "archive_image.hpp"
#include "core/held_bytes.hpp"
#include "util/copy_placement.hpp"
#include "util/message_text.hpp"
#include "util/file_io.hpp"
#include "zelk/archive_writer.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>
#ifdef __linux__
#include <unistd.h>
#endif

namespace {

using namespace zelk;
using zelk_test::entry_record;
using zelk_test::header_record;

// Gives a view and not a copy, so the text must outlive its use. A temporary string lasts until
// the end of the full expression, which is enough for add_bytes but not for bytes that a writer
// goes on holding.
std::span<const unsigned char> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Built from iterators, so zero bytes inside the archive are kept and the result compares with the
// strings that header_record and entry_record make.
std::string as_string(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// Held in 64 bits, so sums of several blocks are computed in the type that sizes and offsets use
// here.
constexpr std::uint64_t block = archive_writer::block_size;

// The one error this sink gives. Its ENOSPC must come out of the writer unchanged, which the
// failure test checks.
fault refused_write() { return make_fault(fault_kind::input_output, "cannot write: refused", {}, ENOSPC); }

// Keeps what the writer wrote, and fails on command: an append once the
// archive would pass `append_limit` bytes, the header's rewrite, the close.
class failing_sink : public archive_sink {
public:
    // The string belongs to the test and must outlive the sink; the test reads it to see what a
    // failed run left.
    explicit failing_sink(std::string& into) : bytes(into) {}
    // The default can never be reached. The limit has to be set before the writer is constructed,
    // since construction already appends the placeholder.
    std::uint64_t append_limit = std::numeric_limits<std::uint64_t>::max();
    bool fail_overwrite = false;
    bool fail_close = false;

    result<void> append(std::span<const unsigned char> more) override
    {
        // Refuses a block as a whole and keeps none of it. With a limit of 1012 the 12-byte
        // placeholder passes, and a first block of more than 1000 bytes is dropped entirely.
        if (bytes.size() + more.size() > append_limit) {
            refused_length = more.size();
            return refused_write();
        }
        bytes.append(more.begin(), more.end());
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> start) override
    {
        if (fail_overwrite) {
            refused_length = start.size();
            return refused_write();
        }
        // Overwrites in place and does not grow the string, so at least as many bytes must have
        // been appended before.
        std::copy(start.begin(), start.end(), bytes.begin());
        return {};
    }
    result<void> close() override
    {
        if (fail_close) {
            // Closing hands over no block, so the length recorded is that of the whole archive,
            // which is what the test expects for this failure.
            refused_length = bytes.size();
            return refused_write();
        }
        return {};
    }

    // The length of the block refused, which zelk names in its message.
    std::uint64_t refused_length = 0;

private:
    std::string& bytes;
};

// Counts the data instead of keeping it, so that an archive can pass 4 GiB;
// keeps the header and whatever follows `keep_from`.
class counting_sink : public archive_sink {
public:
    // The number of bytes appended so far, which is also the archive position where the next block
    // starts.
    std::uint64_t length = 0;
    // The first 12 bytes as they stand: the placeholder until overwrite_start replaces it.
    std::string header;
    std::string tail;
    // An archive position. It must be set before the writer gets there, since bytes that have gone
    // by are not kept. By default no tail is kept.
    std::uint64_t keep_from = std::numeric_limits<std::uint64_t>::max();

    result<void> append(std::span<const unsigned char> more) override
    {
        const std::uint64_t start = length;
        const std::uint64_t end = length + more.size();
        // at is a position in the archive and at - start the index in this block. A block of 5
        // bytes starting at 10 gives the header its first two bytes; a block starting at 12 or
        // later gives none.
        for (std::uint64_t at = start; at < std::min<std::uint64_t>(end, header_size); ++at)
            header.push_back(static_cast<char>(more[static_cast<std::size_t>(at - start)]));
        // Starts at whichever comes later, the block or keep_from. For a block at 100 with
        // keep_from 103, copying begins at index 3.
        for (std::uint64_t at = std::max(start, keep_from); at < end; ++at)
            tail.push_back(static_cast<char>(more[static_cast<std::size_t>(at - start)]));
        length = end;
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> start) override
    {
        // Replaces the bytes collected so far, so header shows whether the rewrite has taken
        // place.
        header.assign(start.begin(), start.end());
        return {};
    }
    result<void> close() override { return {}; }
};

// An input of `size` bytes that are never looked at.
read_some_function endless_input(std::uint64_t size)
{
    // The lambda owns its count and is mutable to change it. Once left is 0 it goes on answering 0
    // bytes, which means the end of the input. The buffer is left untouched.
    return [left = size](unsigned char*, std::size_t capacity) mutable {
        // The minimum is taken in 64 bits before narrowing, so a size past 4 GiB is not cut where
        // size_t is 32 bits wide.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity));
        left -= count;
        return read_outcome{count};
    };
}

TEST(archive_writer, writes_the_empty_archive_and_the_worked_example)
{
    std::vector<unsigned char> empty;
    archive_writer nothing(std::make_unique<memory_sink>(empty));
    // finish gives the length of the complete archive, directory included.
    const result<std::uint64_t> empty_length = nothing.finish();
    ASSERT_TRUE(empty_length);
    EXPECT_EQ(*empty_length, 12u);
    // A finished empty archive has dir_offset 12, not the 0 of the placeholder, so a reader can
    // tell the two apart.
    EXPECT_EQ(as_string(empty), header_record(12, 0));

    std::vector<unsigned char> example;
    archive_writer writer(std::make_unique<memory_sink>(example));
    // FORMAT.md's worked example, byte for byte.
    ASSERT_TRUE(writer.add_bytes("A.TXT", bytes_of("abcde")));
    // Added second and also second by name, so here the data and the directory have the same
    // order.
    ASSERT_TRUE(writer.add_bytes("b.txt", bytes_of("0123456789")));
    const result<std::uint64_t> length = writer.finish();
    ASSERT_TRUE(length);
    // 12 header bytes, 15 data bytes and two records of 36.
    EXPECT_EQ(*length, 99u);
    // "A.TXT" must be stored in lower case, while the data keeps the order of adding.
    EXPECT_EQ(as_string(example), header_record(27, 2) + "abcde" + "0123456789" + entry_record("a.txt", 12, 5) +
                                      entry_record("b.txt", 17, 10));
}

TEST(archive_writer, the_placeholder_is_written_before_anything_is_added)
{
    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    // No add and no finish has run, so the constructor itself has sent these bytes to the sink and
    // not just buffered them. A run that dies later leaves an archive that reads as incomplete.
    EXPECT_EQ(as_string(bytes), header_record(0, 0));
}

TEST(archive_writer, keeps_the_adding_order_among_equal_name_fields)
{
    // More than sixteen equal fields, between other names, so that a sort
    // that is not stable (an introsort past its insertion-sort cut-off)
    // would shuffle them.
    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    // Exactly 28 characters, the width of the field. A number added behind them is cut off, so
    // shared_28 + "1" and shared_28 + "39" are stored alike.
    const std::string shared_28 = "a-name-that-fills-the-field-";
    // Gives 20 entries named SAME.TXT and 20 with the long name, each followed by a "zzz" or an
    // "aaa" that sorts to one end of the directory.
    for (int i = 0; i < 40; ++i) {
        const std::string content(1, static_cast<char>('0' + i % 10));
        // Alternately letter case and the 28-byte cut make the fields equal.
        const std::string name = i % 2 == 0 ? "SAME.TXT" : shared_28 + std::to_string(i);
        ASSERT_TRUE(writer.add_bytes(name, bytes_of(content)));
        ASSERT_TRUE(writer.add_bytes(i % 3 == 0 ? "zzz" : "aaa", bytes_of("x")));
    }
    ASSERT_TRUE(writer.finish());

    const std::optional<zelk_test::archive_image> image = zelk_test::decode_archive(as_string(bytes));
    ASSERT_TRUE(image);
    // Filled in directory order, so each list shows how the sort left the entries that share a
    // name.
    std::map<std::string, std::vector<std::uint32_t>> offsets_by_name;
    for (const zelk_test::image_entry& entry : image->entries)
        offsets_by_name[entry.name()].push_back(entry.offset);
    // The long names have become one, and with same.txt, aaa and zzz that makes four.
    ASSERT_EQ(offsets_by_name.size(), 4u);
    for (const auto& [name, offsets] : offsets_by_name) {
        SCOPED_TRACE(name);
        // Each entry has one byte of data, so a later one has a larger offset. Rising offsets
        // within a name therefore mean that the order of adding was kept.
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    }
    EXPECT_EQ(offsets_by_name.at("same.txt").size(), 20u);
    EXPECT_EQ(offsets_by_name.at(shared_28).size(), 20u);
}

TEST(archive_writer, takes_the_archive_up_to_the_4_gib_edge_and_not_past_it)
{
    // 4294967295, the largest value that the 32-bit dir_offset field can hold.
    constexpr std::uint64_t largest_offset = std::numeric_limits<std::uint32_t>::max();
    // One byte short of the edge, then exactly at it, then past it.
    struct row {
        std::uint64_t first_size;
        std::uint64_t second_size;
        bool second_fits;
    };
    // The rule is that 12 + first_size + second_size must not exceed largest_offset. Rows one and
    // two reach it exactly, one with a last byte and one with an empty entry placed on the edge.
    // The other two would need dir_offset 4294967296, which does not fit.
    const row rows[] = {
        {largest_offset - 12 - 1, 1, true},
        {largest_offset - 12, 0, true},
        {largest_offset - 12, 1, false},
        {largest_offset - 12 - 1, 2, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.first_size + r.second_size);
        auto sink = std::make_unique<counting_sink>();
        // Taken before the pointer is moved. The move hands over ownership and leaves the object
        // where it is, so the reference holds as long as the writer keeps its sink.
        counting_sink& written = *sink;
        // The position where the directory will begin. A refused second entry adds no data, so in
        // that case it begins right after the first.
        written.keep_from = 12 + r.first_size + (r.second_fits ? r.second_size : 0);
        archive_writer writer(std::move(sink));
        // The gigabytes are only counted on both sides: the input leaves the buffer untouched and
        // the sink drops the data.
        ASSERT_TRUE(writer.add_input("first", endless_input(r.first_size), r.first_size));
        const result<void> second = writer.add_input("second", endless_input(r.second_size), r.second_size);
        if (!r.second_fits) {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().kind, fault_kind::too_large);
            EXPECT_EQ(second.error().name, "second");
            // The directory's place is not known before finish, so the header must still be the
            // placeholder.
            EXPECT_EQ(written.header, header_record(0, 0));
            // Refused before its first byte, the entry leaves the writer as it
            // was: the archive completes with the first file alone.
            EXPECT_EQ(writer.first_fault(), nullptr);
            const result<std::uint64_t> length = writer.finish();
            ASSERT_TRUE(length);
            // One record of 36 bytes follows the first entry's data, and nothing of the second is
            // counted.
            EXPECT_EQ(*length, 12 + r.first_size + 36);
            EXPECT_EQ(written.header, header_record(static_cast<std::uint32_t>(12 + r.first_size), 1));
            continue;
        }
        ASSERT_TRUE(second) << second.error().message;
        const result<std::uint64_t> length = writer.finish();
        ASSERT_TRUE(length);
        const std::uint64_t dir_offset = 12 + r.first_size + r.second_size;
        // The 4 GiB limit is on dir_offset and not on the file: with dir_offset at 4294967295, the
        // two records end 72 bytes later, past what 32 bits can hold. The length is therefore
        // returned in 64 bits.
        EXPECT_EQ(*length, dir_offset + 72);
        EXPECT_EQ(written.header, header_record(static_cast<std::uint32_t>(dir_offset), 2));
        // In the second row the empty entry's offset is largest_offset itself, which checks that
        // the field is filled right up to its maximum.
        EXPECT_EQ(written.tail, entry_record("first", 12, static_cast<std::uint32_t>(r.first_size)) +
                                    entry_record("second", static_cast<std::uint32_t>(12 + r.first_size),
                                                 static_cast<std::uint32_t>(r.second_size)));
    }
}

// The limit is on the number of entries, so equal names count separately and empty ones count too.
TEST(archive_writer, refuses_the_entry_past_the_directory_capacity)
{
    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    // Empty entries fill the directory without adding data, which makes any byte of the refused
    // entry easy to see below.
    for (std::size_t i = 0; i < directory_capacity; ++i)
        ASSERT_TRUE(writer.add_bytes("f", {}));
    const result<void> refused = writer.add_bytes("one-too-many", bytes_of("x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, fault_kind::too_many_entries);
    EXPECT_EQ(refused.error().name, "one-too-many");
    // Nothing beyond the placeholder has reached the sink.
    EXPECT_EQ(as_string(bytes), header_record(0, 0));
    const result<std::uint64_t> length = writer.finish();
    ASSERT_TRUE(length);
    // Exactly the header and the records: the "x" of the refused entry was not left waiting in the
    // buffer either.
    EXPECT_EQ(*length, 12 + 36 * directory_capacity);
}

TEST(archive_writer, reports_each_failure_and_leaves_the_bytes_written_under_the_placeholder)
{
    // A quarter more than a block forces an append while the entry is being added, so a refusal
    // can come before finish.
    const std::size_t first_size = block + block / 4;  // more than the writer buffers
    const std::string first_data(first_size, 'f');
    struct row {
        const char* why;
        std::uint64_t append_limit;
        bool fail_overwrite;
        bool fail_close;
        fault_kind kind;
        // The length of the block the sink refused, or of the whole archive when the close failed.
        std::uint64_t refused_length;
        std::string left_behind;  // the archive's bytes after the failure
    };
    // What an undisturbed run writes. The rows take from it what should be there at the moment of
    // failure.
    const std::string complete = header_record(12 + first_size + 3, 2) + first_data + "abc" +
                                 entry_record("first", 12, first_size) + entry_record("second", 12 + first_size, 3);
    // The first block is block - 12 bytes, since the placeholder has taken 12, so a limit of 1012
    // lets the placeholder in and refuses that block. When the rewrite fails, data and directory
    // are already in place and just the header is old. When the close fails the bytes are
    // complete, and finish must report the failure all the same.
    const row rows[] = {
        {"the placeholder is refused", 0, false, false, fault_kind::input_output, 12, ""},
        // The first block ends where the archive reaches a page boundary.
        {"a full buffer is refused", 12 + 1000, false, false, fault_kind::input_output, block - 12,
         header_record(0, 0)},
        {"the header's rewrite is refused", UINT64_MAX, true, false, fault_kind::input_output, 12,
         header_record(0, 0) + complete.substr(12)},
        {"the close reports a failure", UINT64_MAX, false, true, fault_kind::input_output, complete.size(), complete},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        std::string bytes;
        auto sink = std::make_unique<failing_sink>(bytes);
        // Taken before the move below, to read refused_length from the sink that the writer then
        // owns.
        const failing_sink& refusing = *sink;
        // Set before the writer exists: with a limit of 0 it is the constructor's own append that
        // fails.
        sink->append_limit = r.append_limit;
        sink->fail_overwrite = r.fail_overwrite;
        sink->fail_close = r.fail_close;
        archive_writer writer(std::move(sink));
        // The constructor returns nothing, so a refused placeholder shows up here, at the first
        // add.
        result<void> added = writer.add_bytes("first", bytes_of(first_data));
        if (added)
            added = writer.add_bytes("second", bytes_of("abc"));
        // Calls finish only if both adds went through, and otherwise carries the first error
        // along, so the checks below serve a failure at any stage.
        const result<std::uint64_t> finished = added ? writer.finish() : result<std::uint64_t>(added.error());
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().kind, r.kind);
        EXPECT_EQ(finished.error().system_error, ENOSPC);
        EXPECT_EQ(refusing.refused_length, r.refused_length);
        EXPECT_EQ(bytes, r.left_behind);
        // A stopped writer stays stopped, with the same fault.
        ASSERT_NE(writer.first_fault(), nullptr);
        const result<void> later = writer.add_bytes("later", bytes_of("x"));
        ASSERT_FALSE(later);
        // The later add must give the original fault and not a new one about the writer being
        // stopped.
        EXPECT_EQ(later.error().message, finished.error().message);
    }
}

TEST(archive_writer, reports_inputs_that_cannot_be_opened_or_change_size)
{
    struct row {
        const char* why;
        // The size the caller gives to add_input, which the input then fails to keep.
        std::uint64_t listed;
        std::uint64_t delivered;
        // What the fault must give as copied_size: the entry's bytes that were taken before the
        // writer gave up.
        std::uint64_t copied;  // reading stops in the first buffer past the listed size
    };
    // "kept" has already taken 4 bytes of the buffer, so the third row stops after the remaining
    // block - 4. In the last row the placeholder and "kept" take 16 bytes and the entry gets 2 *
    // block - 16, so the archive ends at exactly two blocks. An input that never ends is thus
    // stopped soon after its listed size.
    const row rows[] = {
        {"grew", 5, 9, 9},
        {"shrank", 9, 5, 5},
        {"grew past a buffer", 5, block + block / 4, block - 4},
        // Larger inputs stream in blocks whose first ends on the first page
        // boundary past the placeholder.
        {"grew for ever", block + block / 4, UINT64_MAX, 2 * block - 12 - 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<unsigned char> bytes;
        archive_writer writer(std::make_unique<memory_sink>(bytes));
        ASSERT_TRUE(writer.add_bytes("ok", bytes_of("kept")));
        const result<void> changed = writer.add_input("input", endless_input(r.delivered), r.listed);
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().kind, fault_kind::size_changed);
        EXPECT_EQ(changed.error().name, "input");
        // The fault carries both sizes, so a caller can say how the input changed without reading
        // the message.
        EXPECT_EQ(changed.error().expected_size, r.listed);
        EXPECT_EQ(changed.error().copied_size, r.copied);
        // Every byte copied so far stays, under the placeholder.
        EXPECT_EQ(bytes.size(), 12 + 4 + r.copied);
        // The entry added earlier is intact, but the zero header still marks the archive as
        // incomplete.
        EXPECT_EQ(as_string(bytes).substr(0, 16), header_record(0, 0) + "kept");
    }

    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    ASSERT_TRUE(writer.add_bytes("ok", bytes_of("kept")));
    // The entry name and the path are separate arguments. The fault must use the name, with its
    // letter case as given.
    const result<void> missing = writer.add_file("Missing.TXT", "/nonexistent/zelk/Missing.TXT", 3);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, fault_kind::cannot_open);
    EXPECT_EQ(missing.error().name, "Missing.TXT");
    EXPECT_EQ(missing.error().system_error, ENOENT);
    EXPECT_EQ(missing.error().message, "Missing.TXT: cannot open: " + error_text(ENOENT));
    // Nothing of it was written, so the writer goes on.
    EXPECT_EQ(writer.first_fault(), nullptr);
    // finish works after the failed add because the file could not be opened and no byte of it was
    // copied.
    const result<std::uint64_t> length = writer.finish();
    ASSERT_TRUE(length);
    // dir_offset is 12 + 4, and the missing file has no record.
    EXPECT_EQ(as_string(bytes), header_record(16, 1) + "kept" + entry_record("ok", 12, 4));
}

#ifdef __linux__
// A file that some program has open for writing may be in the middle of a
// write, which its size and times cannot tell: its copy is not kept.  The
// program that has it open may be the writer's own.
TEST(archive_writer, stops_on_a_file_open_for_writing_as_it_is_copied)
{
    // An array and not a pointer to a literal, because mkstemp writes the name it chose over the X
    // characters.
    char path[] = "/tmp/zelk-open-for-writing-XXXXXX";
    // Kept open through the loop, since this descriptor is what makes the writer refuse the file.
    const int writing = ::mkstemp(path);
    ASSERT_GE(writing, 0);
    // The file holds exactly the 4 bytes given as its size below, so a difference in size cannot
    // be the cause of the refusal.
    ASSERT_EQ(::write(writing, "half", 4), 4);
    // Goes through both forms of add_file, the one that is told the size and the one that finds it
    // out.
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "with its size" : "sized when opened");
        std::vector<unsigned char> bytes;
        archive_writer writer(std::make_unique<memory_sink>(bytes));
        const result<void> added = sized ? writer.add_file("half", path, 4) : writer.add_file("half", path);
        ASSERT_FALSE(added);
        // Shares its kind with inputs whose size did change; the message tells the two apart.
        EXPECT_EQ(added.error().kind, fault_kind::size_changed);
        EXPECT_EQ(added.error().message, "half: open for writing elsewhere while it was read");
        // Unlike a file that cannot be opened, this one stops the writer for good.
        EXPECT_NE(writer.first_fault(), nullptr);
    }
    ::close(writing);
    // The descriptor is closed by now. The same path with the same content is accepted, which
    // shows that the open descriptor was the cause.
    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    EXPECT_TRUE(writer.add_file("half", path, 4));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(as_string(bytes), header_record(16, 1) + "half" + entry_record("half", 12, 4));
    ::unlink(path);
}
#endif

// A file that fits the buffer is read in one call, which asks for more than
// its size and so learns its end from the short count.
TEST(archive_writer, reads_a_file_that_fits_the_buffer_in_one_call)
{
    struct row {
        std::uint64_t size;
        int expected_reads;
    };
    // Below block one read is enough. At block and 3 * block the reads are one more than the whole
    // blocks, 1 + 1 and 3 + 1, because a count that fills the request does not tell whether the
    // input has ended.
    const row rows[] = {{0, 1}, {1, 1}, {8192, 1}, {block - 1, 1}, {block, 2}, {3 * block, 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        std::vector<unsigned char> bytes;
        archive_writer writer(std::make_unique<memory_sink>(bytes));
        // Leaves less room in the buffer than most of the sizes need.
        ASSERT_TRUE(writer.add_bytes("first", bytes_of(std::string(200000, 'f'))));
        // Kept outside the callback and captured by reference, so the count can be read after the
        // add.
        int reads = 0;
        std::uint64_t left = r.size;
        const result<void> added = writer.add_input(
            "second",
            [&](unsigned char*, std::size_t capacity) {
                ++reads;
                // For these sizes the request must be larger than what is left. With capacity
                // equal to left the count would come back full, and a second call would be needed
                // to see the end.
                if (r.size < block) {
                    EXPECT_GT(capacity, left) << "asks for no more than the rest";
                }
                const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity));
                left -= count;
                return read_outcome{count};
            },
            r.size);
        ASSERT_TRUE(added) << added.error().message;
        EXPECT_EQ(reads, r.expected_reads);
        ASSERT_TRUE(writer.finish());
        // Header, first entry, second entry and two records. The callback never writes to the
        // buffer, so lengths are compared and not contents.
        EXPECT_EQ(bytes.size(), 12 + 200000 + r.size + 72);
    }
}

// How far apart two places within a page are, around it.
std::size_t apart(std::uint64_t one, std::uint64_t other)
{
    // The unsigned subtraction may wrap, which does no harm as long as the page size is a power of
    // two. With pages of 4096, 10 and 4090 give a gap of 16.
    const std::size_t gap = static_cast<std::size_t>((one - other) % archive_writer::page_size);
    // Takes the shorter way round: a gap of 4080 in a page of 4096 counts as 16.
    return std::min(gap, archive_writer::page_size - gap);
}

// Two positions half a page apart leave no place more than a quarter page from both, so a quarter
// is the best that can be promised for any pair. The 64 bytes allow for moving to a cache line
// boundary.
constexpr std::size_t far_enough = archive_writer::page_size / 4 - 64;

TEST(copy_placement, keeps_the_buffer_on_a_cache_line_and_far_from_both_files)
{
    // The steps 7 and 5 share no factor with 64, so the positions fall at many different places
    // within a cache line. from runs over two pages to show that a position past the first one
    // works too.
    for (std::uint64_t from = 0; from < 4096 * 2; from += 7)
        for (std::uint64_t to = 0; to < 4096; to += 5) {
            const std::size_t placement = copy_placement(from, to);
            ASSERT_LT(placement, 4096u);
            // The buffer starts on a 64-byte line whatever the alignment of the two positions.
            ASSERT_EQ(placement % 64, 0u) << from << " " << to;
            ASSERT_GE(apart(placement, from), far_enough) << from << " " << to;
            ASSERT_GE(apart(placement, to), far_enough) << from << " " << to;
        }
    placed_buffer buffer(100);
    // Includes both ends of the range: the page's first line and its last, 4096 - 64 = 4032.
    for (const std::size_t placement : {0u, 64u, 2048u, 4032u}) {
        buffer.place(placement);
        // data() is asked again after each place, because placing the buffer changes the address
        // it gives.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, placement);
    }
}

TEST(archive_writer, reads_and_writes_the_blocks_of_a_large_file_far_from_both_files_positions)
{
    // A copy between buffers a few bytes apart within a page runs at half
    // speed; the data lands 12 bytes and more past where it was read.
    struct block_seen {
        // Kept as a number, since it is compared and reduced modulo the page but never followed as
        // a pointer.
        std::uintptr_t address;
        std::uint64_t position;
    };
    // What went to the sink, with positions in the archive.
    std::vector<block_seen> appended;
    // What the input was asked to fill, with positions in the input.
    std::vector<block_seen> read_into;
    class recording_sink : public archive_sink {
    public:
        explicit recording_sink(std::vector<block_seen>& into) : seen(into) {}
        result<void> append(std::span<const unsigned char> bytes) override
        {
            // length is read before it grows, so it is the archive position of the block's first
            // byte.
            seen.push_back({reinterpret_cast<std::uintptr_t>(bytes.data()), length});
            length += bytes.size();
            return {};
        }
        result<void> overwrite_start(std::span<const unsigned char>) override { return {}; }
        result<void> close() override { return {}; }

    private:
        std::vector<block_seen>& seen;
        std::uint64_t length = 0;
    };
    archive_writer writer(std::make_unique<recording_sink>(appended));
    // Puts the large entry's data at 1012 in the archive, so a byte's position there and its
    // position in the input differ within the page.
    ASSERT_TRUE(writer.add_bytes("odd", bytes_of(std::string(1000, 'o'))));
    // Not a whole number of blocks, so the input ends inside one.
    const std::uint64_t size = 6 * block + 333;
    std::uint64_t position = 0;
    ASSERT_TRUE(writer.add_input(
        "large",
        [&](unsigned char* into, std::size_t capacity) {
            // Recorded before position moves on, so it is where this read starts in the input.
            read_into.push_back({reinterpret_cast<std::uintptr_t>(into), position});
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - position, capacity));
            position += count;
            return read_outcome{count};
        },
        size));
    ASSERT_TRUE(writer.finish());
    // The first read fills what the small file left of the buffer; every
    // other one starts a block, which is then written whole.
    ASSERT_GE(read_into.size(), 6u);
    std::size_t checked = 0;
    for (std::size_t i = 1; i < read_into.size(); ++i) {
        // Matches a read with an append by address. Finding one shows that the block went out from
        // the memory it was read into, with no copy between.
        const auto written = std::find_if(appended.begin(), appended.end(),
                                          [&](const block_seen& seen) { return seen.address == read_into[i].address; });
        if (read_into[i].position == size)
            continue;  // the read that finds the end
        ASSERT_NE(written, appended.end()) << i;
        EXPECT_GE(apart(read_into[i].address, read_into[i].position), far_enough) << i;
        // The same buffer has to be far from the archive position as well, which is 1012 bytes
        // away from the position in the input.
        EXPECT_GE(apart(written->address, written->position), far_enough) << i;
        ++checked;
    }
    // Without this the loop could pass by skipping what it should check.
    EXPECT_GE(checked, 5u);
}

// Bytes held rather than copied make the archive, and the blocks that the
// sink is given, of bytes copied; kept (copied) at any point, they may be
// freed at once.
TEST(archive_writer, writes_held_bytes_in_the_blocks_of_copied_ones)
{
    // Keeps one string per call, so the comparison covers where blocks begin and end as well as
    // the bytes.
    class block_sink : public archive_sink {
    public:
        explicit block_sink(std::vector<std::string>& into) : blocks(into) {}
        result<void> append(std::span<const unsigned char> bytes) override
        {
            blocks.emplace_back(bytes.begin(), bytes.end());
            return {};
        }
        result<void> overwrite_start(std::span<const unsigned char> bytes) override
        {
            // The mark sets a rewrite of the header apart from an append, and the shared list
            // keeps their order.
            blocks.emplace_back("start:" + std::string(bytes.begin(), bytes.end()));
            return {};
        }
        result<void> close() override { return {}; }

    private:
        std::vector<std::string>& blocks;
    };
    // A fixed seed: std::mt19937 gives the same sequence on any platform, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<std::string> contents;
    for (int i = 0; i < 300; ++i) {
        // A random part of no bytes for multiples of 40, up to two blocks for other multiples of
        // 17, and less than 20000 otherwise. The mix has entries that span blocks and runs of
        // small ones that share a block.
        const std::size_t size = i % 40 == 0 ? 0 : i % 17 == 0 ? random() % (2 * block) : random() % 20000;
        // The index at the end tells contents apart even when letter and size agree. It also means
        // that no content is empty: entry 40 is just "40".
        contents.push_back(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i));
    }
    // How often the held bytes are kept: 0 is never, 1 after each entry. The blocks must not
    // depend on it.
    for (const int keep_every : {0, 1, 5, 64}) {
        SCOPED_TRACE(keep_every);
        std::vector<std::string> copied_blocks;
        std::vector<std::string> held_blocks;
        archive_writer copying(std::make_unique<block_sink>(copied_blocks));
        archive_writer holding(std::make_unique<block_sink>(held_blocks));
        // The held bytes point into these strings, so they stay behind unique_ptr, where growth of
        // the vector cannot move them, and live until finish has run.
        std::vector<std::unique_ptr<std::string>> lent;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            // Given the original and not the loan, so the overwriting below cannot reach the
            // archive used for comparison.
            ASSERT_TRUE(copying.add_bytes(name, bytes_of(contents[i])));
            lent.push_back(std::make_unique<std::string>(contents[i]));
            ASSERT_TRUE(add_held_bytes(holding, name, bytes_of(*lent.back())));
            // Testing for 0 first avoids a remainder by zero. Once the writer holds nothing, the
            // lent strings are overwritten with '#', so a writer that still read from them would
            // put that character in its blocks and fail the comparison.
            if (keep_every > 0 && i % static_cast<std::size_t>(keep_every) == 0)
                keep_held_bytes(holding);
            // What is written or kept is the writer's: the caller's copy goes.
            if (bytes_held(holding) == 0)
                for (std::unique_ptr<std::string>& bytes : lent)
                    if (bytes)
                        std::fill(bytes->begin(), bytes->end(), '#');
        }
        ASSERT_TRUE(copying.finish());
        ASSERT_TRUE(holding.finish());
        // finish must have written what was held, so that no view of the caller's memory remains.
        EXPECT_EQ(bytes_held(holding), 0u);
        // Compared inside EXPECT_TRUE so that a mismatch prints the two block counts and not the
        // contents of the blocks.
        EXPECT_TRUE(held_blocks == copied_blocks) << held_blocks.size() << " blocks against " << copied_blocks.size();
    }
}

TEST(archive_writer, cannot_create_an_archive_where_no_file_can_be)
{
    // The parent directory is missing, so the system answers ENOENT.
    const result<archive_writer> made = archive_writer::create("/nonexistent/zelk/out.zelk");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, fault_kind::cannot_create);
    // No entry is involved yet, so the fault's name is the path of the archive.
    EXPECT_EQ(made.error().name, "/nonexistent/zelk/out.zelk");
    EXPECT_EQ(made.error().system_error, ENOENT);
}

// The writer refuses what its own reader would call damaged, before a byte
// of the entry is written, and goes on with the next entry.
TEST(archive_writer, refuses_names_that_no_archive_may_store)
{
    // The name with a zero byte needs its length spelled out, or it would end at "nul". The last
    // name is cut to 28 letters before it is stored, so its '/' never gets into the field and it
    // is the one accepted.
    const std::string refused[] = {"", ".", "..", "textures/grass.png", "/abs", "a/", std::string("nul\0x", 5),
                                   std::string(28, 'a') + "/after-the-cut-is-fine"};
    std::vector<unsigned char> bytes;
    // One writer takes all the names, so each row also shows that the refusals before it left the
    // writer usable.
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    for (const std::string& name : refused) {
        // Goes through printable_name because one of the names holds a zero byte.
        SCOPED_TRACE(printable_name(name));
        const result<void> added = writer.add_bytes(name, bytes_of("data"));
        // Picks the name whose first '/' lies past the stored part. The length is tested too,
        // since find gives a huge value for a name without any '/'.
        if (name.size() > name_width && name.find('/') >= name_width) {
            EXPECT_TRUE(added) << "a '/' past the 28 bytes is not stored";
            continue;
        }
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().kind, fault_kind::invalid_name);
        EXPECT_EQ(writer.first_fault(), nullptr);
    }
    // Starts with two dots but is not "..", so the rule concerns the whole name and not its
    // beginning.
    ASSERT_TRUE(writer.add_bytes("..fine", bytes_of("ok")));
    ASSERT_TRUE(writer.finish());
    const std::optional<zelk_test::archive_image> image = zelk_test::decode_archive(as_string(bytes));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->entries.size(), 2u);
    // '.' sorts before 'a', so the entry added last comes first in the directory.
    EXPECT_EQ(image->entries[0].name(), "..fine");
    // The data area keeps the order of adding: "data" from the cut name, then "ok". The refused
    // names left no bytes between them.
    EXPECT_EQ(as_string(bytes).substr(12, 6), "dataok");
}

// Once a byte of an entry is written, any fault stops the writer, and no
// archive can be finished with a partial entry in it.
TEST(archive_writer, stops_on_a_read_error_a_throwing_callback_or_one_that_delivers_too_much)
{
    struct row {
        const char* why;
        // call is 0 for the first read, which lets a row succeed once and fail afterwards.
        std::function<read_outcome(int call, unsigned char* into, std::size_t capacity)> read;
        bool throws;
        fault_kind kind;
    };
    // The first two deliver 3 of the 10 listed bytes before they fail, so part of the entry is
    // already taken. The third claims capacity + 1 bytes, more than the buffer can hold, and the
    // writer must refuse the count before using it.
    const row rows[] = {
        {"the system refused the second read",
         [](int call, unsigned char* into, std::size_t) {
             if (call > 0)
                 return read_outcome{0, true, EIO};
             std::fill_n(into, 3, 'x');
             return read_outcome{3};
         },
         false, fault_kind::input_output},
        {"the callback threw on its second call",
         [](int call, unsigned char* into, std::size_t) {
             if (call > 0)
                 throw std::runtime_error("gone");
             std::fill_n(into, 3, 'x');
             return read_outcome{3};
         },
         true, fault_kind::input_output},
        {"the callback said it delivered more than it was asked for",
         [](int, unsigned char*, std::size_t capacity) { return read_outcome{capacity + 1}; }, false,
         fault_kind::misuse},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        std::vector<unsigned char> bytes;
        archive_writer writer(std::make_unique<memory_sink>(bytes));
        int calls = 0;
        // Numbers the calls from 0 for the row's callback, which keeps no state of its own.
        const auto read = [&](unsigned char* into, std::size_t capacity) { return r.read(calls++, into, capacity); };
        if (r.throws) {
            // The caller's exception comes out of add_input with its type unchanged. The checks
            // below the branch show that the writer stopped all the same.
            EXPECT_THROW((void)writer.add_input("a", read, 10), std::runtime_error);
        } else {
            const result<void> added = writer.add_input("a", read, 10);
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error().kind, r.kind);
            // A count that is too large involves no system call, so EIO is expected just for the
            // failed read.
            if (r.kind == fault_kind::input_output) {
                EXPECT_EQ(added.error().system_error, EIO);
            }
        }
        ASSERT_NE(writer.first_fault(), nullptr);
        // For the callback that threw no result was returned, so this is where its kind is
        // checked.
        EXPECT_EQ(writer.first_fault()->kind, r.kind);
        EXPECT_FALSE(writer.add_bytes("b", bytes_of("b")));
        const result<std::uint64_t> finished = writer.finish();
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().kind, r.kind);
        // The header was never rewritten, so whatever follows it reads as an incomplete archive.
        EXPECT_EQ(as_string(bytes).substr(0, 12), header_record(0, 0));
    }
}

TEST(archive_writer, misuse_is_a_fault)
{
    // The constructor has no result to return, so a missing sink is kept as the first fault and
    // given again by the calls that follow.
    archive_writer no_sink(nullptr);
    ASSERT_NE(no_sink.first_fault(), nullptr);
    EXPECT_EQ(no_sink.first_fault()->kind, fault_kind::misuse);
    EXPECT_EQ(no_sink.add_bytes("a", bytes_of("a")).error().kind, fault_kind::misuse);

    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    ASSERT_TRUE(writer.finish());
    // After finish the directory has been written behind the data, so another entry would have no
    // place to go.
    EXPECT_EQ(writer.add_bytes("late", bytes_of("a")).error().kind, fault_kind::misuse);
    // finish works once; a second call is refused and does not give the length again.
    EXPECT_EQ(writer.finish().error().kind, fault_kind::misuse);

    archive_writer moved_to(std::move(writer));
    EXPECT_EQ(writer.entry_count(), 0u);
    // A moved-from writer has no stored fault and yet refuses work, so a null first_fault does not
    // mean that a writer can be used.
    EXPECT_EQ(writer.first_fault(), nullptr);
    EXPECT_EQ(writer.add_bytes("a", bytes_of("a")).error().kind, fault_kind::misuse);
    EXPECT_EQ(writer.finish().error().kind, fault_kind::misuse);
    // The question about room is refused as well, though it would write nothing.
    EXPECT_EQ(writer.room_for("a", 1).error().kind, fault_kind::misuse);
}

TEST(archive_writer, asking_for_room_changes_nothing)
{
    std::vector<unsigned char> bytes;
    archive_writer writer(std::make_unique<memory_sink>(bytes));
    // The 1 is made 64 bits wide before the shift, because shifting a 32-bit int by 32 is
    // undefined. 4294967296 is one more than the size field can hold.
    const result<void> too_large = writer.room_for("big", std::uint64_t{1} << 32);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, fault_kind::too_large);
    // The answer is no, but it is not recorded as a fault, so a caller may ask first and skip a
    // file that does not fit.
    EXPECT_EQ(writer.first_fault(), nullptr);
    EXPECT_TRUE(writer.room_for("small", 1));
    ASSERT_TRUE(writer.add_bytes("small", bytes_of("s")));
    EXPECT_TRUE(writer.finish());
}

// Success with a value, success without one and failure have to react alike when asked for the
// part they lack.
TEST(result, asking_for_what_it_does_not_hold_throws_whatever_its_type)
{
    // A default result of void means success, as the sinks above use it when they return {}.
    const result<void> done;
    const result<int> value = 3;
    EXPECT_THROW((void)done.error(), std::bad_variant_access);
    EXPECT_THROW((void)value.error(), std::bad_variant_access);
    const result<int> failed = make_fault(fault_kind::not_found, "gone");
    // Dereferencing a failure throws and does not give an indeterminate value, so a forgotten
    // check shows at once.
    EXPECT_THROW((void)*failed, std::bad_variant_access);
}

}  // namespace
