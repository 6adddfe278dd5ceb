// SPDX-License-Identifier: Zlib
// Items done ahead by a pool of threads and taken strictly in their order by
// one consumer, which alone does what others can see: writing the archive,
// publishing a file, printing a line.  So a run with the pool does and says
// exactly what a run without it does, only sooner.
//
// Memory and descriptors stay bounded: at most `window` items are done or
// under way beyond the last one released, and an item starts only once
// `reserve` has found room for it.
//
// One lock hands out the items in order and frees them in order; an item's
// slot says when it is done, and the threads that find no room wait for the
// consumer's next release.  tests/ordered_work_test.cpp holds it to all of
// that under ThreadSanitizer.
#pragma once

#include "tools/pipeline/processors.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace zelk {

template <class result_type>
class ordered_work {
public:
    struct steps {
        // Under the pool's lock, for each item in order before it starts:
        // whether there is room for it now.  False waits for a release.
        // It may be asked again for an item it has made room for, and must
        // then say true without taking more.
        std::function<bool(std::size_t index)> reserve = [](std::size_t) { return true; };
        // On a pool thread or the consumer's, outside the lock; must not
        // throw.
        std::function<void(std::size_t index, result_type& into)> work;
        // Under the lock, in order, for each item that was reserved, some
        // time after the consumer is done with it and at the latest when
        // the pool goes.
        std::function<void(std::size_t index)> release = [](std::size_t) {};
    };

    ordered_work(std::size_t item_count, std::size_t window, unsigned threads, steps how)
        : count(item_count), slots(std::max<std::size_t>(window, 1)), plan(std::move(how)),
          release_size(std::clamp<std::size_t>(slots.size() / 8, 1, 16))
    {
        // The threads that could be started do the work; with none, the
        // pool is stopped, and every item is the consumer's.  Memory that
        // runs short for a thread's stack must not end a run that one
        // thread could finish.
        try {
            workers.reserve(threads);
            for (unsigned i = 0; i < threads; ++i)
                workers.emplace_back([this, token = stopping.get_token()] { serve(token); });
        } catch (...) {
        }
        if (workers.empty())
            stop();
    }
    ordered_work(const ordered_work&) = delete;
    ordered_work& operator=(const ordered_work&) = delete;
    // On the consumer's thread, as every release is: the items it is done
    // with are released to the plan, which may count on it.
    ~ordered_work()
    {
        stop();
        std::lock_guard lock(guard);
        release_pending();
    }

    // The item `index`, the oldest not yet released, once it is done; null
    // when it is the consumer's to do: the pool was stopped before the item
    // started, or the item found no room when the consumer came to it.  Only
    // the consumer's releases make room, so the item would wait for ever:
    // the pool stops then, and every later item is the consumer's too.  An
    // item that no thread has started yet, the consumer does itself rather
    // than wait for one.
    result_type* take(std::size_t index)
    {
        slot& mine = slots[index % slots.size()];
        if (mine.done.load(std::memory_order_acquire) == index + 1)
            return &*mine.result;
        enum class next { wait, do_it_here, consumers, no_room } then = next::wait;
        {
            std::lock_guard lock(guard);
            // The item may wait for room that the consumer has yet to free.
            release_pending();
            if (index >= started) {
                if (stopping.stop_requested() || index > started)
                    then = next::consumers;
                else if (!room_for_next())
                    then = next::no_room;
                else {
                    then = next::do_it_here;
                    ++started;
                }
            }
            wake_if_waiting();
        }
        switch (then) {
        case next::consumers:
            return nullptr;
        case next::no_room:
            stop();
            return nullptr;
        case next::do_it_here:
            do_item(index);
            break;
        case next::wait:
            // Rather than sleep, the consumer does items yet to start, one at
            // a time, as a thread of the pool would: small files take less
            // than a wake-up.
            while (mine.done.load(std::memory_order_acquire) != index + 1)
                if (const std::optional<std::size_t> other = claim_next())
                    do_item(*other);
                else
                    break;
            for (std::size_t seen; (seen = mine.done.load(std::memory_order_acquire)) != index + 1;)
                mine.done.wait(seen, std::memory_order_acquire);
            break;
        }
        return &*mine.result;
    }

    // The consumer is done with `index`, the oldest item, and every one
    // before it.  Their room is freed a few items at a time, in one turn of
    // the lock, or at once when a thread waits for it.
    void release(std::size_t index)
    {
        released_by_consumer = std::max(released_by_consumer, index + 1);
        if (released_by_consumer - released < release_size && waiting_workers.load() == 0)
            return;
        std::lock_guard lock(guard);
        release_pending();
        wake_if_waiting();
    }

    // No more items start; those under way are finished before it returns.
    // The items not started are the consumer's; those done are still taken.
    // While the consumer waits in take, another thread may stop the pool:
    // the item waited for is under way, and is finished.
    void stop()
    {
        if (!stopping.request_stop())
            return;
        wake_workers();
        workers.clear();
    }

private:
    struct slot {
        // The index of the item plus one once it is done, 0 while it is free
        // or under way: a slot holds one item at a time, since the item a
        // window later starts only after this one is released.
        std::atomic<std::size_t> done = 0;
        std::optional<result_type> result;
    };

    // Under the lock: whether the next item may start now.
    bool room_for_next() { return started < count && started - released < slots.size() && plan.reserve(started); }

    // The next item, started by the caller; nothing when it has no room yet
    // or the pool is stopped.
    std::optional<std::size_t> claim_next()
    {
        std::lock_guard lock(guard);
        if (stopping.stop_requested() || !room_for_next())
            return std::nullopt;
        return started++;
    }

    // Under the lock, on the consumer's thread, the only one that writes
    // `released`.
    void release_pending()
    {
        for (const std::size_t end = std::min(released_by_consumer, started); released < end; ++released) {
            slot& freed = slots[released % slots.size()];
            plan.release(released);
            freed.result.reset();
            freed.done.store(0, std::memory_order_relaxed);
        }
    }

    // Under the lock.  The threads that wait are woken only once half the
    // window is free and the next item has room: a wake-up costs the
    // consumer more than most items, and one for each item freed would
    // come as often as the items.
    void wake_if_waiting()
    {
        if (waiting_workers.load() > 0 && started - released <= slots.size() / 2 && room_for_next())
            wake_workers();
    }

    void wake_workers()
    {
        room_turn.fetch_add(1);
        room_turn.notify_all();
    }

    void serve(std::stop_token stop_asked)
    {
        leave_ending_signals_to_the_main_thread();
        for (;;) {
            std::unique_lock lock(guard);
            // Read before the checks: a release or a stop after them changes
            // it, and the wait below then returns at once.
            const unsigned turn = room_turn.load();
            if (stop_asked.stop_requested() || started == count)
                return;
            if (!room_for_next()) {
                ++waiting_workers;
                lock.unlock();
                room_turn.wait(turn);
                --waiting_workers;
                continue;
            }
            const std::size_t index = started++;
            lock.unlock();
            do_item(index);
        }
    }

    // Outside the lock, for an item that this thread has claimed.
    void do_item(std::size_t index)
    {
        slot& into = slots[index % slots.size()];
        into.result.emplace();
        plan.work(index, *into.result);
        into.done.store(index + 1, std::memory_order_release);
        into.done.notify_one();
    }

    const std::size_t count;
    std::vector<slot> slots;
    steps plan;
    const std::size_t release_size;
    std::mutex guard;
    // Under the lock.
    std::size_t started = 0;
    std::size_t released = 0;
    // The consumer's own: released to the plan under the lock, later.
    std::size_t released_by_consumer = 0;
    // Turned by each release that may let a waiting thread go on, and by
    // the stop.
    std::atomic<unsigned> room_turn = 0;
    std::atomic<unsigned> waiting_workers = 0;
    std::stop_source stopping;
    // Last, so that the threads are joined before what they use goes.
    std::vector<std::jthread> workers;
};

}  // namespace zelk
