#include "platform/file_system.hpp"
#include "platform/file_system_primitives.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace platform {

namespace {

int descriptor_of(const target_directory& directory) { return static_cast<int>(directory.handle()); }

// What a signal handler may read: the guarded temporary's directory and
// name, and whether there is one.
volatile std::sig_atomic_t temporary_guarded = 0;
int guarded_directory = -1;
char guarded_name[NAME_MAX + 1];

extern "C" void remove_temporary_and_die(int signal)
{
    if (temporary_guarded)
        ::unlinkat(guarded_directory, guarded_name, 0);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void install_cleanup_on_signals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) {
        struct sigaction action {};
        // A signal the caller chose to ignore stays ignored.
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = remove_temporary_and_die;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

std::intptr_t open_directory(const std::string& path)
{
    // A file that outgrows the size limit fails its write, which is
    // reported, rather than ending the run without a word.
    ::signal(SIGXFSZ, SIG_IGN);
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

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

void guard_temporary(const target_directory& directory, const std::string& name)
{
    install_cleanup_on_signals();
    temporary_guarded = 0;
    guarded_directory = descriptor_of(directory);
    const std::size_t length = std::min(name.size(), sizeof guarded_name - 1);
    std::memcpy(guarded_name, name.data(), length);
    guarded_name[length] = '\0';
    temporary_guarded = 1;
}

void unguard_temporary() { temporary_guarded = 0; }

}  // namespace platform

void set_binary_standard_output() {}

}  // namespace zelk
