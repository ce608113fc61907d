// Forced updating: a macroblock that P pictures go on predicting is coded intra again now and then. The inverse
// transforms of an encoder and of a decoder may each differ from the exact one within IEEE 1180, and where a
// standard has no mismatch control, every residual that a prediction adds moves the two reconstructions a little
// further apart. ITU-T H.261 3.4 and H.263 4.4 bound the run at 132 codings, and so does ISO/IEC 11172-2.
#pragma once

#include <vector>

namespace kvx {

class ForcedUpdates {
public:
    /// Of each 132 codings of a macroblock one at least is intra: no more than this many predictions in a row.
    static constexpr int kStandardPeriod = 131;

    ForcedUpdates() = default;
    /// Each of `macroblocks` is coded intra once `period` predictions in a row have added to it; 0 for never.
    ForcedUpdates(int period, int macroblocks) : period_(period), counts_(period > 0 ? macroblocks : 0) {}

    /// The standard period where groups of `interval` pictures would let a run grow past it, else none.
    static ForcedUpdates for_interval(int interval, int macroblocks) {
        return {interval > kStandardPeriod + 1 ? kStandardPeriod : 0, macroblocks};
    }

    int period() const { return period_; }

    /// After an intra picture each macroblock starts as if predicted as often as its address says, so that the updates
    /// of the P pictures after it are spread over the period rather than falling on one picture.
    void restart() {
        for (size_t address = 0; address < counts_.size(); ++address)
            counts_[address] = static_cast<int>(address % period_);
    }
    bool is_due(int address) const { return period_ > 0 && counts_[address] >= period_; }
    void count_intra(int address) {
        if (period_ > 0) counts_[address] = 0;
    }
    void count_prediction(int address) {
        if (period_ > 0) ++counts_[address];
    }

private:
    int period_ = 0;
    std::vector<int> counts_;
};

}  // namespace kvx
