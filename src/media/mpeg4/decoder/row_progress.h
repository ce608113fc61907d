// How many macroblock rows of a picture are final, for the pictures that are decoded beside it and predict from it.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace kvx::mpeg4 {

/// The count only grows, and it is final, with the borders, at `kComplete`. A new one counts as complete.
class RowProgress {
public:
    static constexpr int kComplete = INT_MAX;

    /// Only while no other thread knows the picture.
    void restart() { rows_.store(0, std::memory_order_relaxed); }

    int rows() const { return rows_.load(std::memory_order_acquire); }
    bool complete() const { return rows() == kComplete; }

    /// The samples and the motion of the first `rows` rows are final.
    void advance(int rows);

    /// Sleeps until at least `wanted` rows are final, and returns how many are.
    int wait(int wanted) const {
        const int ready = rows();
        return ready >= wanted ? ready : sleep_until(wanted);
    }

private:
    int sleep_until(int wanted) const;

    std::atomic<int> rows_ = kComplete;
    mutable std::mutex mutex_;
    mutable std::condition_variable advanced_;
    /// Nobody is woken for fewer rows than this. A sleeper sets it before it looks at `rows_` for the last time, and
    /// `advance` stores the rows before it looks here, so that one of the two sees the other.
    mutable std::atomic<int> least_wanted_ = kComplete;
};

}  // namespace kvx::mpeg4
