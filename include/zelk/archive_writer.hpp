// SPDX-License-Identifier: Zlib
// Writes a zelk archive in one forward pass.  The directory's position and
// size are known only at the end, so a placeholder header ("ZELK", 0, 0) goes
// first, each file's bytes are streamed into the data area as it is added,
// and the sorted directory and the real header follow last.
//
// A fault found before an entry's first byte is written (a name no archive
// may store, an input that cannot be opened, no room left) refuses that
// entry and leaves the writer as it was.  A fault met after it (a read error,
// a size that changed, a refused write, an exception from a callback or the
// sink) stops the writer: the archive keeps every byte written so far under
// the placeholder header, which readers recognise as incomplete, and every
// later call, `finish` included, gives that fault back.
//
// One writer per archive; any number may write at once.  A writer is not
// shared between threads without a lock.
#pragma once

#include "zelk/archive_format.hpp"
#include "zelk/export.hpp"
#include "zelk/read_outcome.hpp"
#include "zelk/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zelk {

// Where an archive's bytes go.  The writer appends in order and, once, at the
// end, overwrites the header at offset 0.  A failure is a fault, whose
// system_error says what the system said.
class ZELK_API archive_sink {
public:
    virtual ~archive_sink() = default;
    // Appends every byte.
    virtual result<void> append(std::span<const unsigned char> bytes) = 0;
    // Appends the pieces in turn, as one block: a failure is the block's.
    // By default they are joined in memory and appended; a sink that can
    // write several pieces in one go (writev) saves the copy.
    virtual result<void> append_gathered(std::span<const std::span<const unsigned char>> pieces);
    // Overwrites the archive's first bytes; appending goes on at the end.
    virtual result<void> overwrite_start(std::span<const unsigned char> bytes) = 0;
    // Completes the archive, reporting a failure that shows only now.
    virtual result<void> close() = 0;
};

// An archive written to memory, into a vector the caller owns.
class ZELK_API memory_sink : public archive_sink {
public:
    explicit memory_sink(std::vector<unsigned char>& into) : bytes(into) {}
    result<void> append(std::span<const unsigned char> more) override;
    result<void> append_gathered(std::span<const std::span<const unsigned char>> pieces) override;
    result<void> overwrite_start(std::span<const unsigned char> start) override;
    result<void> close() override { return {}; }

private:
    std::vector<unsigned char>& bytes;
};

// Delivers the next bytes of an input, up to `capacity` of them into `into`.
// Once the expected size has been delivered, fewer bytes than asked for are
// taken as the end, as they are from a regular file, and once more than it
// has been delivered, the input is read no further.  Delivering more than
// `capacity` is misuse and stops the writer.
using read_some_function = std::function<read_outcome(unsigned char* into, std::size_t capacity)>;

// Whether an archive whose directory holds `entry_count` entries and whose
// data area ends at `data_end` can take one more entry for `name`, of
// `expected_size` bytes: a free directory slot (too_many_entries) and a size
// and offset that the 32-bit fields record (too_large).  For a caller that
// checks a whole selection before writing any of it.
ZELK_API result<void> room_for(std::size_t entry_count, std::uint64_t data_end, std::string_view name,
                               std::uint64_t expected_size);

class ZELK_API archive_writer {
public:
    // The archive goes to the sink in blocks of this size, each full one
    // ending on a page boundary of the archive; a file smaller than a block
    // is read in one call.  Writes of a MiB let the page cache take the
    // archive in large folios, where smaller ones leave a stream of large
    // files slower than cat; docs/PERFORMANCE.md has the figures.
    static constexpr std::size_t block_size = 1024 * 1024;
    static constexpr std::size_t page_size = 4096;

    // Creates the file at `path`, or empties it, and writes the placeholder.
    [[nodiscard]] static result<archive_writer> create(const std::filesystem::path& path);
    // Writes the placeholder to `sink` at once.  A failure there, or a null
    // sink, stops the writer; `first_fault` tells.
    explicit archive_writer(std::unique_ptr<archive_sink> sink);

    archive_writer(archive_writer&&) noexcept;
    archive_writer& operator=(archive_writer&&) noexcept;
    ~archive_writer();

    // Whether an entry for `name` of `expected_size` bytes still fits, as
    // room_for says; it changes nothing.
    [[nodiscard]] result<void> room_for(std::string_view name, std::uint64_t expected_size) const;

    // Enters `name` in the directory and copies the regular file at `path`,
    // which must deliver exactly `expected_size` bytes.
    [[nodiscard]] result<void> add_file(std::string_view name, const std::filesystem::path& path,
                                        std::uint64_t expected_size);
    // The same, with the size the opened file has.
    [[nodiscard]] result<void> add_file(std::string_view name, const std::filesystem::path& path);
    // The same for an input that the caller has opened.
    [[nodiscard]] result<void> add_input(std::string_view name, const read_some_function& read_some,
                                         std::uint64_t expected_size);
    // The same for bytes in memory.
    [[nodiscard]] result<void> add_bytes(std::string_view name, std::span<const unsigned char> bytes);

    // Stops the writer with a fault that the caller met (an input it could
    // not open, say), as though the writer had met it: the bytes written so
    // far reach the sink, and every later call gives `why` back.  Gives back
    // the fault that stopped the writer, which is an earlier one if any.
    fault stop(fault why);

    // Writes the sorted directory and the real header, closes the sink and
    // gives the archive's length.
    [[nodiscard]] result<std::uint64_t> finish();

    // The entries added so far; 0 for a writer that was moved from.
    std::size_t entry_count() const;
    // The fault that stopped the writer, if one did.
    const fault* first_fault() const;

private:
    struct state;
    std::unique_ptr<state> contents;
    // The tree's own programs add bytes without a copy; that is no part of
    // the installed interface.
    friend struct held_bytes_access;
};

}  // namespace zelk
