// SPDX-License-Identifier: Zlib
#pragma once

#include <string_view>

namespace zelk {

// Wildcard matching of one name: '*' matches any run of characters, the
// empty one too, '?' exactly one character, and every other character
// itself, case-sensitively.  A character is a UTF-8 sequence, or a single
// byte where none begins, so that '?' selects "Ω.txt" as it selects "o.txt"
// and a name that is not UTF-8 still matches.  A pattern ending in ".*" also
// matches what the part before ".*" matches on its own, so that "*.*"
// selects every name, with or without a dot.
bool name_matches(std::string_view pattern, std::string_view name);

// The same with the letters 'A' to 'Z' and 'a' to 'z' compared without case,
// as on file systems that ignore it.  Other characters still match only
// themselves; a platform that folds them too puts both sides in one case
// first (platform/name_case.hpp).
bool name_matches_nocase(std::string_view pattern, std::string_view name);

}  // namespace zelk
