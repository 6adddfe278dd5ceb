// SPDX-License-Identifier: Zlib
// What must hold of an extraction as a whole before its first file is made,
// beyond what each name must be (extraction_names.hpp): no two entries reach
// one file, no entry reaches a file that has another name, and none replaces
// the archive being read.  Each of these would otherwise show only midway,
// or not at all: a file overwritten by the next entry, a file that the
// archive does not hold replaced by one of its entries.
#pragma once

#include "util/file_identity.hpp"
#include "tools/files/file_system.hpp"
#include "tools/pipeline/parallel_runner.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelk {

enum class conflict_kind {
    // The file system takes `entry` and the entry `other` for one name, as
    // Windows takes Ω.txt and ω.txt.
    same_name_here,
    // `entry` answers to the file `other` in the directory, under a name
    // that is not its own (an 8.3 alias).
    another_file_s_alias,
    // `entry` is the name of the archive being read, in the directory.
    archive_being_read,
};

struct extraction_conflict {
    conflict_kind kind;
    std::string entry;
    std::string other;
};

// The first two of the entries `names` that the file system takes for one
// name (same_name_here), which needs nothing of the disk; nothing when there
// are none.  Names that are equal byte for byte are one entry repeated, which
// is not a conflict of this kind.
std::optional<extraction_conflict> find_name_conflict(const std::vector<std::string>& names);

// The first of the entries `names` that would reach, in `directory`, a file
// of another name or the archive being read, whose file is `archive`;
// nothing when there is none.  `examine`, when given, spreads the looks at
// the names.
std::optional<extraction_conflict> find_file_conflict(const target_directory& directory,
                                                      const std::vector<std::string>& names,
                                                      const std::optional<file_identity>& archive,
                                                      const parallel_runner& examine = {});

}  // namespace zelk
