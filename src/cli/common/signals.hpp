// SPDX-License-Identifier: Zlib
// How the programs meet the signals that end a run: a policy of the whole
// process, so set by each program at start and never by the modules it uses.
#pragma once

namespace zelk {

// A signal that ends the run (hangup, interrupt, termination, a closed pipe,
// quit; on Windows Ctrl-C, Ctrl-Break and the console closing) first
// removes the hidden temporary that the run is writing (an extracted file,
// zelk's archive), then ends the run as it would have ended without this.
// A signal the program was started with ignored stays ignored.
void remove_temporary_when_ended();

// Makes a write past the file-size limit fail, so that it is reported,
// rather than end the run without a word.  Nothing where no signal enforces
// such a limit (Windows).
void report_writes_past_the_size_limit();

}  // namespace zelk
