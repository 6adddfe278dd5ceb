// SPDX-License-Identifier: Zlib
// What ends a program's run once its failure has been told.
#pragma once

#include "util/printf_format.hpp"

namespace zelk {

// Thrown once the failure has been told.  It unwinds to main, which makes
// it status 1, and the destructors on the way remove what the run made and
// did not publish and join the threads it started: no run ends from deep
// inside.
struct run_failed {};

// Prints the message exactly as formatted on standard error, for a program
// whose standard output carries its product and must stay clean, and ends
// the run.
[[noreturn]] void fatal_on_stderr(const char* format, ...) __attribute__((format(ZELK_PRINTF_FORMAT, 1, 2)));

// `run()`'s status, or 1 when the run failed.
template <typename body>
int status_of_run(const body& run)
{
    try {
        return run();
    } catch (const run_failed&) {
        return 1;
    }
}

}  // namespace zelk
