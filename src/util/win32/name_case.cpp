// SPDX-License-Identifier: Zlib
#include "util/name_case.hpp"
#include "util/win32/wide_names.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>

namespace zelk::platform {

// The system's table of capitals maps one UTF-16 unit to one, as the file
// system's does, so the name keeps its length and every '?' of a pattern
// still stands for one character.  Bytes that are not UTF-8 name no Windows
// file and are left as they are.
std::string in_file_system_case(std::string_view name)
{
    const std::optional<std::wstring> wide = wide_of(name);
    if (!wide || wide->empty() || wide->size() > INT_MAX)
        return std::string(name);
    std::wstring capitals(wide->size(), L'\0');
    const int length = ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide->data(), static_cast<int>(wide->size()),
                                      capitals.data(), static_cast<int>(capitals.size()));
    if (length <= 0)
        return std::string(name);
    capitals.resize(static_cast<std::size_t>(length));
    return utf8_of(capitals).value_or(std::string(name));
}

}  // namespace zelk::platform
