// Codes the macroblocks of a VOP on several threads, a band of rows on each, so that every macroblock comes after those
// left of, above left of, above and above right of it. Those are all that the prediction of vectors and of intra
// coefficients looks at, so each macroblock sees what it would see in a raster scan.
#pragma once

#include <functional>

#include "media/h26x/macroblock/macroblock.h"
#include "media/video/workers.h"

namespace kvx::mpeg4 {

/// What the thread of one row changes at every macroblock, on cache lines of its own: lines shared with the next
/// row's would go back and forth between their processors.
template <typename T>
struct alignas(64) RowOwn {
    T value;
};

/// One kind of work, such as the motion search of P-VOPs. The rows wait for each other often, and a thread that
/// waits on a busy machine may not get its processor back for a while, so helpers can make the work slower than the
/// caller's thread alone. Each kind keeps the time that a macroblock takes either way, takes the helpers where they
/// are clearly faster, and tries the other way now and then: soon after the choice has changed, and ever more
/// rarely while trials bear it out.
class Wavefront {
public:
    explicit Wavefront(Workers& workers) : workers_(workers) {}

    /// Calls `code(at)` for every macroblock on the workers, from left to right within a row: a `false` ends the row,
    /// and the rows below it then wait for it no longer, and without `rows_wait` they never do. Or calls
    /// `code_alone()`, which codes them all in raster order on the caller's thread.
    void run(int columns, int rows, bool rows_wait, const std::function<bool(h26x::MacroblockPosition)>& code,
             const std::function<void()>& code_alone);

private:
    /// Nanoseconds a macroblock, a running mean; 0 while unknown. A trial replaces what was known, which is old.
    struct Pace {
        void learn(double sample, bool is_trial) {
            value = value == 0 || is_trial ? sample : value + (sample - value) / 4;
        }
        double value = 0;
    };

    bool prefers_helpers() const;
    bool shares_next();
    void run_in_bands(int columns, int rows, bool rows_wait, const std::function<bool(h26x::MacroblockPosition)>& code);

    Workers& workers_;
    Pace alone_;
    Pace shared_;
    int runs_ = 0;  ///< Since the last trial
    int trial_period_ = kFirstTrialPeriod;
    bool is_trial_ = false;

    static constexpr int kFirstTrialPeriod = 16;
    static constexpr int kLongestTrialPeriod = 256;
};

}  // namespace kvx::mpeg4
