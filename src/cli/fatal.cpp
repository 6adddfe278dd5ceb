/*
 * Prints a formatted message on standard output or standard error, then ends the process with
 * status 1. std::exit runs the atexit functions and flushes the streams, but destroys no caller's
 * local objects.
 */
#include "cli/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zelk {

namespace {

[[noreturn]] void print_and_exit(std::FILE* stream, const char* format, std::va_list arguments)
{
    std::vfprintf(stream, format, arguments);
    std::exit(1);
}

}  // namespace

void fatal(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    print_and_exit(stdout, format, arguments);
}

void fatal_on_stderr(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    print_and_exit(stderr, format, arguments);
}

}  // namespace zelk
