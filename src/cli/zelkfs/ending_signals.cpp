#define FUSE_USE_VERSION 312

#include "cli/zelkfs/ending_signals.hpp"

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <sys/statvfs.h>

namespace zelk::fuse {

namespace {

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void hold_ending_signals()
{
    const sigset_t set = ending_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing a line to a reader that went away must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);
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
