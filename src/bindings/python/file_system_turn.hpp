// SPDX-License-Identifier: Zlib
// The platform layer's extraction files keep process-wide state: the one
// named temporary that an ending program removes, and the counts behind
// temporary names.  A program has one thread; the module has as many as
// Python has.  So every call into that layer takes its turn under one lock.
// (The layer sets no signal handler: the interpreter's stay its own.)
#pragma once

#include <mutex>

namespace zelk::python {

class file_system_turn {
public:
    file_system_turn() : turn(lock) {}
    file_system_turn(const file_system_turn&) = delete;
    file_system_turn& operator=(const file_system_turn&) = delete;

private:
    static inline std::mutex lock;
    std::lock_guard<std::mutex> turn;
};

}  // namespace zelk::python
