// SPDX-License-Identifier: Zlib
#include "cli/common/program_support.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zelk::platform {

namespace {

// Wine, started with a descriptor closed, may hand the program a stream there
// all the same: a file of its own start-up, whose handle every write refuses
// as invalid.  A write of no bytes tells, and changes nothing on a disk file
// (on a pipe it could reach the reader as an end, so it is not tried there).
bool refuses_every_write(intptr_t handle)
{
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return false;
    DWORD written = 0;
    return !::WriteFile(file, "", 0, &written, nullptr) && ::GetLastError() == ERROR_INVALID_HANDLE;
}

}  // namespace

descriptor_state ensure_open(int descriptor, bool writable)
{
    // -2 says the descriptor was never given a stream at start-up.
    const intptr_t handle = ::_get_osfhandle(descriptor);
    if (handle != -1 && handle != -2 && (descriptor == 0 || !refuses_every_write(handle)))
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

// The runtime maps none of the system's errors for a pipe without a reader
// (wine gives ERROR_PIPE_NOT_CONNECTED, Windows ERROR_NO_DATA or
// ERROR_BROKEN_PIPE) to EPIPE, and says EINVAL or nothing.
int standard_output_write_error()
{
    const int error = errno;
    const DWORD code = ::GetLastError();
    if ((error == 0 || error == EINVAL) &&
        (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED))
        return EPIPE;
    return error;
}

}  // namespace zelk::platform
