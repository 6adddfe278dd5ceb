// The extractor's file-system operations on Windows, through the wide calls,
// so that every name is taken exactly and a long path works.
#include "file_io_win32.hpp"
#include "file_system.hpp"
#include "file_system_platform.hpp"
#include "wide_names_win32.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace zelk {

namespace platform {

// CREATE_NEW fails on any existing name, a link or junction included, and
// so never opens what a link leads to.
int create_exclusively(const std::string& path)
{
    return open_descriptor(path, GENERIC_WRITE, CREATE_NEW, _O_WRONLY);
}

int make_one_directory(const std::string& path)
{
    const std::optional<std::wstring> wide = wide_path(path);
    if (!wide)
        return fail_with_system_error(ERROR_NO_UNICODE_TRANSLATION);
    return ::CreateDirectoryW(wide->c_str(), nullptr) ? 0 : fail_with_system_error(::GetLastError());
}

bool is_directory(const std::string& path)
{
    const std::optional<std::wstring> wide = wide_path(path);
    if (!wide)
        return false;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned long process_id() { return ::GetCurrentProcessId(); }

std::size_t name_start(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

std::string error_text(int error_number) { return zelk::error_text(error_number); }

}  // namespace platform

bool replace_file(const std::string& from, const std::string& to, fs_failure& failure)
{
    failure.already_exists = false;
    const std::optional<std::wstring> wide_from = wide_path(from);
    const std::optional<std::wstring> wide_to = wide_path(to);
    if (!wide_from || !wide_to) {
        failure.reason = system_error_text(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    // The C runtime's rename refuses an existing target on Windows.  This
    // replaces the name `to` itself, never what a link there leads to.
    if (::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    failure.reason = system_error_text(::GetLastError());
    return false;
}

void remove_file(const std::string& path)
{
    if (const std::optional<std::wstring> wide = wide_path(path))
        ::DeleteFileW(wide->c_str());
}

// Text mode would turn every "\n" of an entry's bytes into "\r\n".
void set_binary_standard_output() { ::_setmode(::_fileno(stdout), _O_BINARY); }

}  // namespace zelk
