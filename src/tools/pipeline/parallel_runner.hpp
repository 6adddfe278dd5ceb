// SPDX-License-Identifier: Zlib
// How a caller lets the platform spread independent looks at many files over
// threads, without the platform starting any itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace zelk {

// Runs `lane` on the calling thread and, at the same time, on each of a few
// other threads, and returns once every one of them has returned.  The lanes
// share their work through what `lane` reaches.  Every lane that starts runs
// at once, so a lane may wait for work that another, already running, is
// still to hand out.
using parallel_runner = std::function<void(const std::function<void()>& lane)>;

// Runs `lane` through `runner`, or once on this thread when there is none.
inline void run_lanes(const parallel_runner& runner, const std::function<void()>& lane)
{
    if (runner)
        runner(lane);
    else
        lane();
}

// Runs `work(i)` for every i below `count` and returns when all are done:
// spread over the lanes of `runner` in runs of indices taken in turn, or on
// this thread alone for a short range.  `work` must not throw.
inline void run_spread(const parallel_runner& runner, std::size_t count, const std::function<void(std::size_t)>& work)
{
    // A run takes a few microseconds of work per index: long enough that the
    // threads seldom meet at the counter, short enough to share the end.
    constexpr std::size_t run = 32;
    constexpr std::size_t fewest_runs_for_threads = 8;
    if (!runner || count < fewest_runs_for_threads * run) {
        for (std::size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<std::size_t> next = 0;
    runner([&] {
        for (std::size_t first; (first = next.fetch_add(run)) < count;)
            for (std::size_t index = first; index < std::min(first + run, count); ++index)
                work(index);
    });
}

}  // namespace zelk
