#include "media/mpeg4/decoder/row_progress.h"

#include <algorithm>

namespace kvx::mpeg4 {
namespace {

/// A reader that has caught up waits for this many rows more, so that it isn't woken for each row.
constexpr int kSlack = 2;

}  // namespace

void RowProgress::advance(int rows) {
    rows_.store(rows, std::memory_order_seq_cst);
    if (rows < least_wanted_.load(std::memory_order_seq_cst)) return;
    {
        const std::lock_guard lock(mutex_);
        least_wanted_.store(kComplete, std::memory_order_relaxed);
    }
    advanced_.notify_all();
}

int RowProgress::sleep_until(int wanted) const {
    const int enough = wanted >= kComplete - kSlack ? kComplete : wanted + kSlack;
    std::unique_lock lock(mutex_);
    for (;;) {
        const int ready = rows_.load(std::memory_order_seq_cst);
        if (ready >= wanted) return ready;
        least_wanted_.store(std::min(least_wanted_.load(std::memory_order_relaxed), enough), std::memory_order_seq_cst);
        // The rows may have come between the first look and the store.
        if (rows_.load(std::memory_order_seq_cst) >= wanted) continue;
        advanced_.wait(lock);
    }
}

}  // namespace kvx::mpeg4
