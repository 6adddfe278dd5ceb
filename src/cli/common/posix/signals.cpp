// SPDX-License-Identifier: Zlib
#include "cli/common/signals.hpp"

#include "tools/files/file_system.hpp"

#include <csignal>

namespace zelk {

namespace {

constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT};

extern "C" void remove_temporary_and_end(int signal)
{
    remove_guarded_temporary();
    // Raised again, it is delivered as this handler returns, and does what
    // it would have done.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void remove_temporary_when_ended()
{
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    // One handler at a time: a second signal must not end the run while the
    // first is still removing the temporary.
    ::sigemptyset(&action.sa_mask);
    for (const int signal : ending_signals)
        ::sigaddset(&action.sa_mask, signal);
    for (const int signal : ending_signals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void report_writes_past_the_size_limit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace zelk
