// SPDX-License-Identifier: Zlib
// The file an archive replaces, released where the user does not wait.
// Renaming over the last name of a large file frees its blocks and its
// cached pages in the rename itself, which costs about as much as writing
// the new archive did.  A descriptor held across the rename puts that off
// to its close, and a child process that outlives zelk closes it.
#pragma once

#include "util/file_identity.hpp"

#include <cstdint>
#include <string>

namespace zelk {

class old_file_release {
public:
    // Holds the file at `path` open when it is still `identity` and large
    // enough for its release to matter; else holds nothing.
    old_file_release(const std::string& path, const file_identity& identity, std::uint64_t size);
    old_file_release(const old_file_release&) = delete;
    old_file_release& operator=(const old_file_release&) = delete;
    // Without let_go, closes the file at once: nothing was replaced.
    ~old_file_release();

    // Once the file has lost its name: its release goes to a detached
    // child, which holds none of the program's other files or streams.
    void let_go();

    // Smaller files cost less to release than a process costs to start.
    static constexpr std::uint64_t smallest_worth_it = 4 * 1024 * 1024;

private:
    int held = -1;
};

}  // namespace zelk
