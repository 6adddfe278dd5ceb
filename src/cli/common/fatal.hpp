#pragma once

#include "util/printf_format.hpp"

namespace zelk {

// Prints the message exactly as formatted on standard output, the one channel
// the packer talks to its user on, and ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

// The same on standard error, for a program whose standard output carries
// its product and must stay clean.
[[noreturn]] void fatal_on_stderr(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

// Runs before a fatal message is printed, to take a status line off the
// terminal; nothing when null.
void before_fatal_messages(void (*clear)());

}  // namespace zelk
