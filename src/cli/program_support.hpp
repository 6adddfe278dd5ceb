// What both programs do at their edges: standard descriptors that are surely
// open before any file is, an allocation failure turned into a message, and
// names shown so that none can drive a terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace zelk {

// Puts the null device on each of descriptors 0, 1 and 2 that is closed, so
// that no archive or extracted file the program opens later can take the
// place of a standard stream and receive its messages.  False when one
// stays closed; the program must then stop before opening anything.
bool ensure_standard_descriptors();

// Makes a write past the file-size limit fail, so that it is reported,
// rather than end the run without a word.
void report_writes_past_the_size_limit();

// `status`, once standard output has been flushed; 1, with a message on
// standard error that names `program`, when not every line reached it.
int status_after_flushing_standard_output(int status, const char* program);

// Runs `body` and returns its status.  When memory runs out anywhere in it,
// `message` is written to `stream` and the status is 1, never an abort.
int run_or_report_out_of_memory(const std::function<int()>& body, std::FILE* stream, const char* message);

// How names are shown on one stream.  On a terminal the bytes 0x00 to 0x1f,
// 0x7f and the backslash that starts an escape are shown as "\xNN", so that
// a name can neither drive the terminal nor pass for another; to a pipe or a
// file the bytes go out as they are, for other programs to read.
class name_display {
public:
    explicit name_display(std::FILE* stream);
    std::string operator()(std::string_view name) const;
    bool escapes() const { return escaping; }

private:
    bool escaping;
};

// A path for a terminal, escaped as names are; where the backslash separates
// directories (Windows), it is shown as it is.
std::string printable_path(std::string_view path);

namespace platform {

// 0, 1 or 2 open on the null device when it was closed; false when it is
// closed and stays so.
bool ensure_open(int descriptor);
bool is_terminal(std::FILE* stream);

}  // namespace platform

}  // namespace zelk
