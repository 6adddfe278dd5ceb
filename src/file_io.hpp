// Unbuffered binary files, held by RAII handles.  The archive writer does its
// own buffering, so these map straight onto the platform's calls.
#pragma once

#include "file_identity.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

class output_file {
public:
    // Creates the file, or empties it when it exists.  Never blocks on a FIFO
    // that has no reader.
    static std::optional<output_file> create(const std::string& path);
    // Takes over a file the platform has opened for writing.
    explicit output_file(int descriptor) : descriptor(descriptor) {}

    output_file(output_file&& other) noexcept;
    output_file& operator=(output_file&& other) noexcept;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // Appends at the current position; false unless every byte was taken.
    bool write_all(const unsigned char* bytes, std::size_t length);
    // Overwrites the first bytes of the file and leaves the position at the end.
    bool write_at_start(const unsigned char* bytes, std::size_t length);
    // False when the system reports a failure on closing (a deferred write error).
    bool close();
    std::optional<file_identity> identity() const;
    int handle() const { return descriptor; }

private:
    int descriptor = -1;
};

class input_file {
public:
    // Opens a regular file for reading; nothing when it cannot be opened or
    // turns out not to be a regular file.
    static std::optional<input_file> open_regular(const std::string& path);

    input_file(input_file&& other) noexcept;
    input_file& operator=(input_file&& other) noexcept;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Up to `capacity` bytes; 0 at the end of the file and after a read error.
    std::size_t read_some(unsigned char* buffer, std::size_t capacity);

    // The file's length in bytes; nothing when the system cannot tell.
    std::optional<std::uint64_t> length() const;
    // Reads exactly `length` bytes at `offset`, leaving the position alone;
    // false on a read error or when the file ends first.
    bool read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length);

private:
    explicit input_file(int descriptor) : descriptor(descriptor) {}
    int descriptor = -1;
};

}  // namespace zelk
