#include "cli/program_support.hpp"

#include "core/message_text.hpp"
#include "platform/extraction_names.hpp"

#include <cstdlib>
#include <exception>
#include <new>

namespace zelk {

bool ensure_standard_descriptors()
{
    // In ascending order, so that each descriptor the null device is opened
    // on is the lowest free one, the one being mended.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (!platform::ensure_open(descriptor))
            return false;
    return true;
}

int status_after_flushing_standard_output(int status, const char* program)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: error writing standard output\n", program);
        return 1;
    }
    return status;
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

std::string printable_path(std::string_view path)
{
    return printable_text(path, !platform::backslash_separates());
}

name_display::name_display(std::FILE* stream) : escaping(platform::is_terminal(stream)) {}

std::string name_display::operator()(std::string_view name) const
{
    // Paths are shown too, whose backslash may separate directories.
    return escaping ? printable_path(name) : std::string(name);
}

}  // namespace zelk
