#pragma once

#include <string_view>

namespace zelk {

// Wildcard matching of one name: '*' matches any run of bytes, the empty one
// too, '?' exactly one byte, and every other byte itself, case-sensitively.
// A pattern ending in ".*" also matches what the part before ".*" matches on
// its own, so that "*.*" selects every name, with or without a dot.
bool name_matches(std::string_view pattern, std::string_view name);

// The same with the letters 'A' to 'Z' and 'a' to 'z' compared without case,
// as on file systems that ignore it.  Other bytes, those of UTF-8 sequences
// included, still match only themselves.
bool name_matches_nocase(std::string_view pattern, std::string_view name);

}  // namespace zelk
