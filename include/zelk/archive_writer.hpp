// Writes a zelk archive in one forward pass.  The directory's position and
// size are known only at the end, so a placeholder header ("ZELK", 0, 0) goes
// first, each file's bytes are streamed into the data area as it is added,
// and the sorted directory and the real header follow last.
//
// After any failure the archive holds every byte written so far under the
// placeholder header, which readers recognise as incomplete; the writer then
// refuses further work with the same fault.  One writer per archive; any
// number may write at once.
#pragma once

#include "zelk/archive_format.hpp"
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
// end, overwrites the header at offset 0.
class archive_sink {
public:
    virtual ~archive_sink() = default;
    // Appends every byte; false when fewer were taken.
    virtual bool append(std::span<const unsigned char> bytes) = 0;
    // Overwrites the archive's first bytes; appending goes on at the end.
    virtual bool overwrite_start(std::span<const unsigned char> bytes) = 0;
    // Completes the archive; false on a failure reported only now.
    virtual bool close() = 0;
};

// An archive written to memory, into a vector the caller owns.
class memory_sink : public archive_sink {
public:
    explicit memory_sink(std::vector<unsigned char>& into) : bytes(into) {}
    bool append(std::span<const unsigned char> more) override;
    bool overwrite_start(std::span<const unsigned char> start) override;
    bool close() override { return true; }

private:
    std::vector<unsigned char>& bytes;
};

// Delivers the next bytes of an input: up to `capacity` of them into `into`,
// 0 at its end.  A read error ends the input like its end does; the size check
// that follows catches it.  Once the expected size has been delivered, fewer
// bytes than asked for are taken as the end, as they are from a regular file,
// and once more than it has been delivered, the input is read no further.
using read_some_function = std::function<std::size_t(unsigned char* into, std::size_t capacity)>;

// Whether an archive whose directory holds `entry_count` entries and whose
// data area ends at `data_end` can take one more entry for `name`, of
// `expected_size` bytes: the check that `archive_writer::check_room` makes,
// for a caller that checks a whole selection before writing any of it.
result<void> room_for(std::size_t entry_count, std::uint64_t data_end, std::string_view name,
                      std::uint64_t expected_size);

class archive_writer {
public:
    // Creates the file at `path`, or empties it, and writes the placeholder.
    static result<archive_writer> create(const std::filesystem::path& path);
    // Writes the placeholder to `sink` at once; a failure there is given back
    // by the first call that follows (and by `first_fault`).
    explicit archive_writer(std::unique_ptr<archive_sink> sink);

    archive_writer(archive_writer&&) noexcept;
    archive_writer& operator=(archive_writer&&) noexcept;
    ~archive_writer();

    // Whether an entry for `name` of `expected_size` bytes still fits: a free
    // directory slot (fault "too many files") and a size and offset that the
    // 32-bit fields can record (fault "too large"), both fault_kind::limit.
    // A refusal stops the writer, as adding the file would: the archive
    // cannot be completed with it.
    result<void> check_room(std::string_view name, std::uint64_t expected_size);

    // Enters `name` in the directory and copies the regular file at `path`,
    // which must deliver exactly `expected_size` bytes.
    result<void> add_file(std::string_view name, const std::filesystem::path& path, std::uint64_t expected_size);
    // The same for an input that the caller has opened.
    result<void> add_input(std::string_view name, const read_some_function& read_some, std::uint64_t expected_size);
    // The same for bytes in memory.
    result<void> add_bytes(std::string_view name, std::span<const unsigned char> bytes);

    // Stops the writer with a fault that the caller met (an input it could
    // not open, say), as though the writer had met it: the bytes written so
    // far reach the sink, and every later call gives `why` back.
    fault stop(fault why);

    // Writes the sorted directory and the real header, closes the sink and
    // gives the archive's length.
    result<std::uint64_t> finish();

    std::size_t entry_count() const;
    // The fault that stopped the writer, if one did.
    const fault* first_fault() const;

private:
    struct state;
    std::unique_ptr<state> contents;
};

}  // namespace zelk
