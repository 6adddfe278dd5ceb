/*
 * Wraps the POSIX calls behind descriptor mending, terminal detection and the file-size signal.
 */
#include "cli/program_support.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zelk::platform {

bool ensure_open(int descriptor)
{
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
        return true;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == descriptor)
        return true;
    // A lower number was free, so `descriptor` is still closed.
    if (opened >= 0)
        ::close(opened);
    return false;
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace zelk::platform

namespace zelk {

// Once the signal is ignored, write fails with EFBIG.
void report_writes_past_the_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace zelk
