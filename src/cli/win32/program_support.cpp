#include "cli/program_support.hpp"

#include <fcntl.h>
#include <io.h>
#include <cstdint>

namespace zelk::platform {

descriptor_state ensure_open(int descriptor, bool writable)
{
    // -2 says the descriptor was never given a stream at start-up.
    const intptr_t handle = ::_get_osfhandle(descriptor);
    if (handle != -1 && handle != -2)
        return descriptor_state::open;
    // A write to a descriptor open for reading fails.
    const int opened = ::_open("NUL", (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (opened < 0)
        return descriptor_state::closed;
    if (opened == descriptor)
        return descriptor_state::mended;
    const bool moved = ::_dup2(opened, descriptor) == 0;
    ::_close(opened);
    return moved ? descriptor_state::mended : descriptor_state::closed;
}

bool is_terminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace zelk::platform
