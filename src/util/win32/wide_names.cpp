// SPDX-License-Identifier: Zlib
#include "util/win32/wide_names.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zelk {

// Converts names between UTF-8 and UTF-16, builds absolute paths for the wide calls, and turns
// system error codes into errno values and text. The path functions start from wide_of and pass on
// its empty result when a name does not convert. The failure functions leave a code and its errno
// value in per-thread state, which error_text reads later. A failure must therefore be recorded on
// the same thread, before its text is asked for.
std::optional<std::wstring> wide_of(std::string_view utf8)
{
    // The conversion call reports a length of zero as an error, so an empty name is answered
    // before it.
    if (utf8.empty())
        return std::wstring();
    if (utf8.size() > INT_MAX)
        return std::nullopt;
    const int length = static_cast<int>(utf8.size());
    // The first call only counts the units. With an explicit length no terminator is counted, so
    // four bytes that spell one character beyond U+FFFF give 2.
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

std::optional<std::string> utf8_of(std::wstring_view wide)
{
    if (wide.empty())
        return std::string();
    // One UTF-16 unit takes at most three UTF-8 bytes, so within this bound the byte count still
    // fits an int.
    if (wide.size() > INT_MAX / 3)
        return std::nullopt;
    const int length = static_cast<int>(wide.size());
    const int needed =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, utf8.data(), needed, nullptr,
                              nullptr) != needed)
        return std::nullopt;
    return utf8;
}

std::optional<std::wstring> wide_path(std::string_view path)
{
    std::optional<std::wstring> wide = wide_of(path);
    if (!wide || wide->empty() || wide->starts_with(L"\\\\?\\"))
        return wide;
    // The limit counts the terminating zero; a directory's own limit is 12
    // less, to leave room for an 8.3 name inside it.  A relative path counts
    // with the current directory before it.
    constexpr std::size_t classic_limit = MAX_PATH - 12;
    const DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    // The size asked for includes the terminating zero: a full path of 246 characters needs 247
    // and stays as typed, while one of 247 needs 248 and gets the prefix.
    if (needed == 0 || needed < classic_limit)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
    // On success the count leaves out the terminator and is below the buffer's size. A larger one
    // means the path grew between the calls, as when the current directory changed.
    if (written == 0 || written >= needed)
        return std::nullopt;
    full.resize(written);
    // A device's path ("\\.\pipe\...") has no limit to lift.
    if (full.starts_with(L"\\\\.\\"))
        return wide;
    // "\\server\share\..." becomes "\\?\UNC\server\share\...".
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::optional<std::wstring> exact_directory(std::string_view directory)
{
    const std::optional<std::wstring> wide = wide_of(directory.empty() ? std::string_view(".") : directory);
    if (!wide)
        return std::nullopt;
    std::wstring full = *wide;
    // A path that already has the prefix skips normalisation, so its dots and trailing spaces stay
    // literal.
    if (!wide->starts_with(L"\\\\?\\")) {
        const DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
        if (needed == 0)
            return std::nullopt;
        full.assign(needed, L'\0');
        const DWORD written = ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
        if (written == 0 || written >= needed)
            return std::nullopt;
        full.resize(written);
        // The full path is normalised already, so the device namespace's
        // "\\.\" may become "\\?\", which normalises nothing more.
        if (full.starts_with(L"\\\\.\\"))
            full = L"\\\\?\\" + full.substr(4);
        else if (full.starts_with(L"\\\\"))
            full = L"\\\\?\\UNC\\" + full.substr(2);
        else
            full = L"\\\\?\\" + full;
    }
    // A root such as "C:\" ends with the separator already. The string is never empty here, since
    // an empty directory was read as ".".
    if (full.back() != L'\\')
        full += L'\\';
    return full;
}

std::optional<std::wstring> exact_path_in(std::string_view directory, std::string_view name)
{
    std::optional<std::wstring> path = exact_directory(directory);
    const std::optional<std::wstring> wide_name = wide_of(name);
    if (!path || !wide_name)
        return std::nullopt;
    // The name is joined only after the directory was normalised, so "a." in "C:\d" gives
    // "\\?\C:\d\a." with its dot kept.
    return *path + *wide_name;
}

std::string system_error_text(unsigned long code)
{
    wchar_t* message = nullptr;
    // The system allocates the buffer, which LocalFree must release after the text has been copied
    // out. Inserts are ignored because no arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::optional<std::string> text = length > 0 ? utf8_of(std::wstring_view(message, length)) : std::nullopt;
    ::LocalFree(message);
    if (!text)
        return "system error " + std::to_string(code);
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ' ||
                              text->back() == '.'))
        text->pop_back();
    return *text;
}

}  // namespace zelk

namespace zelk {

namespace {

// Zero means that no system code is remembered.
thread_local unsigned long last_code = 0;
thread_local int last_error_number = 0;

// Several codes share one errno value, so the number alone cannot bring back the system's words: a
// sharing violation and a refused access both give EACCES.
int error_number_of(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NO_UNICODE_TRANSLATION:
        return EILSEQ;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    default:
        return EIO;
    }
}

}  // namespace

// The constant -1 lets a caller that returns a descriptor or status return this call directly.
int fail_with_system_error(unsigned long code)
{
    last_code = code;
    last_error_number = error_number_of(code);
    errno = last_error_number;
    return -1;
}

int fail_in_posix_words(unsigned long code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_ACCESS_DENIED:
        // Forgetting the older code matters when its errno value is the same: after a sharing
        // violation, a refused access would otherwise be described as the sharing violation.
        last_code = 0;
        errno = error_number_of(code);
        return -1;
    default:
        return fail_with_system_error(code);
    }
}

std::string error_text(int error_number)
{
    // The number must match too, so after a full disk set ENOSPC, asking about ENOENT still gets
    // the C runtime's words.
    if (last_code != 0 && error_number == last_error_number)
        return system_error_text(last_code);
    return std::strerror(error_number);
}

}  // namespace zelk
