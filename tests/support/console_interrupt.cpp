// SPDX-License-Identifier: Zlib
// Presses Ctrl-C on a console shared with a program under test, as a user at
// a shell would, and tells what the program left on the console: the
// arguments are the program and its own arguments.  The console's output
// code page is set to 437 (a shell's own), the program is started with
// standard output and error on the console and standard input a pipe that
// is never written, so that it waits there; once it has made the code page
// UTF-8, Ctrl-C goes to every process on the console, and this one takes it
// and goes on.  Prints "<exit code>/<code page after>"; exits with 2 when
// the program could not be started or ended before it changed the code
// page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI go_on(DWORD event) { return event == CTRL_C_EVENT; }

// The command line after this program's own name, as it was given.
const wchar_t* rest_of_command_line()
{
    const wchar_t* at = ::GetCommandLineW();
    const bool quoted = *at == L'"';
    at += quoted;
    while (*at != L'\0' && (quoted ? *at != L'"' : *at != L' ' && *at != L'\t'))
        ++at;
    at += quoted && *at == L'"';
    while (*at == L' ' || *at == L'\t')
        ++at;
    return at;
}

}  // namespace

int main()
{
    ::SetConsoleCtrlHandler(go_on, TRUE);
    if (!::SetConsoleOutputCP(437))
        return 2;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (!::CreatePipe(&input_read, &input_write, &inherited, 0))
        return 2;
    ::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return 2;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input_read;
    start.hStdOutput = console;
    start.hStdError = console;
    std::wstring command = rest_of_command_line();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started))
        return 2;
    // No event tells of the change, so the code page is looked at between
    // waits for the program's end; a program that ended first never
    // changed it.  (One that waits at its read without changing it is
    // ended by the test's bound on the whole run.)
    while (::GetConsoleOutputCP() != CP_UTF8)
        if (::WaitForSingleObject(started.hProcess, 1) == WAIT_OBJECT_0)
            return 2;
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return 2;
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    std::printf("%lu/%u\n", static_cast<unsigned long>(code), ::GetConsoleOutputCP());
    return 0;
}
