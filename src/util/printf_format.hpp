// SPDX-License-Identifier: Zlib
#pragma once

#include <cstdio>

// The format archetype for checking printf-style functions.  MinGW declares
// its printf with the archetype of the runtime that really prints (the GNU
// one under __USE_MINGW_ANSI_STDIO); ours print through that printf, so they
// are checked the same way.
#ifdef __MINGW_PRINTF_FORMAT
#define ZELK_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ZELK_PRINTF_FORMAT printf
#endif
