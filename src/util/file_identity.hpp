// SPDX-License-Identifier: Zlib
#pragma once

#include <compare>
#include <cstdint>

namespace zelk {

// What tells two names of one file apart from two files: device and inode on
// POSIX, volume serial number and file index on Windows.
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend auto operator<=>(const file_identity&, const file_identity&) = default;
};

}  // namespace zelk
