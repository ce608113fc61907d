#include "media/mpeg4/encoder/wavefront.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "media/mpeg4/tools/progress.h"

namespace kvx::mpeg4 {

bool Wavefront::prefers_helpers() const {
    // On a busy machine the helpers' processor time is taken from the rest of the process, and the caller's caches
    // miss what the helpers wrote, so a small gain here is a loss in the whole.
    constexpr double kLeastGain = 0.7;
    return shared_.value < kLeastGain * alone_.value;
}

/// The load of the machine changes, so a run now and then goes the other way.
bool Wavefront::shares_next() {
    is_trial_ = false;
    if (workers_.thread_count() == 1) return false;
    if (shared_.value == 0) return true;
    if (alone_.value == 0) return false;
    is_trial_ = ++runs_ >= trial_period_;
    if (is_trial_) runs_ = 0;
    return is_trial_ != prefers_helpers();
}

void Wavefront::run(int columns, int rows, bool rows_wait, const std::function<bool(h26x::MacroblockPosition)>& code,
                    const std::function<void()>& code_alone) {
    const bool shares = shares_next();
    const auto start = std::chrono::steady_clock::now();
    shares ? run_in_bands(columns, rows, rows_wait, code) : code_alone();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    (shares ? shared_ : alone_).learn(elapsed.count() / (columns * rows), is_trial_);
    if (is_trial_)
        trial_period_ =
            prefers_helpers() == shares ? kFirstTrialPeriod : std::min(2 * trial_period_, kLongestTrialPeriod);
}

void Wavefront::run_in_bands(int columns, int rows, bool rows_wait,
                             const std::function<bool(h26x::MacroblockPosition)>& code) {
    // A thread takes a band of rows and sweeps it diagonally, each row two macroblocks behind the one above. So only
    // the top row of a band waits for another thread, for the bottom row of the band above, which is all that a
    // band tells. A waiter that has caught up sleeps until a few more macroblocks are done, rather than being woken
    // for each one.
    constexpr int kBandRows = 4;
    constexpr int kSlack = 8;
    const int bands = (rows + kBandRows - 1) / kBandRows;
    const std::unique_ptr<Progress[]> done = std::make_unique<Progress[]>(bands);
    for (int band = 0; band < bands; ++band) done[band].restart();
    // The loop hands out the bands in order, so the band above is always being coded by a thread that doesn't wait
    // for this one.
    workers_.parallel_for_loop(0, bands, [&](int band) {
        const int top = band * kBandRows, height = std::min(kBandRows, rows - top);
        std::array<bool, kBandRows> has_ended{};
        try {
            for (int step = 0; step < columns + 2 * (height - 1); ++step) {
                for (int row = 0; row < height; ++row) {
                    const int column = step - 2 * row;
                    if (column < 0 || column >= columns || has_ended[row]) continue;
                    if (row == 0 && band > 0 && rows_wait) done[band - 1].wait(std::min(column + 2, columns), kSlack);
                    has_ended[row] = !code({column, top + row});
                    if (row == height - 1) done[band].advance(has_ended[row] ? Progress::kComplete : column + 1);
                }
            }
        } catch (...) {
            done[band].advance(Progress::kComplete);
            throw;
        }
        done[band].advance(Progress::kComplete);
    });
}

}  // namespace kvx::mpeg4
