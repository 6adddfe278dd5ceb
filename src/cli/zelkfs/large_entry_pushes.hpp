// SPDX-License-Identifier: Zlib
// Keeps the page cache filled ahead of a reader that goes through a large
// entry in order.  Each READ the kernel sends costs a round trip through
// the request loop, and the kernel asks in pieces no larger than its
// read-ahead: a large file read through READs alone is a long chain of
// small round trips, each waited for.  Pushing the pages ahead of the
// reader instead, on threads of their own, lets the copies into the cache
// run beside the reader's copies out of it.
//
// The kernel says nothing when a read finds its pages in the cache, so the
// pushes cannot follow the reader there.  Each window of pushes leaves its
// first page out instead: the reader misses on it, the READ for it comes
// to zelkfs, and that READ brings the next window while the reader still
// has most of one in the cache before it.
//
// A push waits while a pending READ holds the pages it stores into, and
// only the request loop answers READs: the pushes run apart from the loop,
// which never waits for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zelk::fuse {

struct push_window {
    std::uint64_t page = 4096;  // the kernel's page: the pages left for the reader to miss
    std::uint64_t chunk = 0;    // bytes one push stores at most, a whole number of pages
    std::uint64_t window = 0;   // bytes pushed after one READ, a whole number of pages
    std::size_t queued = 0;     // pushes waiting at most; more are dropped, as the loop must not wait
};

// A range of an entry, in bytes from its start.
struct push_range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const push_range&) const = default;
};

// How far the reads of one entry and the pushes ahead of them have gone.
struct push_track {
    std::uint64_t read_end = 0;  // where the latest READ ended
    std::uint64_t frontier = 0;  // pushed, or queued, up to here
};

// The pushes that a READ of [at, at + count) of an entry of `size` bytes
// calls for, and `track` moved on.  A READ that starts the entry, follows
// the one before or lands in what was pushed ahead (the page left out, a
// push dropped or still queued) is a sequential reader's: the pushes are
// then kept at least one window ahead of it.  Any other READ is a seek,
// and pushes nothing.
std::vector<push_range> plan_pushes(push_track& track, std::uint64_t size, std::uint64_t at, std::uint64_t count,
                                    const push_window& window);

class large_entry_pushes {
public:
    using push_function = std::function<void(std::size_t index, push_range range)>;

    // `push` stores one range of entry `index` into the cache, on one of
    // `threads` threads of this object, started when first needed.
    large_entry_pushes(std::size_t threads, const push_window& window, push_function push);
    ~large_entry_pushes();
    large_entry_pushes(const large_entry_pushes&) = delete;
    large_entry_pushes& operator=(const large_entry_pushes&) = delete;

    // From the request loop: a READ of [at, at + count) of entry `index`,
    // `size` bytes long, was answered.  Returns at once.
    void after_read(std::size_t index, std::uint64_t size, std::uint64_t at, std::uint64_t count);
    // Starts no push after this one; the threads end, and are joined by
    // the destructor.
    void stop();

private:
    struct job {
        std::size_t index = 0;
        push_range range;
    };
    void run();

    push_window limits;
    push_function push;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<job> pending;
    std::unordered_map<std::size_t, push_track> tracks;
    bool stopping = false;
    std::size_t thread_count;
    std::vector<std::thread> workers;  // started with the first pushes
};

}  // namespace zelk::fuse
