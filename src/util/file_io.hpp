// SPDX-License-Identifier: Zlib
// Unbuffered binary files, held by RAII handles.  The archive writer does its
// own buffering, so these map straight onto the platform's calls.
#pragma once

#include "util/file_identity.hpp"
#include "zelk/read_outcome.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zelk {

// The path that a name or path held as the programs hold them stands for:
// its bytes as they are on POSIX, UTF-8 on Windows.  (A std::string given to
// std::filesystem::path directly is read in another code page on Windows.)
std::filesystem::path path_of_name(const std::string& name);
// The inverse: the name that the programs' calls take for `path`, exact on
// Windows too, where a path that UTF-8 cannot spell names no file.
std::string name_of_path(const std::filesystem::path& path);

// The system's words for an errno value that one of these calls set.
std::string error_text(int error_number);

// Why a file could not be opened as a regular file: the system refused, with
// `system_error`, or the file is something else, which `not_regular` says
// ("is a directory").
struct open_failure {
    int system_error = 0;
    std::string not_regular;
};

// One open descriptor of the platform's C runtime, closed once, by whoever
// holds it last.
class file_descriptor {
public:
    explicit file_descriptor(int opened) : value(opened) {}
    file_descriptor(file_descriptor&& other) noexcept : value(std::exchange(other.value, -1)) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept
    {
        if (this != &other) {
            close_quietly();
            value = std::exchange(other.value, -1);
        }
        return *this;
    }
    ~file_descriptor() { close_quietly(); }

    int get() const { return value; }
    // Hands the descriptor over, for a close whose result matters.
    int release() { return std::exchange(value, -1); }

private:
    void close_quietly();
    int value = -1;
};

class output_file {
public:
    // Creates the file, or empties it when it exists.  Never blocks on a FIFO
    // that has no reader.
    static std::optional<output_file> create(const std::string& path);
    // Takes over a file the platform has opened for writing.
    explicit output_file(int opened) : descriptor(opened) {}

    // Appends at the current position; false unless every byte was taken.
    bool write_all(const unsigned char* bytes, std::size_t length);
    // The same for pieces in turn, in as few calls as the system allows.
    bool write_all_gathered(std::span<const std::span<const unsigned char>> pieces);
    // Overwrites the first bytes of the file and leaves the position at the end.
    bool write_at_start(const unsigned char* bytes, std::size_t length);
    // Sets room aside for the first `length` bytes, where the file system
    // can, without changing the file's size: writing into room set aside
    // skips the file system's reckoning of space for each block.  A file
    // that cannot take it is left as it was, and its writes fail as before.
    void reserve(std::uint64_t length);
    // False when the system reports a failure on closing (a deferred write error).
    bool close();
    std::optional<file_identity> identity() const;
    int handle() const { return descriptor.get(); }

private:
    file_descriptor descriptor;
};

// What a file's metadata says of its contents: where nothing better tells,
// a copy is of one state of the file only if this is the same before and
// after it.
struct file_state {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const file_state&, const file_state&) = default;
};

// Whether the bytes read from a file since it was opened are one state of it.
enum class read_consistency {
    whole,             // nothing wrote to it meanwhile, as far as the system can tell
    changed,           // it was written, truncated or opened for writing meanwhile
    open_for_writing,  // another program had it open for writing when it was opened,
                       // so a write may have been under way: times are stamped when
                       // a write starts, and cannot tell
};
// The words for what a copy that is not whole met: "changed while it was read".
inline const char* consistency_text(read_consistency found)
{
    switch (found) {
    case read_consistency::whole: break;
    case read_consistency::changed: return "changed while it was read";
    case read_consistency::open_for_writing: return "open for writing elsewhere while it was read";
    }
    return "read whole";
}

class input_file {
public:
    // Takes over a descriptor open for reading.
    static input_file over_descriptor(int descriptor) { return input_file(descriptor); }

    // Opens a regular file for reading; nothing when it cannot be opened or
    // turns out not to be a regular file, and then `failure` says why.
    static std::optional<input_file> open_regular(const std::string& path, open_failure* failure = nullptr);
    // The same for `name` in `directory`, held open since it was listed, so
    // that the path is not walked a second time; for the file at `path` when
    // there is no such directory (or the platform opens by path alone: then
    // `path` ends in `name`, which is opened exactly, as it was listed).
    static std::optional<input_file> open_regular_in(const file_descriptor* directory, const std::string& name,
                                                     const std::string& path, open_failure* failure = nullptr);

    // Who the file was when it was opened, where the opening told it; what
    // its name led to when listed may since have been swapped.
    const std::optional<file_identity>& identity_when_opened() const { return opened_identity; }
    // Its state when it was opened, where the opening told it, and now.
    const std::optional<file_state>& state_when_opened() const { return opened_state; }
    std::optional<file_state> state_now() const;
    // Holds the file, for as long as it is open, under a read lease where
    // the system grants one: no program can then open it for writing or
    // truncate it without waiting for it to be closed (or for the system to
    // break the lease after `lease-break-time` seconds), and the lease is
    // refused while one has it open for writing.  Only the file's owner, or
    // a caller with CAP_LEASE, may take one, on file systems that keep them.
    // For a copy that must be of one state of the file, and is made at once:
    // a file held so makes every writer of it wait.
    void lease_for_copying();
    // Whether what was read since the opening (or the lease) is one state of
    // the file: under a lease, whether anything asked to break it; else
    // whether its state is the same, which misses a write already under way
    // when the file was opened, as the system stamps the times when a write
    // starts.
    read_consistency consistency_since_opened() const;

    // Up to `capacity` bytes; 0 at the end of the file.
    read_outcome read_some(unsigned char* buffer, std::size_t capacity);

    // The file's length in bytes; nothing when the system cannot tell.
    std::optional<std::uint64_t> length() const;
    // Reads `length` bytes at `offset`, leaving the position alone; fewer
    // when the file ends first.  Safe to call from several threads at once.
    read_outcome read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) const;

private:
    explicit input_file(int opened) : descriptor(opened) {}
    file_descriptor descriptor;
    std::optional<file_identity> opened_identity;
    std::optional<file_state> opened_state;
    enum class write_guard : unsigned char { none, lease, writer_present };
    write_guard guard = write_guard::none;
};

}  // namespace zelk
