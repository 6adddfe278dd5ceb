// SPDX-License-Identifier: Zlib
// Preloaded into a program under test, this takes away files without a name
// (O_TMPFILE), as a kernel or file system without them would, so that the
// tests reach the named temporaries that the program falls back on.
//
// With ZELK_TEST_STOP_AT set, the program also stops itself (SIGSTOP), once,
// before the call returns: at "taken", when it failed to create a file
// because the name was taken; at "made", when it created a new one.  Those
// are the moments a test signals it at, to show that an ending run removes
// the file it made and never one it did not.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

using openat_function = int (*)(int, const char*, int, ...);

int refuse_or_open(int directory, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const auto next = reinterpret_cast<openat_function>(::dlsym(RTLD_NEXT, "openat"));
    const int opened = next(directory, path, flags, mode);
    const int error = errno;
    static bool stopped = false;
    const char* stop_at = std::getenv("ZELK_TEST_STOP_AT");
    if (!stopped && stop_at != nullptr && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
        (opened < 0 ? error == EEXIST && std::strcmp(stop_at, "taken") == 0 : std::strcmp(stop_at, "made") == 0)) {
        stopped = true;
        ::raise(SIGSTOP);
    }
    errno = error;
    return opened;
}

mode_t mode_argument(int flags, std::va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                       : 0;
}

}  // namespace

extern "C" int openat(int directory, const char* path, int flags, ...)
{
    std::va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return refuse_or_open(directory, path, flags, mode);
}
