#include "file_system.hpp"
#include "file_system_platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk {

namespace platform {

// O_EXCL with O_CREAT fails on any existing name, a symbolic link included,
// without following it; O_NOFOLLOW says the same once more.
int create_exclusively(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int make_one_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777); }

bool is_directory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

std::size_t name_start(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace platform

bool replace_file(const std::string& from, const std::string& to, fs_failure& failure)
{
    // rename replaces the name `to`, never what a link there leads to.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    failure.already_exists = false;
    failure.reason = std::strerror(errno);
    return false;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void set_binary_standard_output() {}

}  // namespace zelk
