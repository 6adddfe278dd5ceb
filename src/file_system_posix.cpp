#include "file_system.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace {

bool fail_with_errno(fs_failure& failure)
{
    failure.already_exists = errno == EEXIST;
    failure.reason = std::strerror(errno);
    return false;
}

// O_EXCL with O_CREAT fails on any existing name, a symbolic link included,
// without following it; O_NOFOLLOW says the same once more.
int create_exclusively(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

bool make_directory(const std::string& path, fs_failure& failure)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    if (errno != EEXIST)
        return fail_with_errno(failure);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return true;
    errno = ENOTDIR;
    return fail_with_errno(failure);
}

std::optional<output_file> create_new_file(const std::string& path, fs_failure& failure)
{
    const int descriptor = create_exclusively(path);
    if (descriptor < 0) {
        fail_with_errno(failure);
        return std::nullopt;
    }
    return output_file(descriptor);
}

std::optional<output_file> create_file_beside(const std::string& path, std::string& temporary_path,
                                              fs_failure& failure)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    // Hidden, and named after the target, so that one left by a crash is
    // recognised; the process id and a count keep two runs apart.
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        temporary_path = path.substr(0, name_at) + "." + path.substr(name_at) + ".unzelk-" +
                         std::to_string(::getpid()) + "-" + std::to_string(attempt++);
        const int descriptor = create_exclusively(temporary_path);
        if (descriptor >= 0)
            return output_file(descriptor);
        if (errno != EEXIST)
            break;
    }
    fail_with_errno(failure);
    return std::nullopt;
}

bool replace_file(const std::string& from, const std::string& to, fs_failure& failure)
{
    // rename replaces the name `to`, never what a link there leads to.
    return ::rename(from.c_str(), to.c_str()) == 0 || fail_with_errno(failure);
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void set_binary_standard_output() {}

}  // namespace zelk
