// The extractor's file-system operations on Windows, through the C runtime
// where it has them and the Win32 call where it does not.
#include "file_system.hpp"
#include "file_system_platform.hpp"

#include <cstdio>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

namespace zelk {

namespace platform {

// _O_EXCL asks for CREATE_NEW, which fails on any existing name, a link or
// junction included, and so never opens what a link leads to.
int create_exclusively(const std::string& path)
{
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int make_one_directory(const std::string& path) { return ::_mkdir(path.c_str()); }

bool is_directory(const std::string& path)
{
    struct _stat64 status {};
    return ::_stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}

unsigned long process_id() { return static_cast<unsigned long>(::_getpid()); }

std::size_t name_start(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace platform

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
