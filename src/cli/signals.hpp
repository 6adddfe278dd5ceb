// How the programs meet the signals that end a run: a policy of the whole
// process, so set by each program at start and never by the modules it uses.
#pragma once

namespace zelk {

// A signal that ends the run (hangup, interrupt, termination, a closed pipe,
// quit; on Windows Ctrl-C, Ctrl-Break and the console closing) first
// removes the temporary that extraction is writing, then ends the run as it
// would have ended without this.  A signal the program was started with
// ignored stays ignored.
void remove_temporary_when_ended();

// A write that would pass the limit on file sizes fails, to be reported,
// rather than ending the run without a word.  Nothing where the system has
// no such limit.
void fail_writes_past_the_size_limit();

}  // namespace zelk
