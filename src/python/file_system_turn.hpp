// The platform layer's extraction files keep process-wide state: the guard of
// the one named temporary in progress, with signal handlers it installs on
// first use, and the counts behind temporary names.  A program has one
// thread; the module has as many as Python has.  So every call into that
// layer takes its turn under one lock, and the interpreter's signal handlers,
// which are its policy and not the library's, are put back afterwards.
#pragma once

#include <array>
#include <csignal>
#include <mutex>

namespace zelk::python {

class file_system_turn {
public:
    file_system_turn() : turn(lock)
    {
        for (std::size_t i = 0; i < signals.size(); ++i)
            kept[i] = ::sigaction(signals[i], nullptr, &saved[i]) == 0;
    }
    ~file_system_turn()
    {
        for (std::size_t i = 0; i < signals.size(); ++i)
            if (kept[i])
                ::sigaction(signals[i], &saved[i], nullptr);
    }
    file_system_turn(const file_system_turn&) = delete;
    file_system_turn& operator=(const file_system_turn&) = delete;

private:
    // The ones the platform layer guards its temporaries with.
    static constexpr std::array<int, 5> signals = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT};
    static inline std::mutex lock;
    std::lock_guard<std::mutex> turn;
    std::array<struct sigaction, signals.size()> saved{};
    std::array<bool, signals.size()> kept{};
};

}  // namespace zelk::python
