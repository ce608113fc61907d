#include "media/mpeg4/encoder/wavefront.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

#include "media/mpeg4/tools/progress.h"

namespace kvx::mpeg4 {

bool Wavefront::shares_next() {
    // One run in this many goes the other way, since the load of the machine changes.
    constexpr int kTrialPeriod = 32;
    if (workers_.thread_count() == 1 || shared_.value == 0) return true;
    if (alone_.value == 0) return false;
    const bool shared_is_faster = shared_.value < alone_.value;
    return ++runs_ % kTrialPeriod == 0 ? !shared_is_faster : shared_is_faster;
}

void Wavefront::run(int columns, int rows, bool rows_wait, const std::function<bool(h26x::MacroblockPosition)>& code) {
    // The macroblocks of each row that are done. A waiter that has caught up sleeps until a few more are, rather
    // than being woken for each one.
    constexpr int kSlack = 8;
    const std::unique_ptr<Progress[]> done = std::make_unique<Progress[]>(rows);
    for (int row = 0; row < rows; ++row) done[row].restart();
    const bool shares = shares_next();
    const auto start = std::chrono::steady_clock::now();
    // The loop hands out the rows in order, so the row above is always being coded by a thread that doesn't wait
    // for this one.
    workers_.parallel_for_loop(
        0, rows,
        [&](int row) {
            try {
                for (int column = 0; column < columns; ++column) {
                    if (row > 0 && rows_wait) done[row - 1].wait(std::min(column + 2, columns), kSlack);
                    if (!code({column, row})) break;
                    done[row].advance(column + 1);
                }
            } catch (...) {
                done[row].advance(Progress::kComplete);
                throw;
            }
            done[row].advance(Progress::kComplete);
        },
        shares ? INT_MAX : 0);
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    (shares ? shared_ : alone_).learn(elapsed.count() / (columns * rows));
}

}  // namespace kvx::mpeg4
