// SPDX-License-Identifier: Zlib
// Reads zelk archives.  An archive may come from anywhere, so it is checked
// whole before `open` succeeds: header against the file's length, every name
// field, every entry inside the data area, the entries tiling the data area,
// the directory sorted.  Nothing is allocated for the directory before the
// header has been checked, so no archive makes the reader read outside it or
// allocate more than its length allows.
//
// Const members may be called from several threads at once; the reader
// keeps no file position of its own.
#pragma once

#include "zelk/archive_format.hpp"
#include "zelk/archive_writer.hpp"
#include "zelk/export.hpp"
#include "zelk/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Reads `length` bytes at `offset` into `into`: a count short of `length`
// means the source ended first, and `failed` a read that the system refused.
// Called from any thread that reads entries, so it must be safe to call
// concurrently if the reader is shared.
using read_at_function = std::function<read_outcome(std::uint64_t offset, unsigned char* into, std::size_t length)>;

// Takes an entry's bytes in order, a block at a time; false stops the read,
// which then fails with fault_kind::cancelled.
using byte_sink = std::function<bool(std::span<const unsigned char> bytes)>;

class ZELK_API archive_reader {
public:
    // The archive file at `path`, which must be a regular file.  The file is
    // kept open while the reader lives, and every read comes from it, so a
    // file renamed over `path` later changes nothing.
    [[nodiscard]] static result<archive_reader> open(const std::filesystem::path& path);
    // An archive held in memory; the caller keeps `bytes` alive and unchanged
    // for as long as the reader lives.
    [[nodiscard]] static result<archive_reader> open_memory(std::span<const unsigned char> bytes);
    // An archive of `length` bytes that `read_at` reads.
    [[nodiscard]] static result<archive_reader> open(std::uint64_t length, read_at_function read_at);

    archive_reader(archive_reader&&) noexcept;
    archive_reader& operator=(archive_reader&&) noexcept;
    ~archive_reader();

    // A reader that was moved from has no entries, and its reads fail with
    // fault_kind::misuse.
    const archive_header& header() const;
    std::uint64_t length() const;

    // In directory order: sorted by name, as compare_names_nocase orders them.
    std::span<const dir_entry> entries() const;

    // What is legal but worth saying, such as names that occur more than once.
    const std::vector<std::string>& warnings() const;

    // The first entry in directory order whose name equals `name` under
    // compare_names_nocase, once `name` is cut to the name field's width as
    // the packer cut it; null when there is none.  A binary search.
    const dir_entry* find(std::string_view name) const;
    // Every entry of that name, the first first (the format allows repeats).
    std::span<const dir_entry> find_all(std::string_view name) const;

    // The entry's bytes whole.
    [[nodiscard]] result<std::vector<unsigned char>> read(const dir_entry& entry) const;
    // The entry's bytes handed to `sink` in blocks, for entries too large to
    // hold in memory.
    [[nodiscard]] result<void> read(const dir_entry& entry, const byte_sink& sink) const;
    // The size of those blocks, but for the last.  A sink that writes them to
    // a file writes in large pieces, which the page cache takes fastest.
    static constexpr std::size_t block_size = 1024 * 1024;
    // `into.size()` bytes of the entry from `position` on; a range that does
    // not lie inside the entry is misuse.
    [[nodiscard]] result<void> read_part(const dir_entry& entry, std::uint64_t position, std::span<unsigned char> into) const;

private:
    struct state;
    explicit archive_reader(std::unique_ptr<state> checked);
    std::unique_ptr<state> contents;
};

}  // namespace zelk
