// SPDX-License-Identifier: Zlib
#include "held_write.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelk_test {
namespace {

// Makes a child process start a two-page pwrite whose second source page has no memory behind it,
// so that the kernel stops the call halfway. The constructor forks the child and waits on a pipe
// for one reply. The child registers the second page with userfaultfd, writes from a separate
// thread and replies once the fault arrives. The destructor kills and reaps the child, which is
// what ends a held write.
constexpr std::size_t page = 4096;
constexpr int wait_ms = 60000;

struct write_call {
    int file;
    unsigned char* bytes;
};

// Runs on its own thread, because pwrite blocks on the missing page while the first thread has to
// read the fault.
void* write_both_pages(void* call)
{
    const auto* w = static_cast<const write_call*>(call);
    (void)::pwrite(w->file, w->bytes, 2 * page, 0);
    return nullptr;
}

// In the writer's process: never returns.  The first byte on `told` is 'h'
// once the write is held, or 'e' and the reason.
[[noreturn]] void hold_write(const std::filesystem::path& path, int told)
{
    auto fail = [told](const char* what) {
        const std::string line = std::string("e") + what + ": " + std::strerror(errno);
        (void)::write(told, line.data(), line.size());
        ::_exit(1);
    };
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        fail("open");
    const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
    if (faults < 0)
        fail("userfaultfd");
    uffdio_api api{};
    api.api = UFFD_API;
    if (::ioctl(faults, UFFDIO_API, &api) != 0)
        fail("UFFDIO_API");
    void* area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        fail("mmap");
    auto* bytes = static_cast<unsigned char*>(area);
    std::memset(bytes, 'B', page);
    // The memset above stops at the first page: missing mode reports only pages that have not been
    // touched yet.
    uffdio_register second{};
    second.range = {reinterpret_cast<unsigned long>(bytes + page), page};
    second.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (::ioctl(faults, UFFDIO_REGISTER, &second) != 0)
        fail("UFFDIO_REGISTER");
    static write_call call;
    call = {file, bytes};
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, write_both_pages, &call) != 0)
        fail("pthread_create");
    // The fault is read but never answered with a page, which keeps the writing thread blocked.
    pollfd waiting{faults, POLLIN, 0};
    uffd_msg message{};
    if (::poll(&waiting, 1, wait_ms) != 1 || ::read(faults, &message, sizeof message) != sizeof message ||
        message.event != UFFD_EVENT_PAGEFAULT)
        fail("the write's fault");
    (void)::write(told, "h", 1);
    for (;;)
        ::pause();
}

}  // namespace

held_write::held_write(const std::filesystem::path& file)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return;
    }
    writer = ::fork();
    if (writer == 0) {
        ::close(channel[0]);
        hold_write(file, channel[1]);
    }
    ::close(channel[1]);
    if (writer < 0) {
        why = std::strerror(errno);
        ::close(channel[0]);
        return;
    }
    pollfd waiting{channel[0], POLLIN, 0};
    char reply[256] = {};
    // A child that dies without replying gives end of file here, as the parent has closed its own
    // writing end.
    const ssize_t got = ::poll(&waiting, 1, wait_ms) == 1 ? ::read(channel[0], reply, sizeof reply - 1) : -1;
    ::close(channel[0]);
    held = got > 0 && reply[0] == 'h';
    if (!held)
        why = got > 0 ? std::string(reply + 1) : "the writer did not tell within a minute";
}

held_write::~held_write()
{
    // After a failed pipe or fork writer is -1, and kill would take that as every process it may
    // signal.
    if (writer > 0) {
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    }
}

}  // namespace zelk_test
