// SPDX-License-Identifier: Zlib
#include "tools/pipeline/processors.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

std::optional<double> threads_running_elsewhere()
{
    // Linux tells it as the fourth field of /proc/loadavg, "running/total",
    // the caller among the running.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> load(std::fopen("/proc/loadavg", "re"), std::fclose);
    unsigned running = 0;
    if (!load || std::fscanf(load.get(), "%*f %*f %*f %u/", &running) != 1)
        return std::nullopt;
    return running > 0 ? running - 1 : 0;
}

std::optional<unsigned> forced_thread_count() { return thread_count_from(std::getenv("ZELK_THREADS")); }

}  // namespace zelk
