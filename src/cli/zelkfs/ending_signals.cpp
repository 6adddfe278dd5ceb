// SPDX-License-Identifier: Zlib
#define FUSE_USE_VERSION 312

#include "cli/zelkfs/ending_signals.hpp"

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <sys/statvfs.h>

namespace zelk::fuse {

namespace {

// Every signal of Linux whose default action ends the process, but the two
// that cannot be caught (SIGKILL, SIGSTOP).  A daemon that dies of one
// leaves its mount behind, where every program that looks gets "Transport
// endpoint is not connected" until someone unmounts it by hand; so each is
// either an end like an unmount from outside, or ignored.
const int signals_that_end_the_mount[] = {
    // Asked to end: by the terminal, the session's end or a kill.
    SIGHUP, SIGINT, SIGTERM, SIGQUIT,
    // zelkfs gives these no meaning of their own; their default is an end,
    // so an end is what the sender asked for.
    SIGUSR1, SIGUSR2, SIGIO, SIGSTKFLT,
    // zelkfs sets no timer: one of these comes from a timer that outlived
    // the exec of whoever started it, or from kill, and says "stop now".
    SIGALRM, SIGVTALRM, SIGPROF,
    // The soft limit of CPU time; SIGKILL follows at the hard one, and
    // would leave the mount behind.
    SIGXCPU,
    // The power is failing, and the system is to go down.
    SIGPWR,
    // Faults.  The kernel forces one that zelkfs's own code raises on the
    // thread that raised it, whatever the mask, with the default action,
    // and abort() unblocks SIGABRT before it raises it: so a fault of
    // zelkfs's own still ends it at once, with a core, and never runs the
    // unmount on state that cannot be trusted.  Only one sent by another
    // process, which says nothing of that state, is taken here.
    SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
};

// A write that fails must not end the daemon: it is told by the write's
// error instead, and a message lost is no reason to take the mount away.
const int signals_ignored[] = {
    // Standard error on a pipe whose reader went away.
    SIGPIPE,
    // Standard error on a file past the limit of file sizes.
    SIGXFSZ,
};

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals_that_end_the_mount)
        sigaddset(&set, signal);
    // No real-time signal has a meaning in zelkfs, and each one's default
    // is an end.  The C library keeps the few below SIGRTMIN for itself.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void hold_ending_signals()
{
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (const int signal : signals_ignored)
        std::signal(signal, SIG_IGN);
}

ending_signal_watch::ending_signal_watch(fuse_session* served, std::string point)
    : session(served), mount_point(std::move(point)), watcher([this] { watch(); })
{
}

ending_signal_watch::~ending_signal_watch()
{
    stop();
    if (watcher.joinable())
        watcher.join();
}

void ending_signal_watch::stop()
{
    {
        const std::lock_guard<std::mutex> hold(guard);
        if (loop_over)
            return;
        loop_over = true;
    }
    // Wakes the watch if it is still waiting; a signal held and never taken
    // does nothing more once the program ends.
    pthread_kill(watcher.native_handle(), SIGTERM);
}

void ending_signal_watch::watch()
{
    const sigset_t set = ending_signals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    {
        const std::lock_guard<std::mutex> hold(guard);
        if (loop_over)
            return;
        fuse_session_exit(session);
    }
    // The loop may be blocked in a read already: a request wakes it, and
    // then it sees that it is to end.  The statfs returns once the loop has
    // answered it, or once the mount is gone.
    struct statvfs ignored {};
    (void)::statvfs(mount_point.c_str(), &ignored);
}

}  // namespace zelk::fuse
