// SPDX-License-Identifier: Zlib
// Work spread over a few helper threads, with the calling thread working too.
#pragma once

#include "tools/pipeline/processors.hpp"
#include "tools/pipeline/parallel_runner.hpp"

#include <functional>
#include <thread>
#include <vector>

namespace zelk {

// Runs `lane` on `helpers` threads and on the calling thread at once, and
// returns when all are done; on fewer threads where no more could start.
// `lane` must not throw.
inline void run_on_helpers(unsigned helpers, const std::function<void()>& lane)
{
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i)
            threads.emplace_back([&] {
                leave_ending_signals_to_the_main_thread();
                lane();
            });
    } catch (...) {
        // Those started share the work, or the calling thread does it all.
    }
    lane();
    for (std::thread& thread : threads)
        thread.join();
}

// Looks at many files, spread over `helpers` helper threads.
inline parallel_runner spread_over_helpers(unsigned helpers)
{
    if (helpers == 0)
        return {};
    return [helpers](const std::function<void()>& lane) { run_on_helpers(helpers, lane); };
}

// Looks at many files, spread over as many helpers as the processors (or
// the tests) allow.
inline parallel_runner spread_over_helpers()
{
    return spread_over_helpers(helper_threads(processors_for_threads(), forced_thread_count()));
}

}  // namespace zelk
