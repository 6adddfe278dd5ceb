// SPDX-License-Identifier: Zlib
#include "util/win32/file_information.hpp"
#include "util/win32/wide_names.hpp"

#include <winternl.h>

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

// A part of what GetFileInformationByHandle gives, without the look at the
// volume that it makes each time.  The file's index is in no call of
// kernel32's, so it is asked of ntdll, which every process has loaded.
bool query_file(HANDLE file, void* into, ULONG length, FILE_INFORMATION_CLASS part)
{
    using query_function = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
    static const query_function query = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll == nullptr ? nullptr
                                : reinterpret_cast<query_function>(
                                      reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationFile")));
    }();
    IO_STATUS_BLOCK status{};
    return query != nullptr && query(file, &status, into, length, part) >= 0;
}

// The volume of the directory `directory` (which ends with a separator),
// kept for the next file in it: one directory's files come one after the
// other.
std::optional<std::uint64_t> volume_of_directory(const std::wstring& directory)
{
    // The system's own lock: a program that links the library statically
    // then needs no threads' runtime beside it.
    static SRWLOCK guard = SRWLOCK_INIT;
    static std::wstring last_directory;
    static std::uint64_t last_volume = 0;
    ::AcquireSRWLockExclusive(&guard);
    struct releasing {
        ~releasing() { ::ReleaseSRWLockExclusive(&guard); }
    } held;
    if (!last_directory.empty() && directory == last_directory)
        return last_volume;
    const HANDLE opened = ::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = by_handle_information(opened);
    if (opened != INVALID_HANDLE_VALUE)
        ::CloseHandle(opened);
    if (!information)
        return std::nullopt;
    last_directory = directory;
    last_volume = information->dwVolumeSerialNumber;
    return last_volume;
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

namespace {

std::optional<file_state> state_of(const FILE_BASIC_INFO& times, const FILE_STANDARD_INFO& sizes)
{
    // In units of 100 ns, which is as fine as the system keeps them.
    return file_state{static_cast<std::uint64_t>(sizes.EndOfFile.QuadPart), times.LastWriteTime.QuadPart * 100,
                      times.ChangeTime.QuadPart * 100};
}

}  // namespace

// Two calls that wine answers from the file's own descriptor: the one call
// that gives all of it (FileNetworkOpenInformation) measured 70 times as
// long there.
std::optional<file_state> state_of_handle(HANDLE file)
{
    FILE_BASIC_INFO times{};
    FILE_STANDARD_INFO sizes{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &sizes, sizeof sizes))
        return std::nullopt;
    return state_of(times, sizes);
}

entry_look look_at_entry(HANDLE file, const std::wstring& path)
{
    entry_look look;
    FILE_BASIC_INFO times{};
    FILE_STANDARD_INFO sizes{};
    FILE_INTERNAL_INFORMATION internal{};
    if (file == INVALID_HANDLE_VALUE || ::GetFileType(file) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
        !::GetFileInformationByHandleEx(file, FileStandardInfo, &sizes, sizeof sizes)) {
        look.information = information_of_handle(file);
        look.state = state_of_handle(file);
        return look;
    }
    if (times.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        look.is_link = true;
        return look;
    }
    look.state = state_of(times, sizes);
    // The entry itself was opened, so it lies in the directory that the
    // path names, and on its volume.
    const std::size_t name_at = path.find_last_of(L"\\/");
    const std::optional<std::uint64_t> volume =
        name_at != std::wstring::npos && query_file(file, &internal, sizeof internal, FileInternalInformation)
            ? volume_of_directory(path.substr(0, name_at + 1))
            : std::nullopt;
    if (!volume) {
        look.information = information_of_handle(file);
        return look;
    }
    look.information = file_information{{*volume, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart)},
                                        static_cast<std::uint64_t>(sizes.EndOfFile.QuadPart), times.FileAttributes};
    return look;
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
