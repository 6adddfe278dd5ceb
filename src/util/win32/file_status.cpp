// SPDX-License-Identifier: Zlib
#include "util/file_status.hpp"

#include "util/win32/file_information.hpp"
#include "util/win32/open_descriptor.hpp"
#include "util/win32/wide_names.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace zelk {

path_status status_of(const std::string& path)
{
    path_status seen;
    const std::optional<file_information> information = information_of_path(path);
    if (!information) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            fail_with_system_error(code);
            seen.error = errno;
        }
        return seen;
    }
    seen.exists = true;
    seen.not_regular = what_it_is(*information);
    seen.regular = seen.not_regular.empty();
    seen.identity = information->identity;
    seen.size = information->size;
    // Windows's one permission of a file's own, as the mode's bits: without
    // a write bit when read-only.
    seen.permissions = (information->attributes & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
    return seen;
}

std::optional<file_identity> identity_of_standard_stream(int descriptor)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK)
        return std::nullopt;
    return identity_of_handle(handle);
}

// Links to files are rare on Windows, and renaming over one replaces the link.
// The path is read once as Windows reads a typed path, made absolute: the
// archive is then made and published by the exact name of the file that the
// checks of `path` saw ("out." is "out"), and a device ("nul") names no
// directory, so that the archive is written to it in place.
std::string final_target(const std::string& path)
{
    const std::optional<std::wstring> wide = wide_path(path);
    if (!wide)
        return path;
    std::wstring full(32768, L'\0');
    const DWORD length = ::GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    return utf8_of(full).value_or(path);
}

// The last part is kept exactly, as the files listed are opened: "a." and
// "a" are two places, even where an ordinary path takes one for the other.
std::optional<std::string> location_of(const std::string& path)
{
    std::size_t name_at = path.find_last_of("\\/");
    if (name_at != std::string::npos)
        ++name_at;
    else if (path.size() >= 2 && path[1] == ':')
        name_at = 2;
    else
        name_at = 0;
    const std::string_view whole = path;
    const std::optional<std::wstring> exact = name_at < path.size()
                                                  ? exact_path_in(whole.substr(0, name_at), whole.substr(name_at))
                                                  : exact_directory(path);
    return exact ? utf8_of(*exact) : std::nullopt;
}

// A new file on Windows takes its directory's access rules; of the
// permission bits only the want of any write bit means something, the
// read-only attribute.  An open handle writes on whatever the attribute.
bool set_permissions(output_file& file, unsigned permissions)
{
    if ((permissions & 0222u) != 0)
        return true;
    return change_attributes(reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle())), FILE_ATTRIBUTE_READONLY, 0);
}

std::optional<file_owner> give_owner(output_file&, const file_owner&) { return std::nullopt; }

std::optional<scratch_file> create_scratch_file()
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, directory) == 0 || ::GetTempFileNameW(directory, L"zlk", 0, name) == 0)
        return std::nullopt;
    const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(file);
        return std::nullopt;
    }
    const int reading = ::_dup(descriptor);
    if (reading < 0) {
        ::_close(descriptor);
        return std::nullopt;
    }
    return scratch_file{output_file(descriptor), input_file::over_descriptor(reading)};
}

std::string_view directory_separators() { return "\\/:"; }

std::optional<standard_input> take_standard_input()
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(0));
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const int descriptor = ::_dup(0);
    if (descriptor < 0)
        return std::nullopt;
    // Text mode would turn "\r\n" of the archive's bytes into "\n".
    ::_setmode(descriptor, _O_BINARY);
    return standard_input{input_file::over_descriptor(descriptor), ::GetFileType(handle) == FILE_TYPE_DISK};
}

// The C runtime takes every character device for a terminal, the null
// device among them, so that "> NUL" would be refused as a terminal and get
// the status line.  Only a console has a console mode.
bool is_terminal_descriptor(int descriptor)
{
    DWORD mode = 0;
    return ::GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), &mode) != 0;
}

}  // namespace zelk
