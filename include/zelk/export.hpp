// SPDX-License-Identifier: Zlib
// The export marks of the C++ headers (see export.h), and the standard they
// are written in.  C programs include zelk/zelk.h, which needs neither.
#pragma once

#include "zelk/export.h"

#if defined(_MSVC_LANG)
#if _MSVC_LANG < 202002L
#error "zelk's C++ headers need C++20; C programs include <zelk/zelk.h>"
#endif
#elif __cplusplus < 202002L
#error "zelk's C++ headers need C++20 (-std=c++20, which pkg-config --variable=cxxflags zelk gives); C programs include <zelk/zelk.h>"
#endif
