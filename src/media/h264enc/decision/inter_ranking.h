// What the searches of P and B macroblocks share: the ranking of their candidates and the test for an even residual.
#pragma once

#include "media/h264enc/decision/trials.h"

namespace kvx::h264::enc {

/// Keeps the best inter candidate: by trial where every candidate gets one, else by estimate. The earlier of two equal
/// candidates holds.
template <typename Sample>
class InterRanking {
public:
    InterRanking(const MacroblockContext<Sample>& context, Trials<Sample>& trials)
        : by_trial_(context.tools.trial_every_candidate), trials_(trials) {}

    void offer(const Macroblock& mb, Cost estimate, bool worth_a_trial = true) {
        least_estimate_ = std::min(least_estimate_, estimate);
        const Cost cost = !by_trial_ ? estimate : worth_a_trial ? trials_.inter(mb, best_.cost) : kNoCost;
        if (cost < best_.cost) best_ = {mb, cost};
    }

    Cost least_estimate() const { return least_estimate_; }
    Candidate& best() { return best_; }

private:
    bool by_trial_;
    Trials<Sample>& trials_;
    Candidate best_;
    Cost least_estimate_ = kNoCost;
};

/// Whether the residual of a square partition is too small, or too evenly spread over its quarters, to gain by a split.
/// `prediction` is that of the whole macroblock.
template <typename Sample>
bool is_homogeneous(const MacroblockContext<Sample>& context, dsp::Block<const Sample> prediction,
                    const Partition& part) {
    const int side = part.width / 2;
    const int small = kGoodInterCost[context.cost_qp] * side * side / 16;
    const auto sad = context.metrics.of(4 * side, 4 * side).sad;
    int first = -1;
    bool all_small = true;
    bool all_alike = true;
    for_each_piece(part, {side, side}, [&](const Partition& quarter) {
        const int x = 4 * quarter.x, y = 4 * quarter.y;
        const int value =
            sad(&context.source_luma(x, y), context.source_luma.stride, &prediction(x, y), prediction.stride);
        if (first < 0) first = value;
        all_small &= value <= small;
        all_alike &= 4 * value > 3 * first && 3 * value < 4 * first;
    });
    return all_small || all_alike;
}

}  // namespace kvx::h264::enc
