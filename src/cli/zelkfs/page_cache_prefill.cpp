// SPDX-License-Identifier: Zlib
#include "cli/zelkfs/page_cache_prefill.hpp"

namespace zelk::fuse {

// Picks the files to push after a first read and pushes them on one worker thread. The request
// loop marks the file read and queues its position under the lock; the worker takes positions in
// order and plans each batch from the shared claim flags. A claim is never undone, so no file is
// pushed twice.
std::vector<std::size_t> plan_prefill(std::size_t position, std::span<const std::uint32_t> sizes,
                                      std::span<std::atomic<bool>> claimed, const prefill_budget& budget)
{
    std::vector<std::size_t> batch;
    std::uint64_t bytes = 0;
    for (std::size_t next = position + 1; next < sizes.size() && batch.size() < budget.entries; ++next) {
        const std::uint32_t size = sizes[next];
        if (size == 0 || size > budget.largest)
            continue;
        // Ends the batch before claiming, so the file that does not fit stays free for a later
        // one: with 100 bytes allowed and sizes 60, 50, 10 ahead, only the 60 is taken.
        if (bytes + size > budget.bytes)
            break;
        if (claimed[next].exchange(true, std::memory_order_relaxed))
            continue;
        batch.push_back(next);
        bytes += size;
    }
    return batch;
}

page_cache_prefill::page_cache_prefill(std::vector<std::uint32_t> file_sizes, const prefill_budget& limits,
                                       std::function<void(std::size_t position)> pusher)
    : sizes(std::move(file_sizes)), budget(limits), push(std::move(pusher)),
      claimed(std::make_unique<std::atomic<bool>[]>(sizes.size()))
{
    worker = std::thread([this] { run(); });
}

page_cache_prefill::~page_cache_prefill()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

void page_cache_prefill::after_first_read(std::size_t position)
{
    // Marked even when the queue is full, so that no later batch claims a file already read.
    mark_read(position);
    {
        const std::lock_guard<std::mutex> hold(lock);
        // A reader that runs ahead of the pushes would queue work that the
        // batches before it have mostly done already.
        if (pending.size() >= 4)
            return;
        pending.push_back(position);
    }
    wake.notify_one();
}

void page_cache_prefill::run()
{
    while (true) {
        std::size_t position = 0;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return stopping || !pending.empty(); });
            // Tested before the queue, so positions still waiting are dropped at shutdown; a batch
            // under way is finished first.
            if (stopping)
                return;
            position = pending.front();
            pending.pop_front();
        }
        // The lock is free here, so a slow push does not hold up the request loop.
        for (const std::size_t next : plan_prefill(position, sizes, {claimed.get(), sizes.size()}, budget))
            push(next);
    }
}

}  // namespace zelk::fuse
