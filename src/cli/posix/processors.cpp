#include "cli/processors.hpp"

#include <cstdlib>
#include <sched.h>
#include <thread>

namespace zelk {

unsigned processors_for_threads()
{
    // taskset and container limits show in the mask, not in the machine's count.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

std::optional<unsigned> forced_thread_count() { return thread_count_from(std::getenv("ZELK_THREADS")); }

}  // namespace zelk
