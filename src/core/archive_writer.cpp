// SPDX-License-Identifier: Zlib
#include "zelk/archive_writer.hpp"

#include "core/archive_encoding.hpp"
#include "core/held_bytes.hpp"
#include "util/copy_placement.hpp"
#include "util/message_text.hpp"
#include "util/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

namespace zelk {

result<void> memory_sink::append(std::span<const unsigned char> more)
{
    try {
        bytes.insert(bytes.end(), more.begin(), more.end());
    } catch (const std::bad_alloc&) {
        return make_fault(fault_kind::out_of_memory, "out of memory");
    }
    return {};
}

result<void> memory_sink::append_gathered(std::span<const std::span<const unsigned char>> pieces)
{
    for (const std::span<const unsigned char> piece : pieces)
        if (result<void> done = append(piece); !done)
            return done;
    return {};
}

result<void> archive_sink::append_gathered(std::span<const std::span<const unsigned char>> pieces)
{
    std::vector<unsigned char> block;
    try {
        std::size_t length = 0;
        for (const std::span<const unsigned char> piece : pieces)
            length += piece.size();
        block.reserve(length);
        for (const std::span<const unsigned char> piece : pieces)
            block.insert(block.end(), piece.begin(), piece.end());
    } catch (const std::bad_alloc&) {
        return make_fault(fault_kind::out_of_memory, "out of memory");
    }
    return append(block);
}

result<void> memory_sink::overwrite_start(std::span<const unsigned char> start)
{
    if (start.size() > bytes.size())
        return make_fault(fault_kind::misuse, "the archive is shorter than its start");
    std::copy(start.begin(), start.end(), bytes.begin());
    return {};
}

namespace {

fault write_fault(int system_error)
{
    return make_fault(fault_kind::input_output, "cannot write the archive: " + error_text(system_error), {},
                      system_error);
}

// An archive file on disk, written through the unbuffered file layer: the
// writer does its own buffering.
class file_sink : public archive_sink {
public:
    explicit file_sink(output_file opened) : file(std::move(opened)) {}
    result<void> append(std::span<const unsigned char> bytes) override
    {
        if (!file.write_all(bytes.data(), bytes.size()))
            return write_fault(errno);
        return {};
    }
    result<void> append_gathered(std::span<const std::span<const unsigned char>> pieces) override
    {
        if (!file.write_all_gathered(pieces))
            return write_fault(errno);
        return {};
    }
    result<void> overwrite_start(std::span<const unsigned char> bytes) override
    {
        if (!file.write_at_start(bytes.data(), bytes.size()))
            return write_fault(errno);
        return {};
    }
    result<void> close() override
    {
        if (!file.close())
            return write_fault(errno);
        return {};
    }

private:
    output_file file;
};

// Input is read straight into the free end of this buffer, so each byte is
// copied once on its way out, and the archive is written in large blocks
// however small the files are.  The kernel's own copy between files gains
// nothing here: the data area starts at offset 12, so no block can be shared
// with an input, and on ext4 it measured slower than this loop
// (docs/PERFORMANCE.md).
constexpr std::size_t output_buffer_size = archive_writer::block_size;

bool name_field_less(const dir_entry& left, const dir_entry& right)
{
    return compare_names_nocase(name_in_field(left.name), name_in_field(right.name)) < 0;
}

fault misuse(std::string what) { return make_fault(fault_kind::misuse, std::move(what)); }

fault moved_from() { return misuse("the writer was moved from"); }

std::optional<fault> name_fault(std::string_view name)
{
    if (const std::optional<std::string_view> refusal = stored_name_refusal(name))
        return make_fault(fault_kind::invalid_name, "cannot be stored: " + std::string(*refusal), std::string(name));
    return std::nullopt;
}

}  // namespace

// Hidden, though a member of an exported class: its inline members carry
// lambdas whose type information would otherwise be exported with it.
struct ZELK_LOCAL archive_writer::state {
    std::unique_ptr<archive_sink> sink;
    archive_header header_record;
    // Filled in the order files are added; sorted once, at the end.
    std::vector<dir_entry> directory_table;
    std::uint32_t running_offset = data_area_start;
    // Where the buffer starts is moved for each block of a large file, so
    // that the copies into and out of it run at full speed.
    std::optional<placed_buffer> output_memory;
    // The length of the block under way, which is written whole.
    std::size_t buffered = 0;
    // While a caller holds bytes for the block, the block is `pieces`, then
    // the writer's own bytes from `own_piece_start`; the buffer holds only
    // the writer's own bytes, `own_used` of them.  Otherwise `own_used` is
    // `buffered`.
    std::vector<std::span<const unsigned char>> pieces;
    std::size_t own_used = 0;
    std::size_t own_piece_start = 0;
    std::size_t held_bytes = 0;
    // Where the buffer counts as full: short of its end by as much as the
    // archive's length lies past a page boundary, so that every full block
    // ends on one.  Writes that cut pages in two cost the page cache dearly
    // on large files, and the placeholder puts the data 12 bytes off.
    std::size_t buffer_limit = output_buffer_size;
    std::uint64_t appended = 0;
    std::optional<fault> stopped;
    bool finished = false;

    // A sink that throws has failed like one that reports it; the writer is
    // stopped before the exception goes on to the caller.
    result<void> sink_call(const std::function<result<void>()>& call)
    {
        try {
            return call();
        } catch (...) {
            stop(make_fault(fault_kind::input_output, "the archive's sink threw an exception"));
            throw;
        }
    }

    // What the sink made of `length` more bytes, which count once taken.
    result<void> appended_if(result<void> done, std::size_t length)
    {
        if (done) {
            appended += length;
            buffer_limit = output_buffer_size - static_cast<std::size_t>(appended % page_size);
        }
        return done;
    }

    result<void> append(std::span<const unsigned char> bytes)
    {
        return appended_if(sink_call([&] { return sink->append(bytes); }), bytes.size());
    }

    fault stop(fault why)
    {
        if (!stopped)
            stopped = std::move(why);
        return *stopped;
    }

    unsigned char* output_buffer() const { return output_memory->data(); }

    // Where the writer's next own bytes go, and their taking.
    unsigned char* free_end() const { return output_buffer() + own_used; }
    void took(std::size_t length)
    {
        own_used += length;
        buffered += length;
    }

    // The writer's own bytes since the last piece become a piece too.
    void end_own_piece()
    {
        if (own_used > own_piece_start)
            pieces.emplace_back(output_buffer() + own_piece_start, own_used - own_piece_start);
        own_piece_start = own_used;
    }

    void hold(std::span<const unsigned char> bytes)
    {
        end_own_piece();
        pieces.push_back(bytes);
        buffered += bytes.size();
        held_bytes += bytes.size();
    }

    // The block under way goes to the sink, whatever comes of it.
    result<void> write_block()
    {
        const std::size_t length = buffered;
        result<void> done;
        if (pieces.empty()) {
            done = append({output_buffer(), length});
        } else {
            end_own_piece();
            done = appended_if(sink_call([&] { return sink->append_gathered(pieces); }), length);
        }
        buffered = own_used = own_piece_start = held_bytes = 0;
        pieces.clear();
        return done;
    }

    // The held bytes are copied to their places in the buffer, last first:
    // each of the writer's own pieces moves up by the held bytes before it,
    // over none that has yet to move.
    void keep_held_bytes()
    {
        if (pieces.empty())
            return;
        end_own_piece();
        std::size_t end = buffered;
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            end -= piece->size();
            if (!piece->empty())
                std::memmove(output_buffer() + end, piece->data(), piece->size());
        }
        pieces.clear();
        own_used = buffered;
        own_piece_start = 0;
        held_bytes = 0;
    }

    std::optional<fault> flush()
    {
        if (buffered == 0)
            return std::nullopt;
        if (result<void> done = write_block(); !done)
            return stop(std::move(done).error());
        return std::nullopt;
    }

    // Before a fault that is not a write fault: what was written so far
    // reaches the sink, as it would with a stream flushed at exit.
    fault stop_keeping_written_bytes(fault why)
    {
        if (stopped)
            return *stopped;
        if (buffered > 0)
            (void)write_block();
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
            if (result<void> done = append(bytes); !done)
                return stop(std::move(done).error());
            return std::nullopt;
        }
        std::memcpy(free_end(), bytes.data(), bytes.size());
        took(bytes.size());
        return std::nullopt;
    }

    std::optional<fault> refuse_more() const
    {
        if (stopped)
            return stopped;
        if (finished)
            return misuse("the archive is already finished");
        return std::nullopt;
    }

    // Copies until the input ends or has delivered more than `expected`
    // bytes; the caller compares the count with it.  A file that grows while
    // it is read thus costs at most one buffer past its size.  Each read asks
    // for all the buffer's free room, so that a file that fits is read in one
    // call that comes back short, with no second read to find its end.
    std::optional<fault> copy(std::string_view name, const read_some_function& read_some, std::uint64_t expected,
                              std::uint64_t& copied)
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
            if (!fits && buffered == 0)
                place_output_buffer(copied);
            const std::size_t room = (fits ? output_buffer_size : buffer_limit) - buffered;
            read_outcome got;
            try {
                got = read_some(free_end(), room);
            } catch (...) {
                stop_keeping_written_bytes(
                    make_fault(fault_kind::input_output, "the input's callback threw an exception", std::string(name)));
                throw;
            }
            if (got.failed)
                return stop_keeping_written_bytes(make_fault(
                    fault_kind::input_output, "cannot read: " + error_text(got.system_error), std::string(name),
                    got.system_error));
            if (got.count > room)
                return stop_keeping_written_bytes(
                    misuse("the input's callback delivered more bytes than it was asked for"));
            took(got.count);
            copied += got.count;
            if (got.count == 0 || copied > expected || (got.count < room && copied == expected))
                return std::nullopt;
        }
    }

    // For the next block of a large file, read from `input_position` of it
    // and written where the archive ends.
    void place_output_buffer(std::uint64_t input_position)
    {
        output_memory->place(copy_placement(input_position, appended));
    }

    std::optional<fault> before_entry(std::string_view name, std::uint64_t expected_size) const
    {
        if (std::optional<fault> refused = refuse_more())
            return refused;
        if (std::optional<fault> bad_name = name_fault(name))
            return bad_name;
        if (result<void> room = zelk::room_for(directory_table.size(), running_offset, name, expected_size); !room)
            return std::move(room).error();
        return std::nullopt;
    }
};

archive_writer::archive_writer(std::unique_ptr<archive_sink> sink) : contents(std::make_unique<state>())
{
    if (!sink) {
        contents->stop(misuse("the writer was given no sink"));
        return;
    }
    contents->sink = std::move(sink);
    contents->directory_table.reserve(directory_capacity);
    contents->output_memory.emplace(output_buffer_size);
    // Straight to the sink, so that a run stopped at any later point leaves
    // a file that readers call incomplete.
    const header_bytes placeholder = encode_header(contents->header_record);
    if (result<void> done = contents->append(placeholder); !done)
        contents->stop(std::move(done).error());
}

archive_writer::archive_writer(archive_writer&&) noexcept = default;
archive_writer& archive_writer::operator=(archive_writer&&) noexcept = default;
archive_writer::~archive_writer() = default;

result<archive_writer> archive_writer::create(const std::filesystem::path& path)
{
    const std::string name = name_of_path(path);
    std::optional<output_file> file = output_file::create(name);
    if (!file) {
        const int error = errno;
        return make_fault(fault_kind::cannot_create, "cannot create: " + error_text(error), name, error);
    }
    try {
        archive_writer writer(std::make_unique<file_sink>(std::move(*file)));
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
        return make_fault(fault_kind::too_many_entries,
                          text("no room: an archive holds at most %zu entries", directory_capacity), std::string(name));
    // The entry must record the true size and offset, and the directory must
    // start at an offset that fits its 32-bit field.
    constexpr std::uint64_t largest_offset = std::numeric_limits<std::uint32_t>::max();
    if (data_end > largest_offset || expected_size > largest_offset - data_end)
        return make_fault(fault_kind::too_large, "too large: an archive's data ends before 4 GiB", std::string(name));
    return {};
}

result<void> archive_writer::room_for(std::string_view name, std::uint64_t expected_size) const
{
    if (!contents)
        return moved_from();
    return zelk::room_for(contents->directory_table.size(), contents->running_offset, name, expected_size);
}

fault archive_writer::stop(fault why)
{
    if (!contents)
        return moved_from();
    return contents->stop_keeping_written_bytes(std::move(why));
}

result<void> archive_writer::add_input(std::string_view name, const read_some_function& read_some,
                                       std::uint64_t expected_size)
{
    if (!contents)
        return moved_from();
    state& s = *contents;
    if (std::optional<fault> refused = s.before_entry(name, expected_size))
        return std::move(*refused);

    std::uint64_t copied = 0;
    if (std::optional<fault> failed = s.copy(name, read_some, expected_size, copied))
        return std::move(*failed);
    if (copied != expected_size) {
        fault changed = make_fault(fault_kind::size_changed,
                                   text("expected %llu bytes, got %llu", static_cast<unsigned long long>(expected_size),
                                        static_cast<unsigned long long>(copied)),
                                   std::string(name));
        changed.expected_size = expected_size;
        changed.copied_size = copied;
        return s.stop_keeping_written_bytes(std::move(changed));
    }
    s.directory_table.push_back({make_name_field(name), s.running_offset, static_cast<std::uint32_t>(expected_size)});
    s.running_offset += static_cast<std::uint32_t>(expected_size);
    return {};
}

namespace {

std::optional<input_file> open_input(std::string_view name, const std::filesystem::path& path, fault& refused)
{
    open_failure why;
    std::optional<input_file> input = input_file::open_regular(name_of_path(path), &why);
    if (!input)
        refused = make_fault(fault_kind::cannot_open,
                             "cannot open: " + (why.not_regular.empty() ? error_text(why.system_error) : why.not_regular),
                             std::string(name), why.system_error);
    return input;
}

result<void> add_opened(archive_writer& writer, std::string_view name, input_file& input, std::uint64_t expected_size)
{
    input.lease_for_copying();
    if (result<void> added = writer.add_input(
            name, [&](unsigned char* into, std::size_t capacity) { return input.read_some(into, capacity); },
            expected_size);
        !added)
        return added;
    // A file rewritten in place keeps its size.
    if (const read_consistency read = input.consistency_since_opened(); read != read_consistency::whole)
        return writer.stop(make_fault(fault_kind::size_changed, consistency_text(read), std::string(name)));
    return {};
}

}  // namespace

result<void> archive_writer::add_file(std::string_view name, const std::filesystem::path& path,
                                      std::uint64_t expected_size)
{
    if (!contents)
        return moved_from();
    // Refused before the file is opened, for a fault that needs no file.
    if (std::optional<fault> refused = contents->before_entry(name, expected_size))
        return std::move(*refused);
    fault refused;
    std::optional<input_file> input = open_input(name, path, refused);
    if (!input)
        return refused;
    return add_opened(*this, name, *input, expected_size);
}

result<void> archive_writer::add_file(std::string_view name, const std::filesystem::path& path)
{
    if (!contents)
        return moved_from();
    if (std::optional<fault> refused = contents->before_entry(name, 0))
        return std::move(*refused);
    fault refused;
    std::optional<input_file> input = open_input(name, path, refused);
    if (!input)
        return refused;
    const std::optional<std::uint64_t> length = input->length();
    if (!length) {
        const int error = errno;
        return make_fault(fault_kind::cannot_open, "cannot tell its size: " + error_text(error), std::string(name),
                          error);
    }
    return add_opened(*this, name, *input, *length);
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
            return read_outcome{count};
        },
        bytes.size());
}

struct held_bytes_access {
    static archive_writer::state* state_of(const archive_writer& writer) { return writer.contents.get(); }
};

result<void> add_held_bytes(archive_writer& writer, std::string_view name, std::span<const unsigned char> bytes)
{
    auto* contents = held_bytes_access::state_of(writer);
    if (contents == nullptr)
        return moved_from();
    auto& s = *contents;
    if (bytes.empty() || bytes.size() >= output_buffer_size)
        return writer.add_bytes(name, bytes);
    if (std::optional<fault> refused = s.before_entry(name, bytes.size()))
        return std::move(*refused);
    // The block is written first when the bytes do not fit what is left of
    // it, as when they are copied.
    if (bytes.size() >= output_buffer_size - s.buffered)
        if (std::optional<fault> failed = s.flush())
            return std::move(*failed);
    s.hold(bytes);
    s.directory_table.push_back({make_name_field(name), s.running_offset, static_cast<std::uint32_t>(bytes.size())});
    s.running_offset += static_cast<std::uint32_t>(bytes.size());
    return {};
}

std::size_t bytes_held(const archive_writer& writer)
{
    const auto* contents = held_bytes_access::state_of(writer);
    return contents != nullptr && !contents->stopped ? contents->held_bytes : 0;
}

std::uint64_t length_written(const archive_writer& writer)
{
    const auto* contents = held_bytes_access::state_of(writer);
    return contents != nullptr ? contents->appended : 0;
}

void keep_held_bytes(archive_writer& writer)
{
    if (auto* contents = held_bytes_access::state_of(writer))
        contents->keep_held_bytes();
}

result<std::uint64_t> archive_writer::finish()
{
    if (!contents)
        return moved_from();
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
    if (result<void> done = s.sink_call([&] { return s.sink->overwrite_start(header); }); !done)
        return s.stop(std::move(done).error());
    s.finished = true;
    if (result<void> done = s.sink_call([&] { return s.sink->close(); }); !done)
        return s.stop(std::move(done).error());
    return std::uint64_t{s.running_offset} + std::uint64_t{entry_size} * count;
}

std::size_t archive_writer::entry_count() const { return contents ? contents->directory_table.size() : 0; }

const fault* archive_writer::first_fault() const
{
    return contents && contents->stopped ? &*contents->stopped : nullptr;
}

}  // namespace zelk
