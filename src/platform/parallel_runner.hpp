// How a caller lets the platform spread independent looks at many files over
// threads, without the platform starting any itself.
#pragma once

#include <cstddef>
#include <functional>

namespace zelk {

// Runs `work(i)` for every i below `count`, perhaps on several threads at
// once, and returns when all are done.
using parallel_runner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

// Runs `work` through `runner`, or in turn on this thread when there is none.
inline void run_spread(const parallel_runner& runner, std::size_t count, const std::function<void(std::size_t)>& work)
{
    if (runner) {
        runner(count, work);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        work(i);
}

}  // namespace zelk
