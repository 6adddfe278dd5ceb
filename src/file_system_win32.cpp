// The extractor's file-system operations on Windows, through the C runtime
// where it has them and the Win32 call where it does not.
#include "file_system.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace zelk {

namespace {

bool fail_with_errno(fs_failure& failure)
{
    failure.already_exists = errno == EEXIST;
    failure.reason = std::strerror(errno);
    return false;
}

// _O_EXCL asks for CREATE_NEW, which fails on any existing name, a link or
// junction included, and so never opens what a link leads to.
int create_exclusively(const std::string& path)
{
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace

bool make_directory(const std::string& path, fs_failure& failure)
{
    if (::_mkdir(path.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        return fail_with_errno(failure);
    struct _stat64 status {};
    if (::_stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR)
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
    const std::size_t separator = path.find_last_of("/\\:");
    const std::size_t name_at = separator == std::string::npos ? 0 : separator + 1;
    // Named after the target, so that one left by a crash is recognised; the
    // process id and a count keep two runs apart.
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        temporary_path = path.substr(0, name_at) + "." + path.substr(name_at) + ".unzelk-" +
                         std::to_string(::_getpid()) + "-" + std::to_string(attempt++);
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
    // The C runtime's rename refuses an existing target on Windows.  This
    // replaces the name `to` itself, never what a link there leads to.
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    failure.already_exists = false;
    failure.reason = "system error " + std::to_string(::GetLastError());
    return false;
}

void remove_file(const std::string& path) { ::_unlink(path.c_str()); }

// Text mode would turn every "\n" of an entry's bytes into "\r\n".
void set_binary_standard_output() { ::_setmode(::_fileno(stdout), _O_BINARY); }

}  // namespace zelk
