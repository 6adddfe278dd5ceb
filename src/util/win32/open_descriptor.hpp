// SPDX-License-Identifier: Zlib
// How the Windows file layer opens files, for the modules beside it.
#pragma once

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zelk {

// A C runtime descriptor, in binary mode, over the file `path` opened by its
// exact name with CreateFileW; -1 when it cannot be opened, with errno set
// through fail_with_system_error.  The handle is not inherited.
int open_descriptor(const std::string& path, DWORD access, DWORD disposition, int descriptor_flags);
// The same for a path already in the wide calls' form, opened with
// `open_flags` (FILE_FLAG_OPEN_REPARSE_POINT, say).
int open_descriptor(const std::wstring& path, DWORD access, DWORD disposition, int descriptor_flags,
                    DWORD open_flags = FILE_ATTRIBUTE_NORMAL);

}  // namespace zelk
