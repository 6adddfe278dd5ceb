// SPDX-License-Identifier: Zlib
#include "cli/common/fatal.hpp"

#include <cstdarg>
#include <cstdio>

namespace zelk {

void fatal_on_stderr(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    // Thrown after va_end, since nothing below a throw runs; status_of_run catches it and returns
    // 1.
    throw run_failed{};
}

}  // namespace zelk
