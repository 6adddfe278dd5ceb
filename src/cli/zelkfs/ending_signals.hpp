// SPDX-License-Identifier: Zlib
// The signals that end a mount, taken by a thread of their own.  libfuse's
// own handlers only set a flag that its loop tests before it blocks in a
// read of the device: a signal that comes between the two is lost until
// the next request, which may never come, and the daemon stays up with its
// mount.  Here the signals are blocked in every thread, so none is lost,
// and the thread that takes one ends the loop and then makes the kernel
// send a request, which wakes the read.  Every signal whose default action
// would end the process is either taken so (the mount is unmounted and the
// daemon exits with 0) or ignored; ending_signals.cpp says which and why.
#pragma once

#include <csignal>
#include <mutex>
#include <string>
#include <thread>

struct fuse_session;

namespace zelk::fuse {

// Blocks the ending signals in the calling thread and in every thread it
// starts later, so that one sent from now on waits for the watch.  Call it
// before the mount appears and before any thread starts.
void hold_ending_signals();

class ending_signal_watch {
public:
    // Watches for the held signals on a thread of its own; after the fork
    // into the background, which keeps no thread.
    ending_signal_watch(fuse_session* session, std::string mount_point);
    // Stops watching; the session is not touched after this.
    ~ending_signal_watch();
    ending_signal_watch(const ending_signal_watch&) = delete;
    ending_signal_watch& operator=(const ending_signal_watch&) = delete;

    // Ends the watch before the session goes: call it once the loop is over.
    void stop();

private:
    void watch();

    fuse_session* session;
    const std::string mount_point;
    std::mutex guard;
    bool loop_over = false;
    std::thread watcher;
};

}  // namespace zelk::fuse
