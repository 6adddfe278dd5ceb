// SPDX-License-Identifier: Zlib
// A write to a file caught midway and held there, in a process of its own,
// as a slow or stopped writer leaves it: the first page of an 8 KiB write at
// the file's start is in the file, and the second is in memory that the
// kernel is still waiting to give the writer (Linux's userfaultfd holds the
// fault).  The file stays open for writing until the holder is destroyed.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace zelk_test {

class held_write {
public:
    // Starts the write of 4096 'B's and 4096 more bytes, and waits (a minute
    // at most) until it is held.
    explicit held_write(const std::filesystem::path& file);
    held_write(const held_write&) = delete;
    held_write& operator=(const held_write&) = delete;
    // Ends the writer's process; the second page is never written.
    ~held_write();

    bool under_way() const { return held; }
    // Why the write could not be held, when it was not.
    const std::string& failure() const { return why; }

private:
    pid_t writer = -1;
    bool held = false;
    std::string why;
};

}  // namespace zelk_test
