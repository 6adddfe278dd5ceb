// SPDX-License-Identifier: Zlib
#include "tools/pipeline/processors.hpp"

#include <algorithm>
#include <string_view>

namespace zelk {

namespace {

constexpr unsigned fewest_cores_for_threads = 4;
// Past this the main thread, which writes the archive or links the files
// in, is the limit, and more helpers only contend with it for the pool's
// lock and the process's descriptor table: on many cores, small files
// packed fastest with this many readers, and slower with fewer or more
// (docs/PERFORMANCE.md has the figures).
constexpr unsigned most_helpers = 4;
constexpr unsigned most_forced_helpers = 64;
// Opening, reading and closing small files, packing's helpers spend most of
// their time in the system, where more of them still gain: on 15 idle
// cores 10,000 small files packed in 0.82 of 4 helpers' time with 8, 0.84
// with 10 and 0.93 with 14.  With 12 of the 15 cores busy, 8 took 1.14 of
// 4's time, so the extra helpers are taken only from idle cores, as the
// system counts them at the start (docs/PERFORMANCE.md has the figures).
constexpr unsigned most_packing_helpers = 8;

}  // namespace

unsigned helper_threads(unsigned cores, std::optional<unsigned> forced)
{
    if (forced)
        return *forced <= 1 ? 0 : std::min(*forced, most_forced_helpers);
    if (cores < fewest_cores_for_threads)
        return 0;
    return std::min(cores - 1, most_helpers);
}

unsigned packing_helpers(unsigned cores, std::optional<unsigned> forced, std::optional<double> load)
{
    const unsigned usual = helper_threads(cores, forced);
    if (forced || usual == 0 || !load || !(*load >= 0))
        return usual;
    // A core for the main thread, and one for whatever else wakes up.
    const double idle = static_cast<double>(cores) - *load - 2;
    if (idle <= usual)
        return usual;
    return std::min({cores - 1, most_packing_helpers, static_cast<unsigned>(idle)});
}

std::optional<unsigned> thread_count_from(const char* value)
{
    if (value == nullptr)
        return std::nullopt;
    const std::string_view digits = value;
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned count = 0;
    for (const char digit : digits)
        count = count * 10 + static_cast<unsigned>(digit - '0');
    if (count == 0)
        return std::nullopt;
    return count;
}

}  // namespace zelk
