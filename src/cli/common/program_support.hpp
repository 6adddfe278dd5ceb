// SPDX-License-Identifier: Zlib
// What both programs do at their edges: standard descriptors that are surely
// open before any file is, an allocation failure turned into a message, and
// names shown so that none can drive a terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace zelk {

// What writing to a standard output or error found closed at start does:
// nothing, the bytes discarded, or fail with EBADF as on the closed
// descriptor itself, for a program whose output is its product.
enum class closed_output { discarded, failing };

// Puts the null device on each of descriptors 0, 1 and 2 that is closed, so
// that no archive or extracted file the program opens later can take the
// place of a standard stream and receive its messages.  False when one
// stays closed; the program must then stop before opening anything.
bool ensure_standard_descriptors(closed_output output = closed_output::discarded);

// Whether descriptor 1 was closed when the program started.
bool standard_output_was_closed();

// `status`, once standard output has been flushed; 1, with a message and the
// system's reason on standard error that names `program`, when not every
// byte reached it.  The message is given once, however often this is asked,
// and not at all once the program has said that it told the failure itself.
int status_after_flushing_standard_output(int status, const char* program);
void standard_output_failure_is_told();
// Keeps why a write to standard output failed just now, for that message:
// the Windows runtime keeps no reason with the stream, and a later flush
// with nothing left to write finds none.  The first reason is kept.
void standard_output_write_failed();

// "error writing standard output", with the reason: the system's `error`,
// or what it would have been where the runtime left errno unset.
std::string standard_output_error(int error);

// Runs `body` and returns its status.  When memory runs out anywhere in it,
// `message` is written to `stream` and the status is 1, never an abort.
int run_or_report_out_of_memory(const std::function<int()>& body, std::FILE* stream, const char* message);

// How names are shown on one stream.  On a terminal the control characters
// (C0, DEL and C1, as bytes or in UTF-8), the bidirectional controls and
// marks, the characters that show nothing or break a line and the backslash
// that starts an escape are shown as "\xNN", so that a name can
// neither drive the terminal nor pass for another; to a pipe or a file the
// bytes go out as they are, for other programs to read.
class name_display {
public:
    explicit name_display(std::FILE* stream);
    // A path, or a pattern with its directory: where the backslash separates
    // directories (Windows), it is shown as it is.
    std::string operator()(std::string_view path) const;
    // A name alone, an entry's or a file's, which holds no directory: its
    // backslash is escaped on every platform.
    std::string name(std::string_view name) const;
    bool escapes() const { return escaping; }

private:
    bool escaping;
};

// A path for a terminal, escaped as names are; where the backslash separates
// directories (Windows), it is shown as it is.
std::string printable_path(std::string_view path);

namespace platform {

enum class descriptor_state { open, mended, closed };

// Whether 0, 1 or 2 was open, or was closed and is now open on the null
// device, for reading only unless `writable`, or is closed and stays so.
descriptor_state ensure_open(int descriptor, bool writable);
// Whether the stream is a terminal; on Windows a console, which the null
// device is not.
bool is_terminal(std::FILE* stream);
// The errno value for a write to standard output that failed just now, as
// the POSIX build would give it: on Windows the runtime's EINVAL for a pipe
// whose reader has gone is EPIPE, which the system's own error tells.
int standard_output_write_error();

}  // namespace platform

}  // namespace zelk
