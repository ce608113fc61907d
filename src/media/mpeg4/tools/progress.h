// A count of work done that only grows, such as the rows of a picture that are final, for the threads that wait for it.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace kvx::mpeg4 {

/// A new one is complete. Each has cache lines of its own, so that the threads that advance neighbours don't share one.
class alignas(64) Progress {
public:
    static constexpr int kComplete = INT_MAX;

    /// Only while no other thread knows it.
    void restart() { count_.store(0, std::memory_order_relaxed); }

    int count() const { return count_.load(std::memory_order_acquire); }
    bool complete() const { return count() == kComplete; }

    /// What the first `count` units hold is final.
    void advance(int count);

    /// Sleeps until at least `wanted` units are done, and returns how many are. A waiter that has caught up asks for
    /// `slack` more, so that it isn't woken for each unit.
    int wait(int wanted, int slack = 0) const {
        const int ready = count();
        return ready >= wanted ? ready : sleep_until(wanted, slack);
    }

private:
    int sleep_until(int wanted, int slack) const;

    std::atomic<int> count_ = kComplete;
    mutable std::mutex mutex_;
    mutable std::condition_variable advanced_;
    /// Nobody is woken for less than this. A sleeper sets it before it looks at `count_` for the last time, and
    /// `advance` stores the count before it looks here, so that one of the two sees the other.
    mutable std::atomic<int> least_wanted_ = kComplete;
};

}  // namespace kvx::mpeg4
