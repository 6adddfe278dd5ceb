// SPDX-License-Identifier: Zlib
#include "tools/pipeline/ordered_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// What item `index` holds once done: a value that differs from every other
// item's and that a torn or stale slot would not give.
std::string result_of(std::size_t index) { return std::to_string(index * 2654435761u) + "/" + std::to_string(index); }

// A door that the test opens and the items' work waits at, without a sleep.
struct gate {
    std::atomic<bool> open_now = false;
    void open()
    {
        open_now.store(true);
        open_now.notify_all();
    }
    void pass() const { open_now.wait(false); }
};

// Counts of what the pool did, checked against what it may do.  `reserve`
// and `release` run under the pool's lock, so the plain fields need none of
// their own; `work` runs anywhere and counts in atomics.
struct record {
    std::size_t reserved = 0;
    std::size_t released = 0;
    std::size_t most_ahead = 0;
    bool out_of_order = false;
    std::unique_ptr<std::atomic<unsigned>[]> worked;
    std::atomic<std::size_t> work_begun = 0;
    std::atomic<std::size_t> work_ended = 0;

    explicit record(std::size_t count) : worked(std::make_unique<std::atomic<unsigned>[]>(count)) {}

    // The pool's steps, each item's room held from its reservation to its
    // release; `room` says whether there is any for `index` now.
    template <class room_test>
    ordered_work<std::string>::steps steps(room_test room, const gate* held_at = nullptr)
    {
        ordered_work<std::string>::steps how;
        how.reserve = [this, room](std::size_t index) {
            // Asked again for the item it said yes to, it says yes again.
            if (index < reserved)
                return true;
            if (index != reserved)
                out_of_order = true;
            if (!room(index, reserved - released))
                return false;
            ++reserved;
            most_ahead = std::max(most_ahead, reserved - released);
            return true;
        };
        how.work = [this, held_at](std::size_t index, std::string& into) {
            work_begun.fetch_add(1);
            work_begun.notify_all();
            if (held_at != nullptr)
                held_at->pass();
            into = result_of(index);
            worked[index].fetch_add(1);
            work_ended.fetch_add(1);
        };
        how.release = [this](std::size_t index) {
            if (index != released)
                out_of_order = true;
            ++released;
        };
        return how;
    }

    void wait_for_work_begun(std::size_t at_least) const
    {
        for (std::size_t seen; (seen = work_begun.load()) < at_least;)
            work_begun.wait(seen);
    }
};

const auto always = [](std::size_t, std::size_t) { return true; };

// Takes every item in order, releasing each after it, and checks what came.
void take_all(ordered_work<std::string>& pool, std::size_t count, bool expect_results)
{
    for (std::size_t index = 0; index < count; ++index) {
        std::string* got = pool.take(index);
        if (expect_results) {
            ASSERT_NE(got, nullptr) << index;
            ASSERT_EQ(*got, result_of(index));
        } else {
            ASSERT_EQ(got, nullptr) << index;
        }
        pool.release(index);
    }
}

TEST(ordered_work, takes_every_item_in_order_whole_on_one_thread_and_many)
{
    struct row {
        std::size_t count;
        std::size_t window;
        unsigned threads;
    };
    const row rows[] = {
        {0, 4, 3},       {1, 1, 1},      {1, 8, 8},     {100, 1, 1},    {100, 1, 8},
        {1000, 3, 2},    {1000, 64, 1},  {1000, 64, 8}, {2000, 16, 4},  {500, 1024, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.count << " items, window " << r.window << ", " << r.threads << " threads");
        record seen(r.count);
        {
            ordered_work<std::string> pool(r.count, r.window, r.threads, seen.steps(always));
            take_all(pool, r.count, true);
        }
        EXPECT_FALSE(seen.out_of_order);
        EXPECT_EQ(seen.reserved, r.count);
        EXPECT_EQ(seen.released, r.count);
        EXPECT_LE(seen.most_ahead, r.window);
        for (std::size_t index = 0; index < r.count; ++index)
            ASSERT_EQ(seen.worked[index].load(), 1u) << index;
    }
}

// Many times round a small window: every slot is reused, and a result a
// window old must never be taken for the new one.
TEST(ordered_work, wraps_round_its_slots_many_times)
{
    constexpr std::size_t count = 20000;
    for (const std::size_t window : {std::size_t{2}, std::size_t{5}, std::size_t{32}}) {
        SCOPED_TRACE(testing::Message() << "window " << window);
        record seen(count);
        {
            ordered_work<std::string> pool(count, window, 4, seen.steps(always));
            take_all(pool, count, true);
        }
        EXPECT_FALSE(seen.out_of_order);
        EXPECT_EQ(seen.released, count);
        EXPECT_LE(seen.most_ahead, window);
    }
}

// Items kept by the consumer hold their room: the pool waits for releases,
// in runs of several, and goes on.
TEST(ordered_work, waits_for_room_that_releases_free)
{
    constexpr std::size_t count = 3000;
    record seen(count);
    {
        // Room for three items at a time, however large the window.
        ordered_work<std::string> pool(count, 256, 4,
                                       seen.steps([](std::size_t, std::size_t held) { return held < 3; }));
        for (std::size_t index = 0; index < count; ++index) {
            std::string* got = pool.take(index);
            ASSERT_NE(got, nullptr) << index;
            ASSERT_EQ(*got, result_of(index));
            // Two at a time: the item after an odd one has its room once
            // both are freed.
            if (index % 2 == 1)
                pool.release(index);
        }
    }
    EXPECT_FALSE(seen.out_of_order);
    EXPECT_LE(seen.most_ahead, 3u);
    EXPECT_EQ(seen.released, count);
}

// An item whose room cannot be had when the consumer comes to it is the
// consumer's, and so is every later one; nothing after it starts.
TEST(ordered_work, gives_the_consumer_an_item_refused_room_and_every_later_one)
{
    constexpr std::size_t count = 200;
    for (const std::size_t refused : {std::size_t{0}, std::size_t{1}, std::size_t{37}}) {
        for (const unsigned threads : {1u, 6u}) {
            SCOPED_TRACE(testing::Message() << "item " << refused << " refused, " << threads << " threads");
            record seen(count);
            {
                ordered_work<std::string> pool(
                    count, 16, threads,
                    seen.steps([refused](std::size_t index, std::size_t) { return index != refused; }));
                take_all(pool, refused, true);
                for (std::size_t index = refused; index < count; ++index)
                    ASSERT_EQ(pool.take(index), nullptr) << index;
            }
            EXPECT_FALSE(seen.out_of_order);
            EXPECT_EQ(seen.reserved, refused);
            EXPECT_EQ(seen.released, refused);
            EXPECT_EQ(seen.work_begun.load(), refused);
        }
    }
}

// With no thread, every item is the consumer's and none is worked.
TEST(ordered_work, without_threads_leaves_every_item_to_the_consumer)
{
    record seen(10);
    {
        ordered_work<std::string> pool(10, 4, 0, seen.steps(always));
        take_all(pool, 10, false);
    }
    EXPECT_EQ(seen.work_begun.load(), 0u);
    EXPECT_EQ(seen.reserved, 0u);
}

// Destroyed while every thread is inside an item and the window is full,
// the pool finishes those items, starts no other, and its threads, whether
// still in an item or waiting for room, are joined.
TEST(ordered_work, destroyed_mid_run_finishes_the_items_under_way_and_starts_none)
{
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        constexpr std::size_t count = 100;
        const std::size_t window = threads;
        record seen(count);
        gate held;
        auto pool = std::make_unique<ordered_work<std::string>>(count, window, threads, seen.steps(always, &held));
        seen.wait_for_work_begun(threads);
        // Destroyed on a thread of its own, since it waits for the items
        // that the gate holds; the gate opens before or after the stop.
        std::jthread destroyer([&] { pool.reset(); });
        held.open();
        destroyer.join();
        EXPECT_EQ(seen.work_begun.load(), window);
        EXPECT_EQ(seen.work_ended.load(), window);
        EXPECT_EQ(seen.released, 0u);
    }
}

// Destroyed with items done and not taken, and threads waiting for room.
TEST(ordered_work, destroyed_with_items_done_and_threads_waiting_for_room)
{
    constexpr std::size_t count = 1000;
    constexpr std::size_t window = 8;
    record seen(count);
    {
        ordered_work<std::string> pool(count, window, 4, seen.steps(always));
        ASSERT_NE(pool.take(0), nullptr);
        // The window fills, and then the threads can only wait.
        seen.wait_for_work_begun(window);
    }
    EXPECT_EQ(seen.work_begun.load(), window);
    EXPECT_EQ(seen.work_ended.load(), window);
}

// Stopped by another thread while the consumer waits for an item under way:
// the item comes whole, and each later one is done whole or the consumer's.
TEST(ordered_work, stopped_while_the_consumer_waits_gives_it_the_item_under_way)
{
    constexpr std::size_t count = 64;
    record seen(count);
    gate held;
    ordered_work<std::string> pool(count, 16, 3, seen.steps(always, &held));
    std::string* first = nullptr;
    std::jthread consumer([&] { first = pool.take(0); });
    seen.wait_for_work_begun(1);
    std::jthread stopper([&] { pool.stop(); });
    held.open();
    stopper.join();
    consumer.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, result_of(0));
    pool.release(0);
    bool left_to_the_consumer = false;
    for (std::size_t index = 1; index < count; ++index) {
        std::string* got = pool.take(index);
        if (got == nullptr) {
            left_to_the_consumer = true;
            continue;
        }
        ASSERT_FALSE(left_to_the_consumer) << "item " << index << " done after one left to the consumer";
        ASSERT_EQ(*got, result_of(index));
        pool.release(index);
    }
    EXPECT_TRUE(left_to_the_consumer);
    EXPECT_EQ(seen.work_begun.load(), seen.work_ended.load());
    EXPECT_LE(seen.work_begun.load(), 16u);
}

}  // namespace
}  // namespace zelk
