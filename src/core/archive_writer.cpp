#include "zelk/archive_writer.hpp"

#include "core/archive_file_sink.hpp"
#include "platform/file_io.hpp"
#include "core/message_text.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace zelk {

bool memory_sink::append(std::span<const unsigned char> more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return true;
}

bool memory_sink::overwrite_start(std::span<const unsigned char> start)
{
    if (start.size() > bytes.size())
        return false;
    std::copy(start.begin(), start.end(), bytes.begin());
    return true;
}

namespace {

// An archive file on disk, written through the unbuffered file layer: the
// writer does its own buffering.
class file_sink : public archive_sink {
public:
    explicit file_sink(output_file opened) : file(std::move(opened)) {}
    bool append(std::span<const unsigned char> bytes) override { return file.write_all(bytes.data(), bytes.size()); }
    bool overwrite_start(std::span<const unsigned char> bytes) override
    {
        return file.write_at_start(bytes.data(), bytes.size());
    }
    bool close() override { return file.close(); }

private:
    output_file file;
};

// Input is read straight into the free end of this buffer, so each byte is
// copied once on its way out, and the archive is written in large blocks
// however small the files are.  The kernel's own copy between files gains
// nothing here: the data area starts at offset 12, so no block can be shared
// with an input, and on ext4 it measured slower than this loop.
constexpr std::size_t output_buffer_size = 256 * 1024;
constexpr std::size_t page_size = 4096;

bool name_field_less(const dir_entry& left, const dir_entry& right)
{
    return compare_names_nocase(name_in_field(left.name), name_in_field(right.name)) < 0;
}

fault named_fault(fault_kind kind, std::string_view what, std::string_view name)
{
    fault made = make_fault(kind, std::string(what) + " [" + std::string(name) + "]");
    made.name = std::string(name);
    return made;
}

}  // namespace

std::unique_ptr<archive_sink> make_file_sink(output_file file) { return std::make_unique<file_sink>(std::move(file)); }

struct archive_writer::state {
    std::unique_ptr<archive_sink> sink;
    archive_header header_record;
    // Filled in the order files are added; sorted once, at the end.
    std::vector<dir_entry> directory_table;
    std::uint32_t running_offset = data_area_start;
    std::unique_ptr<unsigned char[]> output_buffer;
    std::size_t buffered = 0;
    // Where the buffer counts as full: short of its end by as much as the
    // archive's length lies past a page boundary, so that every full block
    // ends on one.  Writes that cut pages in two cost the page cache dearly
    // on large files, and the placeholder puts the data 12 bytes off.
    std::size_t buffer_limit = output_buffer_size;
    std::uint64_t appended = 0;

    bool append(std::span<const unsigned char> bytes)
    {
        if (!sink->append(bytes))
            return false;
        appended += bytes.size();
        buffer_limit = output_buffer_size - static_cast<std::size_t>(appended % page_size);
        return true;
    }
    std::optional<fault> stopped;
    bool finished = false;

    fault stop(fault why)
    {
        stopped = why;
        return why;
    }

    fault write_failed(std::size_t length)
    {
        buffered = 0;
        fault failed = make_fault(fault_kind::input_output, text("error writing %zu bytes", length));
        failed.block_length = length;
        return stop(std::move(failed));
    }

    std::optional<fault> flush()
    {
        if (buffered == 0)
            return std::nullopt;
        if (!append({output_buffer.get(), buffered}))
            return write_failed(buffered);
        buffered = 0;
        return std::nullopt;
    }

    // Before a fault that is not a write fault: what was written so far
    // reaches the file, as it would with a stream flushed at exit.
    fault stop_keeping_written_bytes(fault why)
    {
        if (buffered > 0)
            append({output_buffer.get(), buffered});
        buffered = 0;
        return stop(std::move(why));
    }

    std::optional<fault> write(std::span<const unsigned char> bytes)
    {
        if (bytes.empty())
            return std::nullopt;
        // A file that fitted the buffer may have filled it past the limit.
        if (buffered >= buffer_limit || bytes.size() > buffer_limit - buffered)
            if (std::optional<fault> failed = flush())
                return failed;
        if (bytes.size() >= buffer_limit) {
            if (!append(bytes))
                return write_failed(bytes.size());
            return std::nullopt;
        }
        std::memcpy(output_buffer.get() + buffered, bytes.data(), bytes.size());
        buffered += bytes.size();
        return std::nullopt;
    }

    std::optional<fault> refuse_more() const
    {
        if (stopped)
            return stopped;
        if (finished)
            return make_fault(fault_kind::input_output, "the archive is already finished");
        return std::nullopt;
    }

    // Copies until the input ends or has delivered more than `expected`
    // bytes; the caller compares the count with it.  A file that grows while
    // it is read thus costs at most one buffer past its size.  Each read asks
    // for all the buffer's free room, so that a file that fits is read in one
    // call that comes back short, with no second read to find its end.
    std::optional<fault> copy(const read_some_function& read_some, std::uint64_t expected, std::uint64_t& copied)
    {
        // A file that fits the buffer goes in whole, in one read that asks for
        // more than its size, after a flush when the free end is too short.
        // A larger one streams through in blocks that end on pages.
        const bool fits = expected < output_buffer_size;
        if (fits && expected >= output_buffer_size - buffered)
            if (std::optional<fault> failed = flush())
                return failed;
        for (;;) {
            if (buffered >= (fits ? output_buffer_size : buffer_limit))
                if (std::optional<fault> failed = flush())
                    return failed;
            const std::size_t room = (fits ? output_buffer_size : buffer_limit) - buffered;
            const std::size_t got = read_some(output_buffer.get() + buffered, room);
            buffered += got;
            copied += got;
            if (got == 0 || copied > expected || (got < room && copied == expected))
                return std::nullopt;
        }
    }
};

archive_writer::archive_writer(std::unique_ptr<archive_sink> sink) : contents(std::make_unique<state>())
{
    contents->sink = std::move(sink);
    contents->directory_table.reserve(directory_capacity);
    contents->output_buffer = std::make_unique<unsigned char[]>(output_buffer_size);
    // Straight to the sink, so that a run stopped at any later point leaves
    // a file that readers call incomplete.
    const header_bytes placeholder = encode_header(contents->header_record);
    if (!contents->append(placeholder))
        contents->write_failed(placeholder.size());
}

archive_writer::archive_writer(archive_writer&&) noexcept = default;
archive_writer& archive_writer::operator=(archive_writer&&) noexcept = default;
archive_writer::~archive_writer() = default;

result<archive_writer> archive_writer::create(const std::filesystem::path& path)
{
    std::optional<output_file> file = output_file::create(path.string());
    if (!file)
        return named_fault(fault_kind::cannot_create, "cant create", path.string());
    try {
        archive_writer writer(make_file_sink(std::move(*file)));
        if (const fault* failed = writer.first_fault())
            return *failed;
        return writer;
    } catch (const std::bad_alloc&) {
        return make_fault(fault_kind::out_of_memory, "out of memory");
    }
}

result<void> room_for(std::size_t entry_count, std::uint64_t data_end, std::string_view name,
                      std::uint64_t expected_size)
{
    if (entry_count >= directory_capacity)
        return named_fault(fault_kind::limit, "too many files", name);
    // The entry must record the true size and offset, and the directory must
    // start at an offset that fits its 32-bit field.
    constexpr std::uint64_t largest_offset = std::numeric_limits<std::uint32_t>::max();
    if (data_end > largest_offset || expected_size > largest_offset - data_end)
        return named_fault(fault_kind::limit, "too large", name);
    return {};
}

result<void> archive_writer::check_room(std::string_view name, std::uint64_t expected_size)
{
    state& s = *contents;
    if (std::optional<fault> refused = s.refuse_more())
        return std::move(*refused);
    if (result<void> room = room_for(s.directory_table.size(), s.running_offset, name, expected_size); !room)
        return s.stop_keeping_written_bytes(std::move(room).error());
    return {};
}

fault archive_writer::stop(fault why)
{
    if (contents->stopped)
        return *contents->stopped;
    return contents->stop_keeping_written_bytes(std::move(why));
}

result<void> archive_writer::add_input(std::string_view name, const read_some_function& read_some,
                                       std::uint64_t expected_size)
{
    state& s = *contents;
    if (result<void> room = check_room(name, expected_size); !room)
        return room;

    std::uint64_t copied = 0;
    if (std::optional<fault> failed = s.copy(read_some, expected_size, copied))
        return std::move(*failed);
    if (copied != expected_size) {
        fault changed = make_fault(fault_kind::size_changed,
                                   text("expected %llu got %llu", static_cast<unsigned long long>(expected_size),
                                        static_cast<unsigned long long>(copied)));
        changed.name = std::string(name);
        changed.expected_size = expected_size;
        changed.copied_size = copied;
        return s.stop_keeping_written_bytes(std::move(changed));
    }
    s.directory_table.push_back({make_name_field(name), s.running_offset, static_cast<std::uint32_t>(expected_size)});
    s.running_offset += static_cast<std::uint32_t>(expected_size);
    return {};
}

result<void> archive_writer::add_file(std::string_view name, const std::filesystem::path& path,
                                      std::uint64_t expected_size)
{
    state& s = *contents;
    if (result<void> room = check_room(name, expected_size); !room)
        return room;
    std::optional<input_file> input = input_file::open_regular(path.string());
    if (!input)
        return s.stop_keeping_written_bytes(named_fault(fault_kind::cannot_open, "cant open", name));
    return add_input(
        name, [&](unsigned char* into, std::size_t capacity) { return input->read_some(into, capacity); },
        expected_size);
}

result<void> archive_writer::add_bytes(std::string_view name, std::span<const unsigned char> bytes)
{
    std::size_t at = 0;
    return add_input(
        name,
        [&](unsigned char* into, std::size_t capacity) {
            const std::size_t count = std::min(capacity, bytes.size() - at);
            if (count > 0)
                std::memcpy(into, bytes.data() + at, count);
            at += count;
            return count;
        },
        bytes.size());
}

result<std::uint64_t> archive_writer::finish()
{
    state& s = *contents;
    if (std::optional<fault> refused = s.refuse_more())
        return std::move(*refused);
    const auto count = static_cast<std::uint32_t>(s.directory_table.size());
    s.header_record.dir_offset = s.running_offset;
    s.header_record.entry_count = count;

    // Stable, so that entries whose name fields are equal keep the order in
    // which they were added and a tree always packs to the same bytes.
    std::stable_sort(s.directory_table.begin(), s.directory_table.end(), name_field_less);
    for (const dir_entry& entry : s.directory_table) {
        const entry_bytes bytes = encode_entry(entry);
        if (std::optional<fault> failed = s.write(bytes))
            return std::move(*failed);
    }
    if (std::optional<fault> failed = s.flush())
        return std::move(*failed);

    // Only now are the directory's position and size known.
    const header_bytes header = encode_header(s.header_record);
    if (!s.sink->overwrite_start(header))
        return s.write_failed(header.size());
    s.finished = true;
    const std::uint64_t length = std::uint64_t{s.running_offset} + std::uint64_t{entry_size} * count;
    if (!s.sink->close()) {
        fault failed = make_fault(fault_kind::input_output, text("error writing %llu bytes",
                                                                 static_cast<unsigned long long>(length)));
        failed.block_length = length;
        return s.stop(std::move(failed));
    }
    return length;
}

std::size_t archive_writer::entry_count() const { return contents->directory_table.size(); }

const fault* archive_writer::first_fault() const { return contents->stopped ? &*contents->stopped : nullptr; }

}  // namespace zelk
