// SPDX-License-Identifier: Zlib
// How many threads a program may spread its work over.
#pragma once

#include <optional>

namespace zelk {

// The processors this process may run on (its affinity mask, where the
// system has one), at least 1.  The Windows build answers 1, and forces
// nothing either: its threads were not measured under wine, and so it
// keeps one.
unsigned processors_for_threads();

// Called first on each helper thread: the signals that end a run are left
// to the main thread.  It holds them off while it guards a new temporary,
// and one taken meanwhile on a helper would end the run between the
// temporary's making and its guarding, leaving it behind.
void leave_ending_signals_to_the_main_thread();

// How many threads, besides the main one, spread the work over many small
// files: none on fewer than four cores, where two measured slower with
// them than without (docs/PERFORMANCE.md); `forced`, when given, decides
// alone (1 for none).
unsigned helper_threads(unsigned cores, std::optional<unsigned> forced);

// The same for packing's many small files, whose threads spend their time
// in the system's calls: more of them, up to 8, where the `load` (the
// threads that the system runs or has ready to run besides this one)
// leaves cores idle for them; helper_threads' count where it does not, or
// nothing tells.
unsigned packing_helpers(unsigned cores, std::optional<unsigned> forced, std::optional<double> load);

// How many threads besides the caller the system is running or has ready
// to run now; nothing where it does not tell.  A count of the moment, not
// an average over the last minute, which would count the caller's own runs
// just before (a build or a benchmark runs zelk after zelk) as load.
std::optional<double> threads_running_elsewhere();

// The thread count that the environment variable ZELK_THREADS forces, for
// the tests: a number from 1 (no helper threads at all) up; nothing when it
// is unset or not such a number.
std::optional<unsigned> forced_thread_count();

// The count that `value`, the variable's value or null, forces.
std::optional<unsigned> thread_count_from(const char* value);

}  // namespace zelk
