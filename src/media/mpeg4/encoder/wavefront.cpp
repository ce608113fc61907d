#include "media/mpeg4/encoder/wavefront.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

/// Fewer rows a band wait for each other more often; more leave threads idle at the start and the end of a VOP.
constexpr int kBandRows = 3;

/// A thread that has to sleep for the band above waits for a few macroblocks more, so that it isn't woken for each.
constexpr int kSlack = 4;

// One thread fewer codes the next VOPs where the threads have slept for more than a fifth of their time over a few
// VOPs; one more is tried where they have slept for less than a twentieth over a second or so.
constexpr double kMostSlept = 0.2, kLeastSlept = 0.05;
constexpr int kVopsBeforeFewer = 4, kVopsBeforeMore = 30;

}  // namespace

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
    next_band_ = 0;
    intra_left_ = most_intra(search_context);
    gave_up_ = false;
    slept_ = 0;
    // The bands are handed out in order, so the band that one waits for is always at work.
    const int bands = (rows + kBandRows - 1) / kBandRows, most = std::min(workers.thread_count(), bands);
    if (threads_ == 0 || threads_ > most) threads_ = most;
    const int threads = threads_;
    const Clock::time_point start = Clock::now();
    workers.parallel_for_loop(
        0, threads,
        [&](int) {
            MacroblockSearch search(search_context);
            for (int band = next_band_++; band < bands; band = next_band_++)
                code_band(band * kBandRows, search, context, rate_control, copy_source);
        },
        threads - 1);
    choose_threads(Clock::now() - start, most);
    if (gave_up_) return false;
    for (int row = 0; row < rows; ++row) bits.append(rows_[row].bits);
    write_stuffing(bits);
    return true;
}

void Wavefront::choose_threads(Clock::duration elapsed, int most) {
    ++vops_;
    thread_time_ += threads_ * elapsed;
    slept_time_ += Clock::duration(slept_.load(std::memory_order_relaxed));
    const double slept = std::chrono::duration<double>(slept_time_) / std::chrono::duration<double>(thread_time_);
    const bool fewer = vops_ >= kVopsBeforeFewer && slept > kMostSlept && threads_ > 1;
    const bool more = vops_ >= kVopsBeforeMore && slept < kLeastSlept && threads_ < most;
    if (!fewer && !more) return;
    threads_ += fewer ? -1 : 1;
    vops_ = 0;
    thread_time_ = slept_time_ = {};
}

int Wavefront::wait_for_row(int row, int needed) {
    const Progress& coded = rows_[row].coded;
    if (const int ready = coded.count(); ready >= needed) return ready;
    const Clock::time_point start = Clock::now();
    const int ready = coded.wait(needed, kSlack);
    slept_.fetch_add((Clock::now() - start).count(), std::memory_order_relaxed);
    return ready;
}

void Wavefront::code_band(int first_row, MacroblockSearch& search, const VopContext& context, RateControl& rate_control,
                          const SourceCopy* copy_source) {
    const int end_row = std::min(first_row + kBandRows, row_count_);
    try {
        // While the rows above are coded, which reach no further than their own borders.
        if (copy_source) (*copy_source)(context.picture, first_row, end_row);
        search_and_code(first_row, end_row, search, context, rate_control);
    } catch (...) {
        gave_up_ = true;
        for (int row = first_row; row < end_row; ++row) rows_[row].coded.advance(Progress::kComplete);
        throw;
    }
    for (int row = first_row; row < end_row; ++row) rows_[row].coded.advance(Progress::kComplete);
}

void Wavefront::search_and_code(int first_row, int end_row, MacroblockSearch& search, const VopContext& context,
                                RateControl& rate_control) {
    const MotionField& field = context.picture.motion;
    const int columns = field.columns(), band_rows = end_row - first_row;
    std::array<std::optional<RowCoder>, kBandRows> coders;
    for (int row = first_row; row < end_row; ++row) coders[row - first_row].emplace(context, rows_[row].bits);
    int above_coded = first_row == 0 ? Progress::kComplete : 0;
    // At each step, each row of the band codes one macroblock, two columns behind the row above.
    for (int step = 0; step < columns + 2 * (band_rows - 1); ++step) {
        for (int index = 0; index < band_rows; ++index) {
            const MacroblockPosition at = {step - 2 * index, first_row + index};
            if (at.column < 0 || at.column >= columns) continue;
            const int needed = std::min(at.column + 2, columns);
            if (index == 0 && above_coded < needed) above_coded = wait_for_row(at.row - 1, needed);
            if (gave_up_.load(std::memory_order_relaxed)) return;
            search.estimate(at);
            if (field[at].intra && intra_left_.fetch_sub(1, std::memory_order_relaxed) <= 0) {
                gave_up_ = true;
                return;
            }
            coders[index]->code(at, rate_control);
            if (index + 1 == band_rows) rows_[at.row].coded.advance(at.column + 1);
        }
    }
}

}  // namespace kvx::mpeg4
