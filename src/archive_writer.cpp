#include "archive_writer.hpp"

#include "archive_format.hpp"
#include "fatal.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zelk {

namespace {

// State of the one archive that a run writes.
output_file* archive_stream = nullptr;
archive_header header_record;
std::array<dir_entry, directory_capacity> directory_table;
std::uint32_t running_offset = 0;
std::uint32_t added_count = 0;

// Input is read straight into the free end of this buffer, so each byte is
// copied once on its way out, and the archive is written in large blocks
// however small the files are.  The kernel's own copy between files gains
// nothing here: the data area starts at offset 12, so no block can be shared
// with an input, and on ext4 it measured slower than this loop.
constexpr std::size_t output_buffer_size = 256 * 1024;
unsigned char output_buffer[output_buffer_size];
std::size_t buffered = 0;

[[noreturn]] void fail_write(std::size_t length)
{
    buffered = 0;
    fatal("error writing %ld bytes", static_cast<long>(length));
}

void flush_or_die()
{
    if (buffered == 0)
        return;
    if (!archive_stream->write_all(output_buffer, buffered))
        fail_write(buffered);
    buffered = 0;
}

// Before a fatal error that is not a write error: what was written so far
// stays on disk, as it would with a buffered stream flushed at exit.
void keep_written_bytes()
{
    if (archive_stream != nullptr && buffered > 0)
        archive_stream->write_all(output_buffer, buffered);
    buffered = 0;
}

void write_or_die(const unsigned char* bytes, std::size_t length)
{
    if (length == 0)
        return;
    if (length > output_buffer_size - buffered)
        flush_or_die();
    if (length >= output_buffer_size) {
        if (!archive_stream->write_all(bytes, length))
            fail_write(length);
        return;
    }
    std::memcpy(output_buffer + buffered, bytes, length);
    buffered += length;
}

bool name_field_less(const dir_entry& left, const dir_entry& right)
{
    return compare_names_nocase(name_in_field(left.name), name_in_field(right.name)) < 0;
}

std::uint64_t copy_file_bytes(input_file& input)
{
    // The loop ends on the first empty read, which is the one sure sign that
    // the file has ended; a file that grew is caught by the caller's check.
    std::uint64_t copied = 0;
    for (;;) {
        if (buffered == output_buffer_size)
            flush_or_die();
        const std::size_t got = input.read_some(output_buffer + buffered, output_buffer_size - buffered);
        if (got == 0)
            return copied;
        buffered += got;
        copied += got;
    }
}

}  // namespace

void begin_archive(output_file& stream)
{
    archive_stream = &stream;
    header_record = archive_header{};
    const header_bytes placeholder = encode_header(header_record);
    write_or_die(placeholder.data(), placeholder.size());
    running_offset = data_area_start;
    added_count = 0;
}

void check_room_for(std::string_view name, std::uint64_t expected_size)
{
    if (added_count >= directory_capacity) {
        keep_written_bytes();
        fatal("too many files [%s]\n", std::string(name).c_str());
    }
    // The entry must record the true size and offset, and the directory must
    // start at an offset that fits its 32-bit field.
    if (expected_size > std::numeric_limits<std::uint32_t>::max() - running_offset) {
        keep_written_bytes();
        fatal("too large [%s]\n", std::string(name).c_str());
    }
}

void add_file(std::string_view name, const std::string& open_path, std::uint64_t expected_size)
{
    check_room_for(name, expected_size);

    // The slot is filled before the file is opened: it is claimed only when
    // the copy succeeds and added_count moves past it.
    dir_entry& slot = directory_table[added_count];
    slot.name = make_name_field(name);
    slot.offset = running_offset;
    slot.size = static_cast<std::uint32_t>(expected_size);

    std::uint64_t copied = 0;
    {
        std::optional<input_file> input = input_file::open_regular(open_path);
        if (!input) {
            keep_written_bytes();
            fatal("cant open [%s]\n", std::string(name).c_str());
        }
        copied = copy_file_bytes(*input);
    }
    if (copied != expected_size) {
        keep_written_bytes();
        fatal("expected %llu got %llu", static_cast<unsigned long long>(expected_size),
              static_cast<unsigned long long>(copied));
    }
    running_offset += static_cast<std::uint32_t>(expected_size);
    ++added_count;
}

std::uint64_t finish_archive()
{
    header_record.dir_offset = running_offset;
    header_record.entry_count = added_count;

    // Stable, so that entries whose name fields are equal keep the order in
    // which they were added and a tree always packs to the same bytes.
    std::stable_sort(directory_table.begin(), directory_table.begin() + added_count, name_field_less);
    for (std::uint32_t i = 0; i < added_count; ++i) {
        const entry_bytes entry = encode_entry(directory_table[i]);
        write_or_die(entry.data(), entry.size());
    }
    flush_or_die();

    // Only now are the directory's position and size known.
    const header_bytes header = encode_header(header_record);
    if (!archive_stream->write_at_start(header.data(), header.size()))
        fail_write(header.size());
    archive_stream = nullptr;
    return std::uint64_t{running_offset} + std::uint64_t{entry_size} * added_count;
}

}  // namespace zelk
