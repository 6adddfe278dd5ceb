// SPDX-License-Identifier: Zlib
// One status line on a terminal for a long run: bytes done of the total,
// percent, rate and time left.  It shows only where standard error is a
// terminal, only once the run has lasted about a second, is rewritten at most
// ten times a second, and is wiped before any other line is printed and at
// the end, so that nothing of it reaches a pipe or a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zelk {

class progress_meter {
public:
    // `enabled` is the program's choice (not with -q); the terminal decides
    // the rest.
    progress_meter(std::uint64_t total_bytes, bool enabled);
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;
    ~progress_meter();

    void advance(std::uint64_t bytes);
    // Takes the line away before another line is printed on the terminal.
    void wipe();

private:
    void show(std::chrono::steady_clock::time_point now);

    std::uint64_t total;
    std::uint64_t done = 0;
    bool active;
    bool showing = false;
    std::size_t shown_width = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point last_shown;
};

// The line itself, for a total, what is done and the seconds it took:
// "12.0 MiB of 48.0 MiB, 25%, 6.0 MiB/s, 6 s left".
std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds);

}  // namespace zelk
