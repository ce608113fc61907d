// What a coded picture teaches the cost models: the prices that its decisions were made by, against the bits and the
// error that coding them left.
#include "media/vc1/encoder/estimation/motion_estimator.h"

#include "primitives/video/metrics/block_metrics.h"

namespace kvx::vc1 {

// Pairs what the estimator recorded for each macroblock with the bits and squared error that
// coding it left, and gives the pairs to the regression models, sorted by role. It has to follow
// both `estimate()` and the coding of the picture, as records and coded counts are matched by
// raster index. Single forward and intra decisions give samples; every other mode is passed over.
void MotionEstimator::update_models(CostModels& models, std::span<const CodedMacroblock> coded,
                                    const std::array<Plane<const uint8_t>, 3>& reconstruction) const {
    if (header_.is_intra()) return;
    const bool fast = settings_.fast_feedback;
    std::array<std::vector<int>, kModelCount> x, y;
    for (int index = 0; index < std::ssize(decisions_) && index < std::ssize(coded); ++index) {
        const EstimatedMacroblock& decision = decisions_[index];
        // With a grid 45 wide, index 100 is column 10 of row 2.
        const int column = index % grid_.width, row = index / grid_.width;
        // The error that the prices measure: with the chroma where the chroma counts.
        int64_t error = 0;
        for (int plane = 0; plane < (settings_.chroma_cost ? 3 : 1); ++plane) {
            const int size = plane ? 8 : 16;
            const Plane<const uint8_t> source = pictures_.source[plane], decoded = reconstruction[plane];
            error += block_metric_table<uint8_t>()
                         .of(size, size)
                         .ssd(&source.at(size * column, size * row), source.stride,
                              &decoded.at(size * column, size * row), decoded.stride);
        }
        // Summed in 64 bits and capped before the cast, so that a large error can't wrap.
        const auto squared = static_cast<int>(std::min<int64_t>(error, kNoCost));
        const int bits = coded[index].bits, vector_bits = coded[index].vector_bits;
        // Both sides are pushed together, so a role's `x` and `y` stay equally long and sample i
        // of one belongs to sample i of the other.
        const auto add = [&](ModelRole role, int64_t from, double to) {
            x[role].push_back(static_cast<int>(std::clamp<int64_t>(from, 0, kNoCost)));
            y[role].push_back(static_cast<int>(std::clamp(to, 0.0, static_cast<double>(kNoCost))));
        };
        // Vector bits are left out: with 60 bits, 10 of them for vectors, a lambda of 4 and an
        // error of 900, this is 50 * 4 + 900 = 1100.
        const double inter_cost = (bits - vector_bits) * lambda_ + squared;
        if (decision.mode == EstimatedMode::kForward) {
            if (fast) {
                add(kInterDistortion, decision.satd, inter_cost);
                add(kVectorBits,
                    std::abs(decision.vectors[0].x - decision.prediction.x) +
                        std::abs(decision.vectors[0].y - decision.prediction.y),
                    vector_bits);
            } else {
                add(kInterDistortion, decision.inter.distortion, squared);
                add(kInterBits, decision.inter.bits, bits - vector_bits);
            }
            // Sampled under either kind of feedback.
            add(kSadCost, decision.sad, inter_cost);
        } else if (decision.is_intra()) {
            if (fast) {
                add(kIntraDistortion, decision.source_satd, bits * lambda_ + squared);
            } else {
                add(kIntraDistortion, decision.intra.distortion, squared);
                add(kIntraBits, decision.intra.bits, bits);
            }
        }
    }
    // Roles that the current feedback leaves unsampled are still updated, with empty vectors.
    for (const ModelRole role : {kInterDistortion, kInterBits, kSadCost, kVectorBits, kIntraDistortion, kIntraBits})
        models[role].update(model_row_, x[role], y[role]);
}

}  // namespace kvx::vc1
