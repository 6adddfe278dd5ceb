// SPDX-License-Identifier: Zlib
#include "cli/zelkfs/large_entry_pushes.hpp"

#include <algorithm>

namespace zelk::fuse {

std::vector<push_range> plan_pushes(push_track& track, std::uint64_t size, std::uint64_t at, std::uint64_t count,
                                    const push_window& window)
{
    const std::uint64_t end = std::min(size, at + count);
    const bool sequential = at == 0 || at == track.read_end || (at > track.read_end && at < track.frontier);
    track.read_end = end;
    std::vector<push_range> ranges;
    if (!sequential || window.chunk == 0 || window.window == 0)
        return ranges;
    track.frontier = std::max(track.frontier, end);
    while (track.frontier < size && track.frontier <= end + window.window) {
        const std::uint64_t start = track.frontier;
        const std::uint64_t stop = std::min(size, start + window.window);
        // A window that begins where this READ ended follows on from it;
        // any later one leaves its first page for the reader to miss.
        std::uint64_t from = start > end ? start + window.page : start;
        for (; from < stop; from += window.chunk)
            ranges.push_back({from, std::min(window.chunk, stop - from)});
        track.frontier = stop;
    }
    return ranges;
}

large_entry_pushes::large_entry_pushes(std::size_t threads, const push_window& window, push_function pusher)
    : limits(window), push(std::move(pusher)), thread_count(threads)
{
}

large_entry_pushes::~large_entry_pushes()
{
    stop();
    for (std::thread& worker : workers)
        worker.join();
}

void large_entry_pushes::stop()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        pending.clear();
    }
    wake.notify_all();
}

void large_entry_pushes::after_read(std::size_t index, std::uint64_t size, std::uint64_t at, std::uint64_t count)
{
    std::size_t added = 0;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (stopping)
            return;
        const std::vector<push_range> planned = plan_pushes(tracks[index], size, at, count, limits);
        // The threads start with the first pushes, so that a mount whose
        // large entries are never read in order, the most of them, starts none.
        if (!planned.empty() && workers.empty())
            for (std::size_t i = 0; i < thread_count; ++i)
                workers.emplace_back([this] { run(); });
        for (const push_range& range : planned) {
            // Dropped, the range is missed by the reader, and its READ
            // lands in what was pushed ahead, which plans again from there.
            if (pending.size() >= limits.queued)
                break;
            pending.push_back({index, range});
            ++added;
        }
    }
    if (added == 1)
        wake.notify_one();
    else if (added > 1)
        wake.notify_all();
}

void large_entry_pushes::run()
{
    while (true) {
        job next;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return stopping || !pending.empty(); });
            if (stopping)
                return;
            next = pending.front();
            pending.pop_front();
            // The reader got past it through READs before its turn came.
            if (next.range.offset + next.range.length <= tracks[next.index].read_end)
                continue;
        }
        push(next.index, next.range);
    }
}

}  // namespace zelk::fuse
