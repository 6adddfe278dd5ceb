// SPDX-License-Identifier: Zlib
#include "cli/common/signals.hpp"

#include "tools/files/file_system.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zelk {

namespace {

// Windows calls this on a thread of its own, while the run goes on.  FALSE
// passes the event on to the system's own handler, which ends the process.
BOOL WINAPI remove_temporary_and_end(DWORD)
{
    remove_guarded_temporary();
    return FALSE;
}

}  // namespace

// A console started with Ctrl-C ignored calls no handler for it, so the
// setting the program was started with holds.
void remove_temporary_when_ended() { ::SetConsoleCtrlHandler(remove_temporary_and_end, TRUE); }

void report_writes_past_the_size_limit() {}

}  // namespace zelk
