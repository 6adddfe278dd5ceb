// SPDX-License-Identifier: Zlib
#include "cli/zelkfs/archive_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::fuse {

// Opens an archive once, checks the descriptor itself for a regular file, and serves positioned
// reads from it until the owning object closes it. The status taken at opening is kept as the size
// that still_whole compares against.
std::optional<archive_source> archive_source::open(const std::string& path, std::string& why)
{
    // O_NONBLOCK: a FIFO without a writer must fail the check, not hang it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "cannot open it as a regular file";
        ::close(fd);
        return std::nullopt;
    }
    return archive_source(fd, status);
}

archive_source::archive_source(archive_source&& other) noexcept : fd(other.fd), opened_status(other.opened_status)
{
    // The moved-from destructor then skips its close, so the descriptor is closed only once.
    other.fd = -1;
}

archive_source::~archive_source()
{
    if (fd >= 0)
        ::close(fd);
}

read_outcome archive_source::read_at(std::uint64_t offset, unsigned char* into, std::size_t length) const
{
    read_outcome outcome;
    while (outcome.count < length) {
        // pread may return less than asked: if 60 of 100 bytes arrive, the next pass asks for 40
        // at offset + 60.
        const ssize_t got = ::pread(fd, into + outcome.count, length - outcome.count,
                                    static_cast<off_t>(offset + outcome.count));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            outcome.failed = true;
            outcome.system_error = errno;
            break;
        }
        // End of file leaves a short count with failed not set here.
        if (got == 0)
            break;
        outcome.count += static_cast<std::size_t>(got);
    }
    return outcome;
}

bool archive_source::still_whole() const
{
    struct stat now {};
    // Growth passes; a smaller size or a failed fstat gives false.
    return ::fstat(fd, &now) == 0 && now.st_size >= opened_status.st_size;
}

}  // namespace zelk::fuse
