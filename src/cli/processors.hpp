// How many threads a program may spread its work over.
#pragma once

#include <optional>

namespace zelk {

// The processors this process may run on (its affinity mask, where the
// system has one), at least 1.  The Windows build answers 1, and forces
// nothing either: its threads were not measured under wine, and so it
// keeps one.
unsigned processors_for_threads();

// The thread count that the environment variable ZELK_THREADS forces, for
// the tests: a number from 1 (no helper threads at all) up; nothing when it
// is unset or not such a number.
std::optional<unsigned> forced_thread_count();

// The count that `value`, the variable's value or null, forces.
std::optional<unsigned> thread_count_from(const char* value);

}  // namespace zelk
