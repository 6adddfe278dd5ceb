// SPDX-License-Identifier: Zlib
// Prints the 8.3 alias that the file system gave the file at the path in the
// first argument, as UTF-8, for the tests that need a file's alias: wine's
// are hashed, so no test can guess one.  Exits with 1 when it has none.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <shellapi.h>

int main()
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2)
        return 2;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(arguments[1], &found);
    if (search == INVALID_HANDLE_VALUE)
        return 1;
    ::FindClose(search);
    if (found.cAlternateFileName[0] == L'\0')
        return 1;
    char alias[64];
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, found.cAlternateFileName, -1, alias, sizeof alias, nullptr, nullptr);
    if (length <= 0)
        return 1;
    std::fputs(alias, stdout);
    return 0;
}
