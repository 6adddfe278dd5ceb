// Independent work over a range of indices, spread over a few threads that
// take runs of them in turn, with the calling thread working too.
#pragma once

#include "cli/processors.hpp"
#include "platform/parallel_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace zelk {

// Runs `work(i)` for every i below `count` and returns once all are done;
// on the calling thread alone for a short range or with no `helpers`, or
// where no thread could be started.  `work` must not throw.
inline void parallel_for(std::size_t count, unsigned helpers, const std::function<void(std::size_t)>& work)
{
    // A run takes a few microseconds of work per index: long enough that the
    // threads seldom meet at the counter, short enough to share the end.
    constexpr std::size_t run = 32;
    constexpr std::size_t fewest_runs_for_threads = 8;
    std::atomic<std::size_t> next = 0;
    const auto serve = [&] {
        for (std::size_t first; (first = next.fetch_add(run)) < count;)
            for (std::size_t index = first; index < std::min(first + run, count); ++index)
                work(index);
    };
    std::vector<std::thread> threads;
    if (count >= fewest_runs_for_threads * run) {
        try {
            threads.reserve(helpers);
            for (unsigned i = 0; i < helpers; ++i)
                threads.emplace_back([&] {
                    leave_ending_signals_to_the_main_thread();
                    serve();
                });
        } catch (...) {
            // Those started share the work, or the calling thread does it all.
        }
    }
    serve();
    for (std::thread& thread : threads)
        thread.join();
}

// Looks at many files, spread over as many helpers as the processors (or
// the tests) allow.
inline parallel_runner spread_over_helpers()
{
    const unsigned helpers = helper_threads(processors_for_threads(), forced_thread_count());
    return [helpers](std::size_t count, const std::function<void(std::size_t)>& work) {
        parallel_for(count, helpers, work);
    };
}

}  // namespace zelk
