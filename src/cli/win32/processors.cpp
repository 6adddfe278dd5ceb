/*
 * Reports one processor for sizing threads, without asking the system.
 */
#include "cli/processors.hpp"

namespace zelk {

unsigned processors_for_threads() { return 1; }

}  // namespace zelk
