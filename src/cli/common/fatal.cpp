#include "cli/common/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zelk {

namespace {

void (*clear_before_messages)() = nullptr;

[[noreturn]] void print_and_exit(std::FILE* stream, const char* format, std::va_list arguments)
    __attribute__((format(ZELK_PRINTF_FORMAT, 2, 0)));

void print_and_exit(std::FILE* stream, const char* format, std::va_list arguments)
{
    if (clear_before_messages != nullptr)
        clear_before_messages();
    std::vfprintf(stream, format, arguments);
    std::exit(1);
}

}  // namespace

void before_fatal_messages(void (*clear)()) { clear_before_messages = clear; }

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
