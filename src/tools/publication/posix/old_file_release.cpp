// SPDX-License-Identifier: Zlib
#include "tools/publication/old_file_release.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelk {

old_file_release::old_file_release(const std::string& path, const file_identity& identity, std::uint64_t size)
{
    if (size < smallest_worth_it)
        return;
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return;
    struct stat status {};
    if (::fstat(opened, &status) != 0 || static_cast<std::uint64_t>(status.st_dev) != identity.volume ||
        static_cast<std::uint64_t>(status.st_ino) != identity.index) {
        ::close(opened);
        return;
    }
    held = opened;
}

old_file_release::~old_file_release()
{
    if (held >= 0)
        ::close(held);
}

void old_file_release::let_go()
{
    if (held < 0)
        return;
    // The child must close the file last, so it waits for this process to
    // close the pipe's other end, which it does after its own copy.
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ::close(std::exchange(held, -1));
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after fork in a program with threads.
        // The standard streams go at once, so that no one reading zelk's
        // output waits for the child, and so does every other descriptor.
        const int null = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream <= 2; ++stream)
            if (null >= 0 && null != stream)
                ::dup2(null, stream);
        ::close(pipe_ends[1]);
        const unsigned keep[] = {static_cast<unsigned>(std::min(held, pipe_ends[0])),
                                 static_cast<unsigned>(std::max(held, pipe_ends[0]))};
        unsigned next = 3;
        for (const unsigned kept : keep) {
            if (kept > next)
                ::close_range(next, kept - 1, 0);
            next = kept + 1;
        }
        ::close_range(next, UINT_MAX, 0);
        char byte = 0;
        while (::read(pipe_ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    // Once the child holds its copy, closing this one frees nothing; when
    // fork failed, the release happens here after all.
    ::close(pipe_ends[0]);
    ::close(std::exchange(held, -1));
    ::close(pipe_ends[1]);
}

}  // namespace zelk
