// SPDX-License-Identifier: Zlib
// Which files are pushed into the page cache after a first read.
#include "cli/zelkfs/page_cache_prefill.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace zelk::fuse;

TEST(zelkfs_prefill, plans_the_following_unclaimed_files_within_the_budget)
{
    struct row {
        std::string what;
        std::vector<std::uint32_t> sizes;
        // Indexes already claimed before the plan is made.
        std::set<std::size_t> claimed;
        std::size_t read;
        // The second number limits the entries: with 2 there, five files of one byte give a batch
        // of two.
        prefill_budget budget;
        std::vector<std::size_t> batch;
    };
    const prefill_budget roomy{1000, 100, 1000};
    // Batches hold indexes into sizes. Two files of 400 make 800, and a third would make 1200,
    // over 1000, so planning stops. Two of 500 fit exactly. The file of 2000 is passed over
    // without ending the plan.
    const std::vector<row> rows = {
        {"all that follow", {10, 10, 10, 10}, {}, 0, roomy, {1, 2, 3}},
        {"none after the last", {10, 10}, {}, 1, roomy, {}},
        {"claimed ones passed over", {10, 10, 10, 10}, {2}, 0, roomy, {1, 3}},
        {"empty files passed over", {10, 0, 10}, {}, 0, roomy, {2}},
        {"stops at the byte budget", {10, 400, 400, 400}, {}, 0, roomy, {1, 2}},
        {"exactly the byte budget", {10, 500, 500, 1}, {}, 0, roomy, {1, 2}},
        {"stops at the entry budget", {1, 1, 1, 1, 1}, {}, 0, {1000, 2, 1000}, {1, 2}},
        {"large files left to read-ahead", {1, 2000, 5, 6}, {}, 0, roomy, {2, 3}},
        {"the read file itself never", {10, 10, 10}, {}, 1, roomy, {2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Atomics cannot be copied or moved, so the vector gets its final size here, with every
        // flag false.
        std::vector<std::atomic<bool>> claimed(r.sizes.size());
        for (const std::size_t at : r.claimed)
            claimed[at] = true;
        EXPECT_EQ(plan_prefill(r.read, r.sizes, claimed, r.budget), r.batch);
        // Planning also claims what it picks.
        for (const std::size_t at : r.batch)
            EXPECT_TRUE(claimed[at].load());
        // A second plan from the same place finds nothing left to push.
        const std::vector<std::size_t> again = plan_prefill(r.read, r.sizes, claimed, r.budget);
        // A budget can leave files unclaimed, such as file 3 in the byte budget row, so this
        // checks only that nothing from the first batch comes back.
        for (const std::size_t at : again)
            EXPECT_EQ(std::count(r.batch.begin(), r.batch.end(), at), 0);
    }
}

bool wait_for(const std::atomic<std::size_t>& count, std::size_t wanted)
{
    // A steady clock keeps the ten-second limit unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < wanted) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(zelkfs_prefill, pushes_each_file_once_on_its_own_thread)
{
    // Guards pushed and threads, which the callback fills from another thread.
    std::mutex lock;
    std::vector<std::size_t> pushed;
    std::set<std::thread::id> threads;
    std::atomic<std::size_t> count = 0;
    {
        // At 10 bytes a file the entry budget of 4 is reached first, so each batch has four files.
        page_cache_prefill prefill(std::vector<std::uint32_t>(50, 10), {100, 4, 100}, [&](std::size_t at) {
            const std::lock_guard<std::mutex> hold(lock);
            pushed.push_back(at);
            threads.insert(std::this_thread::get_id());
            // Counted last, so a count of 4 means four files are already recorded.
            ++count;
        });
        // Read from the mount already: not pushed.
        prefill.mark_read(1);
        // File 1 is marked as read, so this batch is 2, 3, 4 and 5.
        prefill.after_first_read(0);
        ASSERT_TRUE(wait_for(count, 4));
        // Its followers were pushed with the first batch.
        prefill.after_first_read(3);
        ASSERT_TRUE(wait_for(count, 8));
    }
    // Read without the lock, hence after the scope that destroys prefill. The second batch starts
    // at 6 because 4 and 5 were already claimed.
    EXPECT_EQ(pushed, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
