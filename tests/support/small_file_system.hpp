// SPDX-License-Identifier: Zlib
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zelk_test {

// A tmpfs of a given size, mounted over an empty directory for one test
// case and detached at its end, for runs that meet a full file system.
class small_file_system {
public:
    // Mounting takes root's rights; `why_not` says why it failed.  `more`
    // are further tmpfs options ("nr_inodes=8").
    small_file_system(std::filesystem::path point, std::uint64_t size, const std::string& more = {});
    ~small_file_system();
    small_file_system(const small_file_system&) = delete;
    small_file_system& operator=(const small_file_system&) = delete;

    bool mounted() const { return is_mounted; }
    const std::string& why_not() const { return failure; }
    // What an unprivileged writer may still take.
    std::uint64_t free_bytes() const;

private:
    std::filesystem::path point;
    bool is_mounted = false;
    std::string failure;
};

}  // namespace zelk_test
