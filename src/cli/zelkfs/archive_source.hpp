// SPDX-License-Identifier: Zlib
// The archive file as zelkfs holds it: one descriptor, opened once and
// checked, from which every byte the mount serves is read.  The path is
// never opened again, so a file renamed over it later changes nothing.
#pragma once

#include "zelk/archive_writer.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk::fuse {

class archive_source {
public:
    // The regular file at `path`, or nothing with `why` set.
    static std::optional<archive_source> open(const std::string& path, std::string& why);

    archive_source(archive_source&& other) noexcept;
    archive_source& operator=(archive_source&&) = delete;
    archive_source(const archive_source&) = delete;
    ~archive_source();

    int descriptor() const { return fd; }
    // As fstat saw it when opened.
    const struct stat& status() const { return opened_status; }
    std::uint64_t length() const { return static_cast<std::uint64_t>(opened_status.st_size); }

    // `length` bytes at `offset`, or as many as there are before the file
    // ends, as the reader takes them.  Safe from any thread.
    read_outcome read_at(std::uint64_t offset, unsigned char* into, std::size_t length) const;
    // Whether the file is still at least as long as it was when checked, so
    // that a read handed to the kernel cannot come back short.
    bool still_whole() const;

private:
    archive_source(int descriptor, const struct stat& status) : fd(descriptor), opened_status(status) {}
    int fd;
    struct stat opened_status;
};

}  // namespace zelk::fuse
