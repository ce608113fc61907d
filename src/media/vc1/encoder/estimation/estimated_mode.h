// The ways a macroblock of a P or B picture may be predicted, as the estimator decides among them and prices their
// macroblock headers (SMPTE 421M 7.1.3, BMVTYPE and DIRECTMB of 7.1.3.7).
#pragma once

#include <cstdint>

#include "media/vc1/coding/macroblock.h"

namespace kvx::vc1 {

enum class EstimatedMode : uint8_t {
    kIntra,
    kForward,
    kBackward,
    kInterpolated,
    kPredictedForward,  ///< With the predicted vector, and no coefficients.
    kPredictedBackward,
    kPredictedInterpolated,
    kDirectEstimated,  ///< Direct, without coefficients.
    kDirect,
};

/// Coded without coefficients.
constexpr bool is_skipped(EstimatedMode mode) {
    return mode >= EstimatedMode::kPredictedForward && mode <= EstimatedMode::kDirectEstimated;
}
constexpr bool is_direct(EstimatedMode mode) {
    return mode == EstimatedMode::kDirect || mode == EstimatedMode::kDirectEstimated;
}
/// The directions that a mode predicts from, as a set of `Prediction`; none for intra.
constexpr int directions_of(EstimatedMode mode) {
    switch (mode) {
        case EstimatedMode::kForward:
        case EstimatedMode::kPredictedForward: return kFromForward;
        case EstimatedMode::kBackward:
        case EstimatedMode::kPredictedBackward: return kFromBackward;
        case EstimatedMode::kIntra: return 0;
        default: return kInterpolated;
    }
}
/// The mode that sends the vector of one direction.
constexpr EstimatedMode searched_mode(int direction) {
    return direction == kForward ? EstimatedMode::kForward : EstimatedMode::kBackward;
}

}  // namespace kvx::vc1
