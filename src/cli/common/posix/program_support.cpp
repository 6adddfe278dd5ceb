// SPDX-License-Identifier: Zlib
#include "cli/common/program_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zelk::platform {

descriptor_state ensure_open(int descriptor, bool writable)
{
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
        return descriptor_state::open;
    // A write to a descriptor open for reading fails with EBADF, as on the
    // closed one.
    const int opened = ::open("/dev/null", writable ? O_RDWR : O_RDONLY);
    if (opened == descriptor)
        return descriptor_state::mended;
    if (opened >= 0)
        ::close(opened);
    return descriptor_state::closed;
}

int standard_output_write_error() { return errno; }

}  // namespace zelk::platform
