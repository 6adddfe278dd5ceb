// SPDX-License-Identifier: Zlib
// What every Windows program of the project sets up before main runs.  In
// the program's own objects, so that the runtime's start-up takes it
// whatever order the linker searches the libraries in.
#include "util/file_status.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// MinGW's start-up expands wildcards in the command line when this is set.
// The patterns must reach the directory search whole, as typed, so that the
// search alone decides what they select.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The programs hold every name as UTF-8: the manifest makes UTF-8 the code
// page of the command line and of every narrow call.  A Windows that ignores
// that setting (before Windows 10 version 1903) would hand over names in
// another code page, and the programs would pack or make the wrong files.
void require_utf8_code_page()
{
    if (::GetACP() == CP_UTF8)
        return;
    std::fputs("this program needs Windows 10 version 1903 or later (UTF-8 as the process code page)\n", stderr);
    std::exit(1);
}

UINT console_output_code_page = 0;

void restore_console_output_code_page() { ::SetConsoleOutputCP(console_output_code_page); }

// Ctrl-C, Ctrl-Break and the console closing end the process from the
// handler's thread through ExitProcess, which runs no atexit function.
// FALSE passes the event on, in the end to the system's own handler, which
// ends the process.  Registered first, this handler is called last.
BOOL WINAPI restore_console_output_code_page_and_end(DWORD)
{
    restore_console_output_code_page();
    return FALSE;
}

// A console shows the bytes it is given in its output code page, so names go
// to it as UTF-8 only once that is the page; the console's own page comes
// back however the run ends, as the console is shared with the shell (the
// handler is in place before the page changes, so that no Ctrl-C can come
// between).  The runtime would still hand a console a character at a time,
// which cuts a UTF-8 sequence apart, or in text mode read the bytes in
// another code page: so a console stream is binary (the console starts a
// new line at "\n" all the same) and buffered.  Pipes and files get the
// bytes as they are, in text mode.
void use_utf8_on_the_console()
{
    bool any_console = false;
    for (std::FILE* stream : {stdout, stderr}) {
        if (!zelk::is_terminal_descriptor(::_fileno(stream)))
            continue;
        any_console = true;
        ::_setmode(::_fileno(stream), _O_BINARY);
        std::setvbuf(stream, nullptr, _IOFBF, 4096);
    }
    if (!any_console)
        return;
    console_output_code_page = ::GetConsoleOutputCP();
    if (console_output_code_page == CP_UTF8 || console_output_code_page == 0)
        return;
    ::SetConsoleCtrlHandler(restore_console_output_code_page_and_end, TRUE);
    if (::SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console_output_code_page);
}

[[maybe_unused]] const bool started = [] {
    require_utf8_code_page();
    use_utf8_on_the_console();
    return true;
}();

}  // namespace
