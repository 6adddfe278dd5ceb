// SPDX-License-Identifier: Zlib
// Preloaded into a program under test, this makes the reads of one file go
// wrong in a way the test chooses, the same way on every run and under any
// load, as no real file does on demand.  The file is the one whose last path
// component, as the program opens it, is $ZELK_TEST_FAILING_FILE, and
// $ZELK_TEST_FAILURE says how its reads go wrong:
//   fail:N   the first N bytes read as they are, then every read fails (EIO)
//   grow:N   past its end the file delivers N more bytes, as one that grew
//            while it was read; fstat goes on giving the size it has
//   stall:N  the first N bytes read as they are; a read past them makes
//            the file "stalled" in the current directory and waits until
//            the process ends, so that a test knows it is midway
// Every read call of the C library that a program may use is covered; the
// descriptors of that file are tracked from open to close, on any thread.
// The C library's checked inline forms would stand in the way of these.
#undef _FORTIFY_SOURCE
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

enum class failure { none, fail, grow, stall };

struct settings {
    std::string_view file;
    failure kind = failure::none;
    off_t bytes = 0;
};

const settings& chosen()
{
    static const settings read_once = [] {
        settings s;
        const char* file = std::getenv("ZELK_TEST_FAILING_FILE");
        const char* how = std::getenv("ZELK_TEST_FAILURE");
        if (file == nullptr || how == nullptr)
            return s;
        const std::string_view words(how);
        const std::size_t colon = words.find(':');
        if (colon == std::string_view::npos)
            return s;
        s.file = file;
        s.kind = words.substr(0, colon) == "fail"    ? failure::fail
                 : words.substr(0, colon) == "grow"  ? failure::grow
                 : words.substr(0, colon) == "stall" ? failure::stall
                                                     : failure::none;
        s.bytes = static_cast<off_t>(std::strtoull(how + colon + 1, nullptr, 10));
        return s;
    }();
    return read_once;
}

// Whether each descriptor is one of that file's.  A descriptor is unmarked
// before it is closed, so that no other file can be given its number while
// it is still marked.
constexpr int most_descriptors = 65536;
std::atomic<bool> marked[most_descriptors];

bool is_marked(int descriptor)
{
    return descriptor >= 0 && descriptor < most_descriptors && marked[descriptor].load(std::memory_order_acquire);
}

void mark(int descriptor, const char* path)
{
    if (descriptor < 0 || descriptor >= most_descriptors)
        return;
    const settings& s = chosen();
    const char* slash = std::strrchr(path, '/');
    const bool matches = s.kind != failure::none && std::string_view(slash != nullptr ? slash + 1 : path) == s.file;
    marked[descriptor].store(matches, std::memory_order_release);
}

template <typename function>
function next(const char* name)
{
    return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

using pread_function = ssize_t (*)(int, void*, size_t, off_t);

// A read of `length` bytes at `offset` of a marked descriptor, as the
// failure has it; `read_at` is the real pread.
ssize_t misread(int descriptor, void* buffer, size_t length, off_t offset, pread_function read_at)
{
    const settings& s = chosen();
    if (s.kind == failure::stall && offset + static_cast<off_t>(length) > s.bytes) {
        if (offset < s.bytes)
            return read_at(descriptor, buffer, static_cast<size_t>(s.bytes - offset), offset);
        const int told = next<int (*)(const char*, int, ...)>("open")("stalled", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (told >= 0)
            ::close(told);
        for (;;)
            ::pause();
    }
    if (s.kind == failure::fail) {
        if (offset >= s.bytes) {
            errno = EIO;
            return -1;
        }
        return read_at(descriptor, buffer, std::min<size_t>(length, static_cast<size_t>(s.bytes - offset)), offset);
    }
    const ssize_t got = read_at(descriptor, buffer, length, offset);
    struct stat status {};
    if (got < 0 || static_cast<size_t>(got) == length || ::fstat(descriptor, &status) != 0)
        return got;
    const off_t at = offset + got;
    const off_t grown_end = status.st_size + s.bytes;
    if (at < status.st_size || at >= grown_end)
        return got;
    const size_t more = std::min<size_t>(length - static_cast<size_t>(got), static_cast<size_t>(grown_end - at));
    std::memset(static_cast<char*>(buffer) + got, 'g', more);
    return got + static_cast<ssize_t>(more);
}

ssize_t misread_here(int descriptor, void* buffer, size_t length)
{
    const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    const ssize_t got = misread(descriptor, buffer, length, at, next<pread_function>("pread"));
    if (got > 0)
        ::lseek(descriptor, at + got, SEEK_SET);
    return got;
}

// The vectored reads go through one buffer, then out to the pieces.
ssize_t misread_vectored(int descriptor, const iovec* pieces, int count, const off_t* offset)
{
    size_t length = 0;
    for (int i = 0; i < count; ++i)
        length += pieces[i].iov_len;
    std::vector<char> buffer(length);
    const ssize_t got = offset != nullptr
                            ? misread(descriptor, buffer.data(), length, *offset, next<pread_function>("pread"))
                            : misread_here(descriptor, buffer.data(), length);
    size_t done = 0;
    for (int i = 0; i < count && got > 0 && done < static_cast<size_t>(got); ++i) {
        const size_t part = std::min(pieces[i].iov_len, static_cast<size_t>(got) - done);
        std::memcpy(pieces[i].iov_base, buffer.data() + done, part);
        done += part;
    }
    return got;
}

mode_t mode_argument(int flags, std::va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int))
                                                                       : 0;
}

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);

}  // namespace

extern "C" {

#define ZELK_OPEN(name)                                                   \
    int name(const char* path, int flags, ...)                            \
    {                                                                     \
        std::va_list arguments;                                           \
        va_start(arguments, flags);                                       \
        const mode_t mode = mode_argument(flags, arguments);              \
        va_end(arguments);                                                \
        const int opened = next<open_function>(#name)(path, flags, mode); \
        const int error = errno;                                          \
        mark(opened, path);                                               \
        errno = error;                                                    \
        return opened;                                                    \
    }
#define ZELK_OPENAT(name)                                                            \
    int name(int directory, const char* path, int flags, ...)                        \
    {                                                                                \
        std::va_list arguments;                                                      \
        va_start(arguments, flags);                                                  \
        const mode_t mode = mode_argument(flags, arguments);                         \
        va_end(arguments);                                                           \
        const int opened = next<openat_function>(#name)(directory, path, flags, mode); \
        const int error = errno;                                                     \
        mark(opened, path);                                                          \
        errno = error;                                                               \
        return opened;                                                               \
    }
ZELK_OPEN(open)
ZELK_OPEN(open64)
ZELK_OPENAT(openat)
ZELK_OPENAT(openat64)

int close(int descriptor)
{
    if (descriptor >= 0 && descriptor < most_descriptors)
        marked[descriptor].store(false, std::memory_order_release);
    return next<int (*)(int)>("close")(descriptor);
}

ssize_t read(int descriptor, void* buffer, size_t length)
{
    if (is_marked(descriptor))
        return misread_here(descriptor, buffer, length);
    return next<ssize_t (*)(int, void*, size_t)>("read")(descriptor, buffer, length);
}

ssize_t __read_chk(int descriptor, void* buffer, size_t length, size_t)
{
    return read(descriptor, buffer, length);
}

ssize_t pread(int descriptor, void* buffer, size_t length, off_t offset)
{
    if (is_marked(descriptor))
        return misread(descriptor, buffer, length, offset, next<pread_function>("pread"));
    return next<pread_function>("pread")(descriptor, buffer, length, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t length, off_t offset)
{
    return pread(descriptor, buffer, length, offset);
}

ssize_t __pread_chk(int descriptor, void* buffer, size_t length, off_t offset, size_t)
{
    return pread(descriptor, buffer, length, offset);
}

ssize_t __pread64_chk(int descriptor, void* buffer, size_t length, off_t offset, size_t)
{
    return pread(descriptor, buffer, length, offset);
}

ssize_t readv(int descriptor, const iovec* pieces, int count)
{
    if (is_marked(descriptor))
        return misread_vectored(descriptor, pieces, count, nullptr);
    return next<ssize_t (*)(int, const iovec*, int)>("readv")(descriptor, pieces, count);
}

ssize_t preadv(int descriptor, const iovec* pieces, int count, off_t offset)
{
    if (is_marked(descriptor))
        return misread_vectored(descriptor, pieces, count, &offset);
    return next<ssize_t (*)(int, const iovec*, int, off_t)>("preadv")(descriptor, pieces, count, offset);
}

ssize_t preadv64(int descriptor, const iovec* pieces, int count, off_t offset)
{
    return preadv(descriptor, pieces, count, offset);
}

ssize_t preadv2(int descriptor, const iovec* pieces, int count, off_t offset, int flags)
{
    if (is_marked(descriptor))
        return misread_vectored(descriptor, pieces, count, offset < 0 ? nullptr : &offset);
    return next<ssize_t (*)(int, const iovec*, int, off_t, int)>("preadv2")(descriptor, pieces, count, offset, flags);
}

}  // extern "C"
