/*
 * Formats straight to stdout, then leaves through std::exit, which flushes it but skips
 * destructors of live locals.
 */
#include "fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zelk {

void fatal(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::exit(1);
}

}  // namespace zelk
