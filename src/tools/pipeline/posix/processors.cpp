// SPDX-License-Identifier: Zlib
#include "tools/pipeline/processors.hpp"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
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

void leave_ending_signals_to_the_main_thread()
{
    // The faults' signals stay, so that a fault on a helper still ends the
    // run at once.
    sigset_t held;
    ::sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        ::sigdelset(&held, fault);
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

std::optional<double> recent_load()
{
    double load = 0;
    if (::getloadavg(&load, 1) != 1)
        return std::nullopt;
    return load;
}

std::optional<unsigned> forced_thread_count() { return thread_count_from(std::getenv("ZELK_THREADS")); }

}  // namespace zelk
