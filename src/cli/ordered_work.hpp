// Items done ahead by a pool of threads and taken strictly in their order by
// one consumer, which alone does what others can see: writing the archive,
// publishing a file, printing a line.  So a run with the pool does and says
// exactly what a run without it does, only sooner.
//
// Memory and descriptors stay bounded: at most `window` items are done or
// under way beyond the last one released, and an item starts only once
// `reserve` has found room for it.
#pragma once

#include "cli/processors.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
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
        // Under the lock, when the consumer is done with the item.
        std::function<void(std::size_t index)> release = [](std::size_t) {};
    };

    ordered_work(std::size_t item_count, std::size_t window, unsigned threads, steps how)
        : count(item_count), slots(window), done(window, false), plan(std::move(how))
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
    // consumer's to do.
    result_type* take(std::size_t index)
    {
        std::unique_lock lock(guard);
        if (!done[index % slots.size()]) {
            // Woken once the item and the few after it that are under way
            // are done, so that it then takes a run of them without a wait:
            // a wake-up for each item would cost more than the item.
            awaited = index;
            item_done.wait(lock, [&] { return batch_done(index) || (index >= started && stopping); });
            awaited = none;
        }
        return done[index % slots.size()] ? &*slots[index % slots.size()] : nullptr;
    }

    // The consumer is done with `index`, the oldest item; its room is free.
    void release(std::size_t index)
    {
        {
            std::lock_guard lock(guard);
            if (done[index % slots.size()]) {
                plan.release(index);
                done[index % slots.size()] = false;
                slots[index % slots.size()].reset();
            }
            released = index + 1;
            // The threads wait until half the window is free, for the same
            // reason; one is woken, and wakes the next if there is room for
            // more than its own item.
            if (idle_workers == 0 || started - released > slots.size() / 2)
                return;
        }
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

    // Item `index` is done, and so is every item under way of the next few.
    bool batch_done(std::size_t index) const
    {
        if (!done[index % slots.size()])
            return false;
        const std::size_t end = std::min({index + batch, started, index + slots.size()});
        for (std::size_t later = index + 1; later < end; ++later)
            if (!done[later % slots.size()])
                return false;
        return true;
    }

    void serve()
    {
        leave_ending_signals_to_the_main_thread();
        std::unique_lock lock(guard);
        for (;;) {
            const auto may_go_on = [&] {
                return stopping || started == count || (started - released < slots.size() && plan.reserve(started));
            };
            if (!may_go_on()) {
                ++idle_workers;
                room_freed.wait(lock, may_go_on);
                --idle_workers;
            }
            if (stopping || started == count)
                return;
            const std::size_t index = started++;
            if (idle_workers > 0 && may_go_on())
                room_freed.notify_one();
            lock.unlock();
            std::optional<result_type>& slot = slots[index % slots.size()];
            slot.emplace();
            plan.work(index, *slot);
            lock.lock();
            done[index % slots.size()] = true;
            if (awaited != none && batch_done(awaited))
                item_done.notify_one();
        }
    }

    const std::size_t count;
    std::vector<std::optional<result_type>> slots;
    std::vector<bool> done;
    steps plan;
    std::mutex guard;
    std::condition_variable room_freed;
    std::condition_variable item_done;
    std::size_t started = 0;
    std::size_t released = 0;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t awaited = none;
    unsigned idle_workers = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};

}  // namespace zelk
