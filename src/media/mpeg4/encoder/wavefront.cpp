#include "media/mpeg4/encoder/wavefront.h"

#include <algorithm>
#include <memory>

#include "media/mpeg4/tools/progress.h"

namespace kvx::mpeg4 {

void code_in_wavefront(Workers& workers, int columns, int rows, bool rows_wait,
                       const std::function<bool(h26x::MacroblockPosition)>& code) {
    // The macroblocks of each row that are done. A waiter that has caught up sleeps until a few more are, rather
    // than being woken for each one.
    constexpr int kSlack = 8;
    const std::unique_ptr<Progress[]> done = std::make_unique<Progress[]>(rows);
    for (int row = 0; row < rows; ++row) done[row].restart();
    // The loop hands out the rows in order, so the row above is always being coded by a thread that doesn't wait
    // for this one.
    workers.parallel_for_loop(0, rows, [&](int row) {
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
    });
}

}  // namespace kvx::mpeg4
