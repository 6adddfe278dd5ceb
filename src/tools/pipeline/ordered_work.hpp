// Items done ahead by a pool of threads and taken strictly in their order by
// one consumer, which alone does what others can see: writing the archive,
// publishing a file, printing a line.  So a run with the pool does and says
// exactly what a run without it does, only sooner.
//
// Memory and descriptors stay bounded: at most `window` items are done or
// under way beyond the last one released, and an item starts only once
// `reserve` has found room for it.
#pragma once

#include "tools/pipeline/processors.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zelk {

// The pools alive, stopped when the program exits: a fatal error ends the
// run with std::exit, which unwinds nothing, and no thread may still be
// writing while the process winds down.
class stoppable_pool {
public:
    virtual void stop() = 0;

protected:
    stoppable_pool()
    {
        std::lock_guard lock(registry_guard());
        if (registry().empty() && !registered_at_exit()) {
            registered_at_exit() = true;
            std::atexit([] {
                std::vector<stoppable_pool*> alive;
                {
                    std::lock_guard held(registry_guard());
                    alive = registry();
                }
                for (stoppable_pool* pool : alive)
                    pool->stop();
            });
        }
        registry().push_back(this);
    }
    virtual ~stoppable_pool()
    {
        std::lock_guard lock(registry_guard());
        std::erase(registry(), this);
    }

private:
    static std::vector<stoppable_pool*>& registry()
    {
        static std::vector<stoppable_pool*> pools;
        return pools;
    }
    static std::mutex& registry_guard()
    {
        static std::mutex guard;
        return guard;
    }
    static bool& registered_at_exit()
    {
        static bool registered = false;
        return registered;
    }
};

template <class result_type>
class ordered_work final : public stoppable_pool {
public:
    struct steps {
        // Under the pool's lock, for each item in order before it starts:
        // whether there is room for it now.  False waits for a release.
        // It may be asked again for an item it has made room for, and must
        // then say true without taking more.
        std::function<bool(std::size_t index)> reserve = [](std::size_t) { return true; };
        // On a pool thread, outside the lock; must not throw.
        std::function<void(std::size_t index, result_type& into)> work;
        // Under the lock, in order, some time after the consumer is done
        // with the item and before the pool waits for room.
        std::function<void(std::size_t index)> release = [](std::size_t) {};
    };

    ordered_work(std::size_t item_count, std::size_t window, unsigned threads, steps how)
        : count(item_count), slots(window), done(std::make_unique<std::atomic<std::size_t>[]>(window)),
          plan(std::move(how)), claim_size(std::clamp<std::size_t>(window / (2 * std::max(threads, 1u)), 1, batch)),
          release_size(std::clamp<std::size_t>(window / 8, 1, batch))
    {
        // The threads that could be started do the work; with none, the
        // pool is stopped, and every item is the consumer's.  Memory that
        // runs short for a thread's stack must not end a run that one
        // thread could finish.
        try {
            workers.reserve(threads);
            for (unsigned i = 0; i < threads; ++i)
                workers.emplace_back([this] { serve(); });
        } catch (...) {
            if (workers.empty())
                stop();
        }
    }
    ordered_work(const ordered_work&) = delete;
    ordered_work& operator=(const ordered_work&) = delete;
    ~ordered_work() { stop(); }

    // The item `index`, the oldest not yet released, once it is done; null
    // when the pool was stopped before it started, and it is the
    // consumer's to do.  While it is under way, the caller does items yet
    // to start, as a worker would, so `work` runs on the consumer's thread
    // too.
    result_type* take(std::size_t index)
    {
        if (!is_done(index)) {
            std::unique_lock lock(guard);
            // The item may wait for room that the consumer has yet to free.
            release_pending();
            if (idle_workers.load() > 0 && room_for_next())
                room_freed.notify_one();
            const auto ready = [&] { return batch_done(index) || (index >= started && stopping); };
            // Rather than wait, the consumer does the next item to start
            // itself, one at a time, while there is one.
            while (!ready() && !stopping && room_for_next()) {
                const std::size_t mine = claim(1);
                lock.unlock();
                do_item(mine);
                lock.lock();
            }
            // Woken once the item and the few after it that are under way
            // are done, so that it then takes a run of them without a wait:
            // a wake-up for each item would cost more than the item.
            awaited.store(index);
            item_done.wait(lock, ready);
            awaited.store(none);
        }
        return is_done(index) ? &*slots[index % slots.size()] : nullptr;
    }

    // The consumer is done with `index`, the oldest item.  Its room is
    // freed with a few others, in one turn of the lock, or at once when a
    // thread waits for it.
    void release(std::size_t index)
    {
        released_by_consumer = index + 1;
        if (released_by_consumer - released < release_size && idle_workers.load() == 0)
            return;
        bool wake = false;
        {
            std::lock_guard lock(guard);
            release_pending();
            // The threads wait until half the window is free, for the same
            // reason; one is woken, and wakes the next if there is room for
            // more than its own item.  Not before its item has room: a
            // wake-up costs the consumer more than most items.
            wake = idle_workers.load() > 0 && started - released <= slots.size() / 2 && room_for_next();
        }
        if (wake)
            room_freed.notify_one();
    }

    // No more items start; those under way are finished.  The items not
    // started are the consumer's; those done are dropped with the pool.
    void stop() override
    {
        {
            std::lock_guard lock(guard);
            stopping = true;
        }
        room_freed.notify_all();
        for (std::thread& worker : workers)
            if (worker.joinable())
                worker.join();
        item_done.notify_all();
    }

private:
    static constexpr std::size_t batch = 16;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // A slot holds the index of its item plus one once the item is done,
    // and 0 while it is free or under way: a slot may hold the item a
    // window before `index`, done and not yet released.
    bool is_done(std::size_t index) const
    {
        return done[index % slots.size()].load() == index + 1;
    }

    // Under the lock: whether the next item may start now.
    bool room_for_next() { return started < count && started - released < slots.size() && plan.reserve(started); }

    // Under the lock, once room_for_next() said yes: starts the next item and
    // up to `most` in all while there is room; the first of them.
    std::size_t claim(std::size_t most)
    {
        const std::size_t first = started++;
        while (started - first < most && room_for_next())
            ++started;
        started_so_far.store(started);
        return first;
    }

    // Under the lock.
    void release_pending()
    {
        for (; released < released_by_consumer; ++released) {
            const std::size_t at = released % slots.size();
            if (done[at].load(std::memory_order_relaxed) == released + 1) {
                plan.release(released);
                done[at].store(0, std::memory_order_relaxed);
                slots[at].reset();
            }
        }
    }

    // Item `index` is done, and so is every item under way of the next few.
    // Without the lock, a thread that finishes one of them may miss another
    // finishing at the same time; the last of them to finish sees all.
    bool batch_done(std::size_t index) const
    {
        if (!is_done(index))
            return false;
        const std::size_t end = std::min({index + batch, started_so_far.load(), index + slots.size()});
        for (std::size_t later = index + 1; later < end; ++later)
            if (!is_done(later))
                return false;
        return true;
    }

    void serve()
    {
        leave_ending_signals_to_the_main_thread();
        std::unique_lock lock(guard);
        for (;;) {
            const auto may_go_on = [&] { return stopping || started == count || room_for_next(); };
            if (!may_go_on()) {
                ++idle_workers;
                room_freed.wait(lock, may_go_on);
                --idle_workers;
            }
            if (stopping || started == count)
                return;
            // A few items at a time, so that the threads meet at the lock
            // once for several.
            const std::size_t first = claim(claim_size);
            const std::size_t end = started;
            if (idle_workers.load() > 0 && may_go_on())
                room_freed.notify_one();
            lock.unlock();
            for (std::size_t index = first; index < end; ++index)
                do_item(index);
            lock.lock();
        }
    }

    // Outside the lock, for an item that this thread has claimed.
    void do_item(std::size_t index)
    {
        std::optional<result_type>& slot = slots[index % slots.size()];
        slot.emplace();
        plan.work(index, *slot);
        // Sequentially consistent with the consumer's `awaited`: either it
        // sees the item done, or this sees it waiting.
        done[index % slots.size()].store(index + 1);
        if (const std::size_t waiting = awaited.load(); waiting != none && batch_done(waiting)) {
            // Taken so that the consumer is either waiting or yet to look at
            // its items.
            { std::lock_guard held(guard); }
            item_done.notify_one();
        }
    }

    const std::size_t count;
    std::vector<std::optional<result_type>> slots;
    std::unique_ptr<std::atomic<std::size_t>[]> done;
    steps plan;
    const std::size_t claim_size;
    const std::size_t release_size;
    std::mutex guard;
    std::condition_variable room_freed;
    std::condition_variable item_done;
    // Under the lock.
    std::size_t started = 0;
    std::size_t released = 0;
    bool stopping = false;
    // The consumer's own: released to the plan under the lock, later.
    std::size_t released_by_consumer = 0;
    std::atomic<std::size_t> awaited = none;
    // `started`, for a look without the lock.
    std::atomic<std::size_t> started_so_far = 0;
    std::atomic<unsigned> idle_workers = 0;
    std::vector<std::thread> workers;
};

}  // namespace zelk
