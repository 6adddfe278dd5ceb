#include "cli/program_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zelk::platform {

bool ensure_open(int descriptor, bool writable)
{
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
        return true;
    // A write to a descriptor open for reading fails with EBADF.
    const int opened = ::open("/dev/null", writable ? O_RDWR : O_RDONLY);
    if (opened == descriptor)
        return true;
    if (opened >= 0)
        ::close(opened);
    return false;
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace zelk::platform
