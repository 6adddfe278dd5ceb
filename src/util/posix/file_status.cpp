// SPDX-License-Identifier: Zlib
#include "util/file_status.hpp"
#include "util/posix/file_mode.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

using posix::identity_of;
using posix::what_it_is;

// Answers questions about paths and open descriptors through the system's stat, link and ownership
// calls, and wraps descriptors as the file layer's own objects. Failure comes back as a value: an
// error number, an empty optional or false. The functions keep no state between calls. Those that
// take a path see whatever it names at that moment, while those that take a descriptor or an open
// file are unaffected by a rename.
path_status status_of(const std::string& path)
{
    path_status seen;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // A missing file is an answer, not an error: `exists` and `error` both stay as
        // constructed. Other failures, such as a directory that may not be searched, are reported.
        if (errno != ENOENT)
            seen.error = errno;
        return seen;
    }
    seen.exists = true;
    seen.regular = S_ISREG(status.st_mode);
    if (!seen.regular)
        seen.not_regular = what_it_is(status.st_mode);
    seen.identity = identity_of(status);
    seen.size = static_cast<std::uint64_t>(status.st_size);
    // Keeps the set-ID and sticky bits with the ordinary nine and drops the file type: 0100644
    // becomes 0644.
    seen.permissions = static_cast<unsigned>(status.st_mode & 07777);
    seen.owner = file_owner{status.st_uid, status.st_gid};
    return seen;
}

std::optional<file_identity> identity_of_standard_stream(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return identity_of(status);
}

std::string final_target(const std::string& path)
{
    std::string at = path;
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target);
        // Failure is the usual way out, since readlink refuses what is not a link. It also cuts a
        // long target without saying so, so a full buffer counts as not followed.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof target)
            return at;
        std::string next(target, static_cast<std::size_t>(length));
        // A relative target is relative to the link's own directory.
        if (next.front() != '/') {
            const std::size_t slash = at.rfind('/');
            // With `at` "a/b" and target "../c" this gives "a/../c".
            if (slash != std::string::npos)
                next = at.substr(0, slash + 1) + next;
        }
        at = std::move(next);
    }
    return at;
}

std::optional<std::string> location_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr)
        return std::nullopt;
    // Only the directory is resolved, so the last part need not exist, and a link there stays
    // unfollowed.
    return std::string(resolved) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

bool set_permissions(output_file& file, unsigned permissions)
{
    return ::fchmod(file.handle(), static_cast<mode_t>(permissions)) == 0;
}

// On Linux a change of owner can clear the set-ID bits, so permissions that carry them must be set
// after this.
std::optional<file_owner> give_owner(output_file& file, const file_owner& wanted)
{
    if (::fchown(file.handle(), static_cast<uid_t>(wanted.user), static_cast<gid_t>(wanted.group)) != 0) {
        // The group alone, then.  Whether it took is read back below, so its
        // status is not needed (a cast to void does not quiet glibc's
        // warn_unused_result, which _FORTIFY_SOURCE builds turn on).
        const int group_only =
            ::fchown(file.handle(), static_cast<uid_t>(-1), static_cast<gid_t>(wanted.group));
        static_cast<void>(group_only);
    }
    struct stat now {};
    if (::fstat(file.handle(), &now) != 0)
        return std::nullopt;
    // The owner the file really has, which may differ from `wanted`.
    return file_owner{now.st_uid, now.st_gid};
}

std::optional<scratch_file> create_scratch_file()
{
    const char* directory = std::getenv("TMPDIR");
    const std::string in = directory != nullptr && *directory != '\0' ? directory : "/tmp";
    int descriptor = ::open(in.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        // Without files that have no name, one whose name goes at once.
        std::string name = in + "/zelk-XXXXXX";
        descriptor = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor < 0)
            return std::nullopt;
        ::unlink(name.c_str());
    }
    // The duplicate is closed separately but shares one file offset with the original, so writing
    // moves where plain reads start.
    const int reading = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (reading < 0) {
        ::close(descriptor);
        return std::nullopt;
    }
    return scratch_file{output_file(descriptor), input_file::over_descriptor(reading)};
}

std::string_view directory_separators() { return "/"; }

std::optional<standard_input> take_standard_input()
{
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0)
        return std::nullopt;
    // A duplicate, so that closing it leaves descriptor 0 open.
    const int descriptor = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    return standard_input{input_file::over_descriptor(descriptor), S_ISREG(status.st_mode)};
}

bool is_terminal_descriptor(int descriptor) { return ::isatty(descriptor) == 1; }

}  // namespace zelk
