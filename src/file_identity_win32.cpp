/*
 * Asks an open handle for the file's identity; the path form opens a handle just long enough to
 * pass it to the handle form.
 */
#include "file_identity_win32.hpp"

namespace zelk {

std::optional<file_identity> identity_of_handle(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &information))
        return std::nullopt;
    // The index comes as two 32-bit halves: high 1 and low 2 give 0x100000002. Widening before the
    // shift keeps the high half.
    return file_identity{information.dwVolumeSerialNumber,
                         std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

std::optional<file_identity> identity_of_path(const std::string& path)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so one gives nothing.
    const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<file_identity> identity = identity_of_handle(file);
    ::CloseHandle(file);
    return identity;
}

}  // namespace zelk
