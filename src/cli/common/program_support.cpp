// SPDX-License-Identifier: Zlib
#include "cli/common/program_support.hpp"

#include "util/message_text.hpp"
#include "tools/names/extraction_names.hpp"
#include "util/file_io.hpp"
#include "util/file_status.hpp"

#include <cerrno>

#include <cstdlib>
#include <exception>
#include <new>

namespace zelk {

namespace {

bool standard_output_closed_at_start = false;

}  // namespace

bool ensure_standard_descriptors(closed_output output)
{
    // In ascending order, so that each descriptor the null device is opened
    // on is the lowest free one, the one being mended.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        const platform::descriptor_state state =
            platform::ensure_open(descriptor, descriptor == 0 || output == closed_output::discarded);
        if (state == platform::descriptor_state::closed)
            return false;
        if (descriptor == 1 && state == platform::descriptor_state::mended)
            standard_output_closed_at_start = true;
    }
    return true;
}

bool standard_output_was_closed() { return standard_output_closed_at_start; }

std::string standard_output_error(int error)
{
    // Not every C runtime sets errno when a stream's write fails; the closed
    // descriptor's own error is known.
    if (error == 0 && standard_output_closed_at_start)
        error = EBADF;
    return error == 0 ? "error writing standard output" : "error writing standard output: " + error_text(error);
}

namespace {

// A failure of standard output is told once, for a program that flushes
// before its last step too, or tells it in its own words.
bool standard_output_failure_told = false;
// Why a write failed, where the stream keeps no reason.
int kept_write_error = 0;

}  // namespace

void standard_output_failure_is_told() { standard_output_failure_told = true; }

void standard_output_write_failed()
{
    if (kept_write_error == 0)
        kept_write_error = platform::standard_output_write_error();
}

int status_after_flushing_standard_output(int status, const char* program)
{
    bool& told = standard_output_failure_told;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    // The stream keeps what it could not write and tries again on flushing,
    // so errno says why; where the runtime drops what it could not write,
    // the reason kept at the failed write does.
    const int error = errno != 0 ? platform::standard_output_write_error() : kept_write_error;
    if (!told)
        std::fprintf(stderr, "%s: %s\n", program, standard_output_error(error).c_str());
    told = true;
    return 1;
}

namespace {

std::FILE* out_of_memory_stream = stderr;
const char* out_of_memory_message = "out of memory\n";

// Whether memory is, or may be, why the run terminates: a bad_alloc that
// nothing could catch, or no exception at all, as when not even the
// exception could be allocated.
bool terminating_for_memory()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return true;
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

// An allocation can fail where no handler can catch it, in a function that
// may not throw; even then the run ends with the message and status 1.  An
// exception of another kind that nothing caught is a fault, and aborts.
[[noreturn]] void on_terminate()
{
    if (!terminating_for_memory())
        std::abort();
    std::fflush(stdout);
    std::fputs(out_of_memory_message, out_of_memory_stream);
    std::fflush(out_of_memory_stream);
    std::_Exit(1);
}

}  // namespace

int run_or_report_out_of_memory(const std::function<int()>& body, std::FILE* stream, const char* message)
{
    out_of_memory_stream = stream;
    out_of_memory_message = message;
    std::set_terminate(on_terminate);
    try {
        return body();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs(message, stream);
        return 1;
    }
}

// The file layer's test, so that one answer serves the programs' every
// question of whether a stream is a terminal.
bool platform::is_terminal(std::FILE* stream) { return is_terminal_descriptor(fileno(stream)); }

std::string printable_path(std::string_view path)
{
    return printable_text(path, !platform::backslash_separates());
}

name_display::name_display(std::FILE* stream) : escaping(platform::is_terminal(stream)) {}

std::string name_display::operator()(std::string_view path) const
{
    return escaping ? printable_path(path) : std::string(path);
}

std::string name_display::name(std::string_view name) const
{
    return escaping ? printable_name(name) : std::string(name);
}

}  // namespace zelk
