// SPDX-License-Identifier: Zlib
#include "tools/pipeline/processors.hpp"

namespace zelk {

unsigned processors_for_threads() { return 1; }

// Windows delivers a console's events on a thread of its own.
void leave_ending_signals_to_the_main_thread() {}

std::optional<double> threads_running_elsewhere() { return std::nullopt; }

// The threads were not measured under wine, so the tests' count is not
// taken either: the Windows build keeps its one thread.
std::optional<unsigned> forced_thread_count() { return std::nullopt; }

}  // namespace zelk
