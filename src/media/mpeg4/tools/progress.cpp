/*
 * Lets `advance` pass without the mutex while nobody waits for the count it stores, and puts
 * waiters to sleep until the count suffices.
 */
#include "media/mpeg4/tools/progress.h"

#include <algorithm>

namespace kvx::mpeg4 {

void Progress::advance(int count) {
    count_.store(count, std::memory_order_seq_cst);
    if (count < least_wanted_.load(std::memory_order_seq_cst)) return;
    {
        // A sleeper holds the mutex from its last look at the count until it waits, so the
        // notification can't fall between the two.
        const std::lock_guard lock(mutex_);
        least_wanted_.store(kComplete, std::memory_order_relaxed);
    }
    advanced_.notify_all();
}

int Progress::sleep_until(int wanted, int slack) const {
    // Compared this way round, `wanted + slack` can't overflow.
    const int enough = wanted >= kComplete - slack ? kComplete : wanted + slack;
    std::unique_lock lock(mutex_);
    for (;;) {
        const int ready = count_.load(std::memory_order_seq_cst);
        if (ready >= wanted) return ready;
        least_wanted_.store(std::min(least_wanted_.load(std::memory_order_relaxed), enough), std::memory_order_seq_cst);
        // The count may have grown between the first look and the store.
        if (count_.load(std::memory_order_seq_cst) >= wanted) continue;
        advanced_.wait(lock);
    }
}

}  // namespace kvx::mpeg4
