// SPDX-License-Identifier: Zlib
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk_test {

// A fresh directory for one test case; removed afterwards unless the case
// failed, so that a failure can be looked at.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root / relative; }

    // Writes `bytes` to `relative`, creating the directories on the way.
    void write(const std::filesystem::path& relative, std::string_view bytes) const;
    std::string read(const std::filesystem::path& relative) const;

private:
    std::filesystem::path root;
};

std::string read_file(const std::filesystem::path& path);

// Whether every user can reach what is in `directory`: it and each directory
// above it are searchable by others.
bool reachable_by_anyone(const std::filesystem::path& directory);
// Where the cases' directories are made: the system's temporary directory,
// or /tmp where not every user can reach that one (a TMPDIR of mode 0700),
// since some cases run programs as another user.
std::filesystem::path shared_temporary_directory();
// Reproducible bytes that differ from file to file, for round trips.
std::string patterned_bytes(std::size_t length, unsigned seed);

}  // namespace zelk_test
