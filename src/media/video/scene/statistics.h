// What the scene analyser measures in a luma plane, by blocks of 4x4 samples.
#pragma once

#include <cstdint>

#include "primitives/memory/plane.h"

namespace kvx {

/// Sums over the blocks that are not flat, or have changed. All four measures are for one sample, and rounded.
struct SceneAnalyzerStats {
    int64_t mean_sum = 0;
    int64_t activity_sum = 0;   ///< The distance from the block's mean.
    int64_t diff_sum = 0;       ///< The distance from the reference at the same place,
    int64_t best_diff_sum = 0;  ///< and at the place that a motion search finds.
    int count = 0;
    int static_count = 0;  ///< The blocks whose difference is at most 1.

    int mean() const { return average(mean_sum); }
    int activity() const { return average(activity_sum); }
    int diff() const { return average(diff_sum); }
    int best_diff() const { return average(best_diff_sum); }

private:
    int average(int64_t sum) const { return count > 0 ? static_cast<int>((sum + count / 2) / count) : 0; }
};

/// The samples that have to be readable behind each row of a reference. Their values don't matter.
inline constexpr int kSearchOverreach = 3;

/// Without the differences.
SceneAnalyzerStats analyze_intra(Plane<const uint8_t> picture);
/// The planes have the same size.
SceneAnalyzerStats analyze_inter(Plane<const uint8_t> reference, Plane<const uint8_t> picture);

}  // namespace kvx
