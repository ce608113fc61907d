#include "media/mpeg4/encoder/wavefront.h"

#include <algorithm>

namespace kvx::mpeg4 {

using namespace h26x;

bool Wavefront::encode(const VopContext& search_context, const VopContext& context, RateControl& rate_control,
                       const SourceCopy* copy_source, Workers& workers, BitWriter& bits) {
    const int rows = context.picture.motion.rows();
    if (row_count_ != rows) {
        rows_ = std::make_unique<Row[]>(rows);
        row_count_ = rows;
    }
    for (int row = 0; row < rows; ++row) {
        rows_[row].coded.restart();
        rows_[row].bits.clear();
    }
    next_row_ = 0;
    intra_left_ = most_intra(search_context);
    gave_up_ = false;
    // The rows are handed out in order, so the row that one waits for is always at work.
    const int threads = std::min(workers.thread_count(), rows);
    workers.parallel_for_loop(
        0, threads,
        [&](int) {
            MacroblockSearch search(search_context);
            for (int row = next_row_++; row < rows; row = next_row_++)
                code_row(row, search, context, rate_control, copy_source);
        },
        threads - 1);
    if (gave_up_) return false;
    for (int row = 0; row < rows; ++row) bits.append(rows_[row].bits);
    write_stuffing(bits);
    return true;
}

void Wavefront::code_row(int row, MacroblockSearch& search, const VopContext& context, RateControl& rate_control,
                         const SourceCopy* copy_source) {
    try {
        // While the rows above are coded, which reach no further than their own borders.
        if (copy_source) (*copy_source)(context.picture, row, row + 1);
        search_and_code(row, search, context, rate_control);
    } catch (...) {
        gave_up_ = true;
        rows_[row].coded.advance(Progress::kComplete);
        throw;
    }
    rows_[row].coded.advance(Progress::kComplete);
}

void Wavefront::search_and_code(int row, MacroblockSearch& search, const VopContext& context,
                                RateControl& rate_control) {
    // A thread that has to sleep for the row above waits for a few macroblocks more, so that it isn't woken for each.
    constexpr int kSlack = 4;
    const MotionField& field = context.picture.motion;
    const int columns = field.columns();
    Row& own = rows_[row];
    RowCoder coder(context, own.bits);
    int above_coded = row == 0 ? Progress::kComplete : 0;
    for (MacroblockPosition at = {0, row}; at.column < columns; ++at.column) {
        const int needed = std::min(at.column + 2, columns);
        if (above_coded < needed) above_coded = rows_[row - 1].coded.wait(needed, kSlack);
        if (gave_up_.load(std::memory_order_relaxed)) return;
        search.estimate(at);
        if (field[at].intra && intra_left_.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            gave_up_ = true;
            return;
        }
        coder.code(at, rate_control);
        own.coded.advance(at.column + 1);
    }
}

}  // namespace kvx::mpeg4
