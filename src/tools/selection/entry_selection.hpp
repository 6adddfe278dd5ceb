// SPDX-License-Identifier: Zlib
// Which entries of an archive unzelk works on: every one, or those that the
// names and patterns on its command line choose.
#pragma once

#include "zelk/archive_reader.hpp"
#include "zelk/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// A name with '*' or '?' is a pattern.
bool is_pattern(std::string_view name);

// Every entry when `names` is empty; else the entries named, in the order
// named, a pattern's matches in directory order.  A name finds the entry
// that a lookup finds (letter case ignored, cut to the name field); a
// pattern matches stored names without regard to letter case, as zelk's
// search on this platform does: ASCII's, and on Windows the file system's.  With `once`,
// an entry chosen twice is taken once.  A name or pattern that finds nothing
// is a not_found fault whose name is the one typed and whose `what` says
// which it was ("no entry", "no entry matches").
// Entries whose stored names one of `excluded` matches (as a pattern
// matches) are left out, however they were chosen.
result<std::vector<const dir_entry*>> select_entries(const archive_reader& reader,
                                                     const std::vector<std::string>& names,
                                                     const std::vector<std::string>& excluded, bool once);

}  // namespace zelk
