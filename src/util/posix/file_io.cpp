// SPDX-License-Identifier: Zlib
#include "util/file_io.hpp"
#include "util/posix/file_mode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelk {

std::filesystem::path path_of_name(const std::string& name) { return name; }

std::string name_of_path(const std::filesystem::path& path) { return path.native(); }

std::string error_text(int error_number) { return std::strerror(error_number); }

namespace {

using posix::identity_of;
using posix::what_it_is;

file_state state_of(const struct stat& status)
{
    constexpr std::int64_t billion = 1000000000;
    return {static_cast<std::uint64_t>(status.st_size),
            std::int64_t{status.st_mtim.tv_sec} * billion + status.st_mtim.tv_nsec,
            std::int64_t{status.st_ctim.tv_sec} * billion + status.st_ctim.tv_nsec};
}


std::nullopt_t refuse(open_failure* failure, int system_error, std::string not_regular = {})
{
    if (failure != nullptr)
        *failure = {system_error, std::move(not_regular)};
    return std::nullopt;
}

}  // namespace

void file_descriptor::close_quietly()
{
    if (value >= 0)
        ::close(value);
}

std::optional<output_file> output_file::create(const std::string& path)
{
    // O_NONBLOCK makes opening a FIFO without a reader fail instead of hang;
    // it changes nothing for regular files.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return std::nullopt;
    return output_file(descriptor);
}

bool output_file::write_all(const unsigned char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor.get(), bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool output_file::write_all_gathered(std::span<const std::span<const unsigned char>> pieces)
{
    // A short write may stop anywhere, even within a piece; the rest goes
    // in the next call, from there.
    constexpr std::size_t most_pieces_a_call = 1024;
    std::vector<iovec> vectors;
    vectors.reserve(std::min(pieces.size(), most_pieces_a_call));
    std::size_t next = 0;
    std::size_t skip = 0;  // of pieces[next], written already
    while (next < pieces.size()) {
        vectors.clear();
        for (std::size_t i = next; i < pieces.size() && vectors.size() < most_pieces_a_call; ++i) {
            const std::size_t from = i == next ? skip : 0;
            if (pieces[i].size() > from)
                vectors.push_back({const_cast<unsigned char*>(pieces[i].data() + from), pieces[i].size() - from});
        }
        if (vectors.empty())
            return true;
        const ssize_t written = ::writev(descriptor.get(), vectors.data(), static_cast<int>(vectors.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        auto left = static_cast<std::size_t>(written);
        while (next < pieces.size() && left >= pieces[next].size() - skip) {
            left -= pieces[next].size() - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    return true;
}

bool output_file::write_at_start(const unsigned char* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = ::pwrite(descriptor.get(), bytes + done, length - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void output_file::reserve(std::uint64_t length)
{
#ifdef FALLOC_FL_KEEP_SIZE
    if (length > 0 && length <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        (void)::fallocate(descriptor.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
#else
    (void)length;
#endif
}

bool output_file::close()
{
    const int descriptor_to_close = descriptor.release();
    // Linux releases the descriptor even when close reports an error, so it
    // must not be retried on EINTR.
    return ::close(descriptor_to_close) == 0 || errno == EINTR;
}

std::optional<file_identity> output_file::identity() const
{
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0)
        return std::nullopt;
    return identity_of(status);
}

std::optional<input_file> input_file::open_regular(const std::string& path, open_failure* failure)
{
    return open_regular_in(nullptr, path, path, failure);
}

std::optional<input_file> input_file::open_regular_in(const file_descriptor* directory, const std::string& name,
                                                      const std::string& path, open_failure* failure)
{
    // A FIFO or device put in place of a listed file must not block the open.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int descriptor =
        directory != nullptr ? ::openat(directory->get(), name.c_str(), flags) : ::open(path.c_str(), flags);
    if (descriptor < 0)
        return refuse(failure, errno);
    input_file file(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return refuse(failure, errno);
    if (!S_ISREG(status.st_mode))
        return refuse(failure, 0, what_it_is(status.st_mode));
    file.opened_identity = identity_of(status);
    file.opened_state = state_of(status);
    return file;
}

#ifdef F_SETLEASE
namespace {

// The system tells of a lease's break by sending SIGIO to the file's owner,
// which taking the lease makes this process, and SIGIO's default is to end
// it.  So SIGIO is ignored where it was left to its default, which nothing
// relies on; a process that handles it keeps its handler, and each lease
// has its owner taken away as soon as it is held, so that only a break in
// that moment reaches the handler.  Either way a break is found by asking
// for the lease's state once the copy is made.
bool lease_breaks_are_signalled_quietly()
{
    static const bool ignored = [] {
        struct sigaction now {};
        if (::sigaction(SIGIO, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0)
            return false;
        if (now.sa_handler == SIG_IGN)
            return true;
        if (now.sa_handler != SIG_DFL)
            return false;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        return ::sigaction(SIGIO, &ignore, nullptr) == 0;
    }();
    return ignored;
}

// Whether `identity` is the file that this process's standard output or
// error goes to, which it holds open for writing itself: a log of the run
// in the directory it packs.  What the process writes there changes the
// file's size and times, which tell as they did before leases.
bool is_own_output(const std::optional<file_identity>& identity)
{
    if (!identity)
        return false;
    for (const int stream : {1, 2}) {
        struct stat status {};
        if (::fstat(stream, &status) == 0 && S_ISREG(status.st_mode) && identity_of(status) == *identity)
            return true;
    }
    return false;
}

}  // namespace
#endif

void input_file::lease_for_copying()
{
#ifdef F_SETLEASE
    const bool quiet = lease_breaks_are_signalled_quietly();
    if (::fcntl(descriptor.get(), F_SETLEASE, F_RDLCK) == 0) {
        if (!quiet)
            (void)::fcntl(descriptor.get(), F_SETOWN, 0);
        guard = write_guard::lease;
    } else if (errno == EAGAIN && !is_own_output(opened_identity)) {
        guard = write_guard::writer_present;
    }
#endif
}

read_consistency input_file::consistency_since_opened() const
{
    if (guard == write_guard::writer_present)
        return read_consistency::open_for_writing;
#ifdef F_GETLEASE
    // A lease still held is one that nothing has asked to break: nothing can
    // have written.  One that is being broken, or was, may have let a write in.
    if (guard == write_guard::lease)
        return ::fcntl(descriptor.get(), F_GETLEASE) == F_RDLCK ? read_consistency::whole : read_consistency::changed;
#endif
    return !opened_state || state_now() == opened_state ? read_consistency::whole : read_consistency::changed;
}

std::optional<file_state> input_file::state_now() const
{
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0)
        return std::nullopt;
    return state_of(status);
}

read_outcome input_file::read_some(unsigned char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t got = ::read(descriptor.get(), buffer, capacity);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {0, true, errno};
        return {static_cast<std::size_t>(got)};
    }
}

std::optional<std::uint64_t> input_file::length() const
{
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0 || status.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

read_outcome input_file::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) const
{
    read_outcome done;
    while (done.count < length) {
        const ssize_t got = ::pread(descriptor.get(), buffer + done.count, length - done.count,
                                    static_cast<off_t>(offset + done.count));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {done.count, true, errno};
        if (got == 0)
            break;
        done.count += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace zelk
