// Preloaded into a program under test, this takes away files without a name
// (O_TMPFILE), as a kernel or file system without them would, so that the
// tests reach the named temporaries that the program falls back on.
#include <cerrno>
#include <cstdarg>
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
    return next(directory, path, flags, mode);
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
