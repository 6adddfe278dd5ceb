// SPDX-License-Identifier: Zlib
// What is pushed ahead of the readers of a large entry, and that the pushes
// reach the cache on their threads.
#include "cli/zelkfs/large_entry_pushes.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelk::fuse;

// Pages of 1 byte, pushes of at most 3, windows of 6, on an entry of 100.
constexpr push_window small_window{1, 3, 6, 100};

TEST(zelkfs_large_pushes, keeps_a_window_ahead_of_a_sequential_reader_and_leaves_a_page_to_be_missed)
{
    struct step {
        std::string what;
        std::uint64_t at;
        std::uint64_t count;
        std::vector<push_range> pushed;
    };
    // One reader's READs of one entry, in order, each with what it brings.
    const std::vector<step> steps = {
        {"the start: two windows, the second with its first page left out", 0, 2, {{2, 3}, {5, 3}, {9, 3}, {12, 2}}},
        {"the page left out: one window more, again without its first page", 8, 1, {{15, 3}, {18, 2}}},
        {"the next READ of it, still a window ahead", 9, 1, {}},
        {"a seek forward pushes nothing", 50, 1, {}},
        {"reads that follow on from it do", 51, 2, {{53, 3}, {56, 3}, {60, 3}, {63, 2}}},
        {"a seek back pushes nothing", 10, 4, {}},
        {"nor the start again while a window is ahead", 0, 4, {}},
        {"a push dropped, then missed", 58, 1, {{66, 3}, {69, 2}}},
        {"a jump past what was pushed is a seek", 80, 1, {}},
        {"near the end, never past it", 81, 13, {{94, 3}, {97, 3}}},
        {"at the end", 94, 6, {}},
    };
    push_track track;
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(plan_pushes(track, 100, s.at, s.count, small_window), s.pushed);
    }
}

TEST(zelkfs_large_pushes, plans_nothing_for_a_read_of_the_whole_entry_or_without_a_window)
{
    push_track track;
    EXPECT_TRUE(plan_pushes(track, 10, 0, 20, small_window).empty());
    push_track other;
    EXPECT_TRUE(plan_pushes(other, 100, 0, 2, push_window{1, 0, 6, 100}).empty());
}

// What the pushes of one READ at the start of entry 7 stored, on which
// threads, once the pushes are over; `queued` pushes wait at most.
struct pushed {
    std::vector<push_range> ranges;
    std::vector<std::thread::id> threads;
};

pushed push_after_first_read(std::size_t queued, std::size_t expected, bool read_again_after_stop)
{
    std::mutex lock;
    pushed seen;
    {
        large_entry_pushes pushes(3, push_window{1, 3, 6, queued}, [&](std::size_t index, push_range range) {
            const std::lock_guard<std::mutex> hold(lock);
            EXPECT_EQ(index, 7u);
            seen.ranges.push_back(range);
            seen.threads.push_back(std::this_thread::get_id());
        });
        pushes.after_read(7, 100, 0, 2);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                if (seen.ranges.size() >= expected)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pushes.stop();
        if (read_again_after_stop)
            pushes.after_read(7, 100, 8, 1);
    }
    std::sort(seen.ranges.begin(), seen.ranges.end(),
              [](const push_range& a, const push_range& b) { return a.offset < b.offset; });
    return seen;
}

TEST(zelkfs_push_threads, push_every_planned_range_and_none_after_stop)
{
    const pushed seen = push_after_first_read(100, 4, true);
    EXPECT_EQ(seen.ranges, (std::vector<push_range>{{2, 3}, {5, 3}, {9, 3}, {12, 2}}));
    for (const std::thread::id id : seen.threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(zelkfs_push_threads, drop_what_would_queue_past_the_bound_rather_than_wait)
{
    EXPECT_EQ(push_after_first_read(2, 2, false).ranges, (std::vector<push_range>{{2, 3}, {5, 3}}));
}

}  // namespace
