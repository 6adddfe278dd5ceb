// Text for faults, warnings and listings.
#pragma once

#include "core/printf_format.hpp"

#include <string>
#include <string_view>

namespace zelk {

// printf into a string; a message longer than a line is cut.
std::string text(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

// A name for messages and listings, with control bytes and backslashes
// escaped, so that a crafted name cannot break the line or drive a terminal.
std::string printable_name(std::string_view name);

// The same, leaving the backslash alone where it separates directories in
// the paths being shown.
std::string printable_text(std::string_view name, bool escape_backslash);

}  // namespace zelk
