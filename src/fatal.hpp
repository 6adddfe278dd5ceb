#pragma once

#include <cstdio>

// MinGW declares its printf with the format archetype of the runtime that
// really prints (the GNU one under __USE_MINGW_ANSI_STDIO); `fatal` prints
// through that printf, so it is checked the same way.
#ifdef __MINGW_PRINTF_FORMAT
#define ZELK_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ZELK_PRINTF_FORMAT printf
#endif

namespace zelk {

// Prints the message exactly as formatted on standard output, the one channel
// the packer talks to its user on, and ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

}  // namespace zelk
