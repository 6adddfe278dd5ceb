// SPDX-License-Identifier: Zlib
#include "util/win32/file_information.hpp"
#include "util/win32/wide_names.hpp"

namespace zelk {

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> by_handle_information(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &information))
        return std::nullopt;
    return information;
}

file_identity identity_in(const BY_HANDLE_FILE_INFORMATION& information)
{
    return {information.dwVolumeSerialNumber,
            std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

}  // namespace

std::optional<file_identity> identity_of_handle(HANDLE file)
{
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = by_handle_information(file);
    if (!information)
        return std::nullopt;
    return identity_in(*information);
}

std::optional<file_information> information_of_path(const std::string& path)
{
    const std::optional<std::wstring> wide = wide_path(path);
    if (!wide)
        return std::nullopt;
    // Backup semantics let a link that leads to a directory open too, so
    // that it is seen to be one.
    const HANDLE file = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<file_information> information = information_of_handle(file);
    ::CloseHandle(file);
    return information;
}

// A device or a pipe has no file information to give: the call fails with
// "invalid parameter", which would be all that a message could say of it.
std::optional<file_information> information_of_handle(HANDLE file)
{
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    if (const DWORD type = ::GetFileType(file); type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
            return std::nullopt;
        file_information device;
        device.type = type;
        return device;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = by_handle_information(file);
    if (!information)
        return std::nullopt;
    return file_information{identity_in(*information),
                            std::uint64_t{information->nFileSizeHigh} << 32 | information->nFileSizeLow,
                            information->dwFileAttributes};
}

bool change_attributes(HANDLE file, DWORD added, DWORD removed)
{
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    // Times of 0 are left as they are.
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    // FILE_ATTRIBUTE_NORMAL stands alone, for a file with no other; 0 would
    // change nothing.
    basic.FileAttributes = (basic.FileAttributes | added) & ~(removed | FILE_ATTRIBUTE_NORMAL);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

std::string what_it_is(const file_information& information)
{
    if (information.type == FILE_TYPE_CHAR)
        return "is a device";
    if (information.type == FILE_TYPE_PIPE)
        return "is a FIFO";
    if (information.type != FILE_TYPE_DISK)
        return "is not a regular file";
    if (information.attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "is a directory";
    return {};
}

}  // namespace zelk
