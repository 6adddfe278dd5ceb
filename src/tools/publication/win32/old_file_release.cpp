// SPDX-License-Identifier: Zlib
#include "tools/publication/old_file_release.hpp"

namespace zelk {

// Windows renames nothing over a file that is open, so nothing is held.
old_file_release::old_file_release(const std::string&, const file_identity&, std::uint64_t) {}

old_file_release::~old_file_release() = default;

void old_file_release::let_go() {}

}  // namespace zelk
