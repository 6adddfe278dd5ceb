// SPDX-License-Identifier: Zlib
#include "zelk/archive_reader.hpp"

#include "core/archive_encoding.hpp"
#include "util/file_io.hpp"
#include "util/copy_placement.hpp"
#include "util/message_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>

namespace zelk {

namespace {

using ull = unsigned long long;

std::string quoted_entry(const dir_entry& entry)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "'" + string.
    std::string quoted(1, '\'');
    quoted += printable_name(name_in_field(entry.name));
    quoted += '\'';
    return quoted;
}

fault damaged(std::string message) { return make_fault(fault_kind::damaged, std::move(message)); }

// The format stores names lower-cased and zero-padded; anything else in a
// field did not come from the packer.
std::optional<fault> check_name_field(const dir_entry& entry)
{
    const std::string_view name = name_in_field(entry.name);
    if (std::any_of(entry.name.begin() + static_cast<std::ptrdiff_t>(name.size()), entry.name.end(),
                    [](unsigned char byte) { return byte != 0; }))
        return damaged(text("damaged: the name field of entry %s holds bytes after its end", quoted_entry(entry).c_str()));
    if (std::any_of(name.begin(), name.end(), [](char byte) { return fold_ascii(byte) != byte; }))
        return damaged(text("damaged: entry %s is not stored in lower case", quoted_entry(entry).c_str()));
    // A packer stores the names of files that a directory listing gave it,
    // and no listing gives these.
    if (stored_name_refusal(name))
        return damaged(text("damaged: entry %s at offset %u has a name that no packer stores",
                            quoted_entry(entry).c_str(), entry.offset));
    return std::nullopt;
}

std::optional<fault> check_tiling(const archive_header& header, std::span<const dir_entry> entries)
{
    // By offset, and at one offset the empty entries first: they take no
    // bytes and share their offset with the data that follows.
    std::vector<std::uint32_t> by_offset(entries.size());
    std::iota(by_offset.begin(), by_offset.end(), 0u);
    const auto before = [&](std::uint32_t left, std::uint32_t right) {
        const dir_entry& l = entries[left];
        const dir_entry& r = entries[right];
        return l.offset != r.offset ? l.offset < r.offset : l.size < r.size;
    };
    // A directory whose names sort as the files were added (a tree packed
    // by name, as zelk packs one) is in offset order already.
    if (!std::is_sorted(by_offset.begin(), by_offset.end(), before))
        std::sort(by_offset.begin(), by_offset.end(), before);

    std::uint64_t next = data_area_start;
    const dir_entry* previous = nullptr;
    for (const std::uint32_t i : by_offset) {
        const dir_entry& entry = entries[i];
        if (entry.offset > next)
            return damaged(text("damaged: the %llu bytes at offset %llu belong to no entry", ull{entry.offset} - next,
                                static_cast<ull>(next)));
        if (entry.offset < next)
            return damaged(text("damaged: entry %s at offset %u overlaps entry %s, which ends at %llu",
                                quoted_entry(entry).c_str(), entry.offset, quoted_entry(*previous).c_str(),
                                static_cast<ull>(next)));
        next += entry.size;
        previous = &entry;
    }
    if (next < header.dir_offset)
        return damaged(text("damaged: the %llu bytes at offset %llu belong to no entry",
                            static_cast<ull>(header.dir_offset - next), static_cast<ull>(next)));
    return std::nullopt;
}

// The header of an archive `file_length` bytes long, from the file's first
// bytes (all 12 of them, or the whole file when it is shorter), checked
// against that length so that the directory it describes lies exactly at the
// end of the file.
result<archive_header> check_header(std::span<const unsigned char> first_bytes, std::uint64_t file_length)
{
    if (file_length < header_size || first_bytes.size() < header_size)
        return make_fault(fault_kind::truncated, text("truncated: %llu bytes, shorter than the %zu-byte header",
                                                      static_cast<ull>(file_length), header_size));
    header_bytes bytes{};
    std::copy_n(first_bytes.begin(), header_size, bytes.begin());
    const archive_header header = decode_header(bytes);

    if (header.magic != archive_magic)
        return make_fault(fault_kind::not_an_archive, "not a zelk archive: it does not start with \"ZELK\"");
    if (header.dir_offset == 0 && header.entry_count == 0)
        return make_fault(fault_kind::incomplete,
                          "incomplete: left by a zelk run that stopped on an error, it has no directory");
    // No packer writes more; a sparse file can claim any length, so the count
    // alone must bound what the reader allocates and reads.
    if (header.entry_count > directory_capacity)
        return make_fault(fault_kind::too_many_entries, text("damaged: %u entries, more than the %zu an archive can hold", header.entry_count,
                            directory_capacity));
    if (header.dir_offset < data_area_start)
        return damaged(text("damaged: dir_offset %u lies inside the header", header.dir_offset));
    if (header.dir_offset > file_length)
        return make_fault(fault_kind::truncated,
                          text("truncated: dir_offset %u lies past the end of the file (%llu bytes)",
                               header.dir_offset, static_cast<ull>(file_length)));
    const std::uint64_t directory_length = std::uint64_t{entry_size} * header.entry_count;
    const std::uint64_t room = file_length - header.dir_offset;
    if (directory_length > room)
        return make_fault(fault_kind::truncated,
                          text("truncated: %u entries need %llu bytes at offset %u, the file has %llu there",
                               header.entry_count, static_cast<ull>(directory_length), header.dir_offset,
                               static_cast<ull>(room)));
    if (directory_length < room)
        return damaged(text("damaged: the file goes on past its directory, %llu bytes more",
                            static_cast<ull>(room - directory_length)));
    return header;
}

// Every name field well formed, every entry inside the data area, the
// entries tiling the data area in order of offset, the directory sorted.
// Names that occur twice are legal and go to `warnings`.
std::optional<fault> check_directory(const archive_header& header, std::span<const dir_entry> entries,
                                     std::vector<std::string>& warnings)
{
    for (const dir_entry& entry : entries) {
        if (std::optional<fault> bad_name = check_name_field(entry))
            return bad_name;
        if (entry.offset < data_area_start || std::uint64_t{entry.offset} + entry.size > header.dir_offset)
            return damaged(text("damaged: entry %s (offset %u, size %u) lies outside the data area, %u to %u",
                                quoted_entry(entry).c_str(), entry.offset, entry.size, data_area_start,
                                header.dir_offset));
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const int order = compare_names_nocase(name_in_field(entries[i - 1].name), name_in_field(entries[i].name));
        if (order > 0)
            return damaged(text("damaged: the directory is not sorted, entry %s comes before entry %s",
                                quoted_entry(entries[i - 1]).c_str(), quoted_entry(entries[i]).c_str()));
        // Sorted, a name's repeats follow it: one warning for each run.
        if (order == 0 && (i == 1 || compare_names_nocase(name_in_field(entries[i - 2].name),
                                                          name_in_field(entries[i].name)) != 0))
            warnings.push_back(text("warning: the name %s occurs more than once", quoted_entry(entries[i]).c_str()));
    }
    return check_tiling(header, entries);
}

// A read that the system refused, or that found the source shorter than the
// length it was opened with.
fault read_failed(std::string what, const read_outcome& got, std::string name = {})
{
    if (got.failed)
        return make_fault(fault_kind::input_output, what + ": " + error_text(got.system_error), std::move(name),
                          got.system_error);
    return make_fault(fault_kind::truncated, what + ": the file ended early", std::move(name));
}

fault moved_from() { return make_fault(fault_kind::misuse, "the reader was moved from"); }

std::string_view lookup_key(std::string_view name) { return name.substr(0, std::min(name.size(), name_width)); }

}  // namespace

struct archive_reader::state {
    std::uint64_t length = 0;
    read_at_function read_at;
    archive_header header;
    std::vector<dir_entry> entries;
    std::vector<std::string> warnings;
};

archive_reader::archive_reader(std::unique_ptr<state> checked) : contents(std::move(checked)) {}
archive_reader::archive_reader(archive_reader&&) noexcept = default;
archive_reader& archive_reader::operator=(archive_reader&&) noexcept = default;
archive_reader::~archive_reader() = default;

result<archive_reader> archive_reader::open(std::uint64_t length, read_at_function read_at)
{
    try {
        auto checked = std::make_unique<state>();
        checked->length = length;
        checked->read_at = std::move(read_at);

        header_bytes first{};
        const std::size_t first_length = static_cast<std::size_t>(std::min<std::uint64_t>(length, header_size));
        if (const read_outcome got = checked->read_at(0, first.data(), first_length); got.count != first_length)
            return read_failed("cannot read the header", got);
        result<archive_header> header = check_header({first.data(), first_length}, length);
        if (!header)
            return std::move(header).error();
        checked->header = *header;

        // Bounded by the file's length, which the header has been checked against.
        const std::uint32_t count = checked->header.entry_count;
        checked->entries.reserve(count);
        constexpr std::size_t entries_per_read = 1024;
        std::vector<unsigned char> chunk(entry_size * std::min<std::size_t>(entries_per_read, count));
        std::uint64_t at = checked->header.dir_offset;
        for (std::size_t left = count; left > 0;) {
            const std::size_t batch = std::min(left, entries_per_read);
            const std::size_t batch_length = batch * entry_size;
            if (const read_outcome got = checked->read_at(at, chunk.data(), batch_length); got.count != batch_length)
                return read_failed(text("cannot read the directory at offset %llu", static_cast<ull>(at)), got);
            for (std::size_t i = 0; i < batch; ++i) {
                entry_bytes one{};
                std::memcpy(one.data(), chunk.data() + i * entry_size, entry_size);
                checked->entries.push_back(decode_entry(one));
            }
            at += batch_length;
            left -= batch;
        }
        if (std::optional<fault> bad = check_directory(checked->header, checked->entries, checked->warnings))
            return std::move(*bad);
        return archive_reader(std::move(checked));
    } catch (const std::bad_alloc&) {
        return make_fault(fault_kind::out_of_memory, "out of memory");
    }
}

result<archive_reader> archive_reader::open_memory(std::span<const unsigned char> bytes)
{
    return open(bytes.size(), [bytes](std::uint64_t offset, unsigned char* into, std::size_t length) {
        if (offset >= bytes.size())
            return read_outcome{};
        const std::size_t count = std::min<std::size_t>(length, bytes.size() - static_cast<std::size_t>(offset));
        if (count > 0)
            std::memcpy(into, bytes.data() + offset, count);
        return read_outcome{count};
    });
}

result<archive_reader> archive_reader::open(const std::filesystem::path& path)
{
    const std::string name = name_of_path(path);
    open_failure why;
    std::optional<input_file> file = input_file::open_regular(name, &why);
    if (!file)
        return make_fault(fault_kind::cannot_open,
                          "cannot open: " + (why.not_regular.empty() ? error_text(why.system_error) : why.not_regular),
                          name, why.system_error);
    const std::optional<std::uint64_t> length = file->length();
    if (!length) {
        const int error = errno;
        return make_fault(fault_kind::input_output, "cannot tell its length: " + error_text(error), name, error);
    }
    // The callback owns the file, which closes with the reader.
    auto shared_file = std::make_shared<input_file>(std::move(*file));
    result<archive_reader> opened =
        open(*length, [shared_file](std::uint64_t offset, unsigned char* into, std::size_t count) {
            return shared_file->read_at(offset, into, count);
        });
    if (!opened) {
        // The file's faults are the file's: its name goes before them.
        fault failed = std::move(opened).error();
        if (failed.name.empty())
            failed = make_fault(failed.kind, failed.what, name, failed.system_error);
        return failed;
    }
    return opened;
}

const archive_header& archive_reader::header() const
{
    static const archive_header none;
    return contents ? contents->header : none;
}
std::uint64_t archive_reader::length() const { return contents ? contents->length : 0; }
std::span<const dir_entry> archive_reader::entries() const
{
    return contents ? std::span<const dir_entry>(contents->entries) : std::span<const dir_entry>();
}
const std::vector<std::string>& archive_reader::warnings() const
{
    static const std::vector<std::string> none;
    return contents ? contents->warnings : none;
}

std::span<const dir_entry> archive_reader::find_all(std::string_view name) const
{
    const std::string_view key = lookup_key(name);
    const std::span<const dir_entry> entries = this->entries();
    const auto first = std::lower_bound(entries.begin(), entries.end(), key, [](const dir_entry& entry, std::string_view k) {
        return compare_names_nocase(name_in_field(entry.name), k) < 0;
    });
    const auto last = std::upper_bound(first, entries.end(), key, [](std::string_view k, const dir_entry& entry) {
        return compare_names_nocase(k, name_in_field(entry.name)) < 0;
    });
    return {first, last};
}

const dir_entry* archive_reader::find(std::string_view name) const
{
    // One search for the first entry not before the name: the lookup that
    // every read by name makes, so no second search for the end of a run.
    const std::string_view key = lookup_key(name);
    const std::span<const dir_entry> entries = this->entries();
    const auto first = std::lower_bound(entries.begin(), entries.end(), key, [](const dir_entry& entry, std::string_view k) {
        return compare_names_nocase(name_in_field(entry.name), k) < 0;
    });
    if (first == entries.end() || compare_names_nocase(name_in_field(first->name), key) != 0)
        return nullptr;
    return &*first;
}

namespace {

fault entry_unreadable(const dir_entry& entry, const read_outcome& got)
{
    return read_failed("cannot read the entry", got, std::string(name_in_field(entry.name)));
}

}  // namespace

result<void> archive_reader::read_part(const dir_entry& entry, std::uint64_t position,
                                       std::span<unsigned char> into) const
{
    if (!contents)
        return moved_from();
    // The directory was checked, but `entry` is the caller's.
    if (std::uint64_t{entry.offset} + entry.size > contents->header.dir_offset || position > entry.size ||
        into.size() > entry.size - position)
        return make_fault(fault_kind::misuse, "the range lies outside the entry");
    if (into.empty())
        return {};
    if (const read_outcome got = contents->read_at(entry.offset + position, into.data(), into.size());
        got.count != into.size())
        return entry_unreadable(entry, got);
    return {};
}

result<std::vector<unsigned char>> archive_reader::read(const dir_entry& entry) const
{
    if (!contents)
        return moved_from();
    try {
        std::vector<unsigned char> bytes(entry.size);
        if (result<void> done = read_part(entry, 0, bytes); !done)
            return std::move(done).error();
        return bytes;
    } catch (const std::bad_alloc&) {
        return make_fault(fault_kind::out_of_memory, "out of memory");
    }
}

result<void> archive_reader::read(const dir_entry& entry, const byte_sink& sink) const
{
    // One block at a time, so memory stays the same whatever the entry's size.
    try {
        const std::size_t length = std::min<std::size_t>(block_size, entry.size);
        // Blocks are read from the entry's offset in the archive and written
        // from the start of a file, so each keeps the same place in a page.
        placed_buffer block(length);
        block.place(copy_placement(entry.offset, 0));
        for (std::uint64_t done = 0; done < entry.size;) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length, entry.size - done));
            if (result<void> got = read_part(entry, done, {block.data(), count}); !got)
                return got;
            if (!sink({block.data(), count}))
                return make_fault(fault_kind::cancelled, "cancelled by the caller", std::string(name_in_field(entry.name)));
            done += count;
        }
        return {};
    } catch (const std::bad_alloc&) {
        return make_fault(fault_kind::out_of_memory, "out of memory");
    }
}

}  // namespace zelk
