#include "cli/program_support.hpp"

#include <fcntl.h>
#include <io.h>
#include <cstdint>

namespace zelk::platform {

bool ensure_open(int descriptor)
{
    // -2 says the descriptor was never given a stream at start-up.
    const intptr_t handle = ::_get_osfhandle(descriptor);
    if (handle != -1 && handle != -2)
        return true;
    const int opened = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0)
        return false;
    if (opened == descriptor)
        return true;
    const bool moved = ::_dup2(opened, descriptor) == 0;
    ::_close(opened);
    return moved;
}

bool is_terminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace zelk::platform

namespace zelk {

// Windows has no file-size limit that a signal enforces.
void report_writes_past_the_size_limit() {}

}  // namespace zelk
