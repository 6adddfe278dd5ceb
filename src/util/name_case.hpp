// SPDX-License-Identifier: Zlib
// How this platform's file system compares the letter case of names, for
// matching patterns as it would and for telling which names it takes for one.
#pragma once

#include <string>
#include <string_view>

namespace zelk::platform {

// `name` in the one letter case in which the file system compares names:
// on Windows the system's capitals, beyond ASCII too (Ω for ω, É for é), one
// character for one; on POSIX, whose file systems keep letter case apart,
// the name as it is.  Two names the file system takes for one are equal
// here, and a pattern matched in this case without ASCII's case (see
// name_matches_nocase) selects what the file system's own search would.
std::string in_file_system_case(std::string_view name);

}  // namespace zelk::platform
