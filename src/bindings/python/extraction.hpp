// SPDX-License-Identifier: Zlib
// Extraction for the Python module: the tools' own, by unzelk's rules,
// with its faults worded as the module's errors.  Called without the GIL;
// it touches no Python object.  One run at a time goes into the file layer,
// whichever thread calls.
#pragma once

#include "util/file_identity.hpp"
#include "zelk/archive_reader.hpp"

#include <optional>
#include <span>
#include <string>

namespace zelk::python {

struct extraction_failure {
    // A fault kind's name, or "invalid_name" for a name that extraction
    // refuses and "duplicate_name" for an entry whose name came out before.
    std::string kind;
    std::string message;
    int system_error = 0;
    // The file or directory that the system refused, as given to it.
    std::string path;
};

// Extracts `selected`, each entry once and in this order, into `directory`,
// made with its parents when missing.  A refused name stops the run before
// the directory is made; an entry whose name came out before is passed over
// and reported once the others are out.  `archive` is the archive's own
// file, where known, which no entry may replace.
std::optional<extraction_failure> extract_entries(const archive_reader& reader,
                                                  std::span<const dir_entry* const> selected,
                                                  const std::string& directory, bool overwrite,
                                                  const std::optional<file_identity>& archive);

}  // namespace zelk::python
