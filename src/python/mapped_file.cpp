#include "mapped_file.hpp"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::python {

namespace {

// Where a copy from a mapping jumps to when its pages are gone; set only
// while this thread copies.  Volatile and fenced, since the compiler sees no
// reader of it but the handler.
thread_local sigjmp_buf* volatile copy_escape = nullptr;
struct sigaction earlier_handler {};

extern "C" void escape_from_copy(int signal, siginfo_t* info, void* context)
{
    if (copy_escape != nullptr)
        siglongjmp(*copy_escape, 1);
    // Not a copy of ours: whoever handled the signal before does, or the
    // default ends the process as it would have.
    if (earlier_handler.sa_flags & SA_SIGINFO) {
        earlier_handler.sa_sigaction(signal, info, context);
        return;
    }
    if (earlier_handler.sa_handler != SIG_DFL && earlier_handler.sa_handler != SIG_IGN) {
        earlier_handler.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Once, on the first mapping: the handler that Python (or faulthandler) had
// stays reachable through it.
void handle_lost_pages()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = escape_from_copy;
        // SIGBUS stays unblocked in the handler, since the jump out of it
        // restores no signal mask.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &earlier_handler);
    });
}

}  // namespace

std::shared_ptr<const mapped_file> mapped_file::map(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    void* base = MAP_FAILED;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        base = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, descriptor, 0);
    // The mapping outlives the descriptor.
    ::close(descriptor);
    if (base == MAP_FAILED)
        return nullptr;
    handle_lost_pages();
    return std::shared_ptr<const mapped_file>(
        new mapped_file(static_cast<const unsigned char*>(base), static_cast<std::size_t>(status.st_size)));
}

mapped_file::~mapped_file() { ::munmap(const_cast<unsigned char*>(base), size); }

read_outcome mapped_file::copy(std::uint64_t offset, unsigned char* into, std::size_t count) const
{
    if (offset >= size)
        return {};
    count = std::min<std::size_t>(count, size - static_cast<std::size_t>(offset));
    sigjmp_buf escape;
    // Without the signal mask: saving it would cost the system call that
    // the mapping is there to save.
    if (sigsetjmp(escape, 0) != 0) {
        copy_escape = nullptr;
        return {};
    }
    copy_escape = &escape;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(into, base + offset, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_escape = nullptr;
    return {count};
}

}  // namespace zelk::python
