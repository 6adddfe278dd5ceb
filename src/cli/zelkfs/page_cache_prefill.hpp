// SPDX-License-Identifier: Zlib
// Fills the kernel's page cache ahead of a reader that goes through the
// files one after the other, as `cat *`, `grep -r` or a copy does: after
// the first read of a file, the files listed after it are pushed into the
// cache, so that opening and reading them costs no round trip to zelkfs.
//
// The pushes run on a thread of their own.  The kernel locks a page while
// it stores into it, and a page that a pending READ has locked stays
// locked until that READ is answered: pushing from the request loop itself
// could wait on a request that only the loop can answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace zelk::fuse {

struct prefill_budget {
    std::uint64_t bytes = 0;      // pushed after one first read, at most
    std::size_t entries = 0;      // files pushed after one first read, at most
    std::uint64_t largest = 0;    // a larger file is left to the kernel's read-ahead
};

// The files to push after the first read of the one at `position` among
// `sizes` (the shown files in listing order): those after it that no batch
// has claimed yet, within the budget, each claimed here.  Empty files need
// no pushing and are passed over.
std::vector<std::size_t> plan_prefill(std::size_t position, std::span<const std::uint32_t> sizes,
                                      std::span<std::atomic<bool>> claimed, const prefill_budget& budget);

class page_cache_prefill {
public:
    // `push` stores the whole of the file at a position into the cache, on
    // the prefill thread; `sizes` are the shown files' sizes in order.
    page_cache_prefill(std::vector<std::uint32_t> sizes, const prefill_budget& budget,
                       std::function<void(std::size_t position)> push);
    ~page_cache_prefill();
    page_cache_prefill(const page_cache_prefill&) = delete;
    page_cache_prefill& operator=(const page_cache_prefill&) = delete;

    // Called from the request loop when the file at `position` is read at
    // offset 0; returns at once.
    void after_first_read(std::size_t position);
    // The file at `position` was read from zelkfs; it needs no push.
    void mark_read(std::size_t position) { claimed[position].store(true, std::memory_order_relaxed); }

private:
    void run();

    std::vector<std::uint32_t> sizes;
    prefill_budget budget;
    std::function<void(std::size_t)> push;
    std::unique_ptr<std::atomic<bool>[]> claimed;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::size_t> pending;
    bool stopping = false;
    std::thread worker;
};

}  // namespace zelk::fuse
