// SPDX-License-Identifier: Zlib
#include "tools/names/extraction_names.hpp"

namespace zelk::platform {

// Refuses no name or directory, and reaches a file by plain joining, exact_path through
// shown_prefix.
std::optional<std::string_view> name_refusal(std::string_view) { return std::nullopt; }

bool backslash_separates() { return false; }

std::optional<std::string_view> directory_refusal(std::string_view) { return std::nullopt; }

std::string exact_path(std::string_view directory, std::string_view name)
{
    // For an empty directory shown_prefix gives "/", which would turn "a" into "/a", a file in the
    // root.
    return directory.empty() ? std::string(name) : shown_prefix(directory) + std::string(name);
}

std::string shown_prefix(std::string_view directory)
{
    return directory.ends_with('/') ? std::string(directory) : std::string(directory) + "/";
}

}  // namespace zelk::platform
