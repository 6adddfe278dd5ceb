// SPDX-License-Identifier: Zlib
// Text for faults, warnings and listings.
#pragma once

#include "util/printf_format.hpp"

#include <string>
#include <string_view>

namespace zelk {

// printf into a string; a message longer than a line is cut.
std::string text(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

// A name for messages and listings, with control characters (C0, DEL and
// C1, as bytes or in UTF-8), the bidirectional controls and marks, the
// characters that show nothing or break a line and backslashes escaped byte
// by byte as "\xNN", so that a crafted name can neither break the line,
// drive a terminal nor pass for another.  Other UTF-8 is left as
// it is, and so is a byte from 0xa0 up that starts no valid sequence.
std::string printable_name(std::string_view name);

// The same, leaving the backslash alone where it separates directories in
// the paths being shown.
std::string printable_text(std::string_view name, bool escape_backslash);

}  // namespace zelk
