// SPDX-License-Identifier: Zlib
#include "tools/files/file_system.hpp"
#include "tools/files/file_system_primitives.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace platform {

namespace {

int descriptor_of(const target_directory& directory) { return static_cast<int>(directory.handle()); }

// What remove_guarded_temporary reads, from a signal handler: the guarded
// temporary's directory, or -1, and its name.  The name is written in full
// before the directory is published, and read only after the directory has
// been seen, so a handler never finds half a name.
std::atomic<int> guarded_directory{-1};
char guarded_name[NAME_MAX + 1];
// Once the run is ending, no temporary is made after the last was removed.
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

// Holds off the signals that could end the run while it lasts; those that
// faults raise stay deliverable, so that a fault still ends the run at once.
class ending_signals_held {
public:
    ending_signals_held()
    {
        sigset_t held;
        ::sigfillset(&held);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
            ::sigdelset(&held, fault);
        ::pthread_sigmask(SIG_BLOCK, &held, &before);
    }
    ~ending_signals_held()
    {
        // The caller still needs to know why its call failed.
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        errno = error;
    }
    ending_signals_held(const ending_signals_held&) = delete;
    ending_signals_held& operator=(const ending_signals_held&) = delete;

private:
    sigset_t before{};
};

}  // namespace

std::intptr_t open_directory(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void close_directory(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

int make_one_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777); }

bool is_directory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_separator(char c) { return c == '/'; }

std::optional<bool> name_taken(const target_directory& directory, const std::string& name)
{
    struct stat status {};
    if (::fstatat(descriptor_of(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return std::nullopt;
}

std::optional<file_identity> identity_within(const target_directory& directory, const std::string& name)
{
    struct stat status {};
    if (::fstatat(descriptor_of(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A name here is a file's own or no file's.
std::optional<std::string> long_name_within(const target_directory&, const std::string&) { return std::nullopt; }

int create_unnamed(const target_directory& directory)
{
    const int descriptor = ::openat(descriptor_of(directory), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Kernels before O_TMPFILE take it for O_DIRECTORY; some file systems
    // have no such files.
    if (descriptor < 0 && (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL))
        errno = ENOTSUP;
    return descriptor;
}

// O_EXCL with O_CREAT fails on any existing name, a symbolic link included,
// without following it; O_NOFOLLOW says the same once more.
int create_named(const target_directory& directory, const std::string& name)
{
    return ::openat(descriptor_of(directory), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
}

bool link_unnamed(const target_directory& directory, int descriptor, const std::string& name)
{
    // Linking by the descriptor itself needs a privilege; its name under
    // /proc does not.
    static bool by_descriptor = true;
    if (by_descriptor) {
        if (::linkat(descriptor, "", descriptor_of(directory), name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        by_descriptor = false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    return ::linkat(AT_FDCWD, path.c_str(), descriptor_of(directory), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool rename_within(const target_directory& directory, const std::string& from, const std::string& to, bool replace)
{
    const int at = descriptor_of(directory);
    if (replace)
        return ::renameat(at, from.c_str(), at, to.c_str()) == 0;
    if (::renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // Where the file system cannot rename without replacing, a second link
    // fails on an existing name just the same.
    if (::linkat(at, from.c_str(), at, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(at, from.c_str(), 0);
    return true;
}

void remove_within(const target_directory& directory, const std::string& name)
{
    ::unlinkat(descriptor_of(directory), name.c_str(), 0);
}

bool keep_when_closed(int) { return true; }

// A rename asks nothing of the file it replaces, only of the directory,
// which took the new file already.
bool may_replace(const target_directory&, const std::string&) { return true; }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

bool make_guarded(const target_directory& directory, const std::string& name, const std::function<bool()>& make)
{
    if (name.size() >= sizeof guarded_name) {
        errno = ENAMETOOLONG;
        return false;
    }
    const ending_signals_held held;
    if (ending.load(std::memory_order_acquire)) {
        errno = EINTR;
        return false;
    }
    if (!make())
        return false;
    guarded_directory.store(-1, std::memory_order_relaxed);
    // Not one byte of the name may be written before the store above.
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(guarded_name, name.c_str(), name.size() + 1);
    guarded_directory.store(descriptor_of(directory), std::memory_order_release);
    return true;
}

void unguard_temporary() { guarded_directory.store(-1, std::memory_order_release); }

}  // namespace platform

void remove_guarded_temporary() noexcept
{
    platform::ending.store(true, std::memory_order_release);
    // Taken, so that the temporary is removed once however many call.
    const int directory = platform::guarded_directory.exchange(-1, std::memory_order_acquire);
    if (directory >= 0)
        ::unlinkat(directory, platform::guarded_name, 0);
}

void set_binary_standard_output() {}

}  // namespace zelk
