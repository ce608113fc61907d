// What the searches of a G.729 encoder share: the subframe of 40 samples, and the way in which they rank candidates.
#pragma once

#include "primitives/speech/vectors.h"

namespace kvx::speech::g729 {

using SubframeView = std::span<const int16_t, kSubframeSize>;

/// Exact, over every `step`th sample of `x`.
inline int64_t dot_product_of_every(size_t step, ConstSamples x, const int16_t* y) {
    int64_t sum = 0;
    for (size_t i = 0; i < x.size(); i += step) sum += x[i] * y[i];
    return sum;
}

constexpr Subframe shifted_right(SubframeView x, int shift) {
    Subframe result;
    for (int i = 0; i < kSubframeSize; ++i) result[i] = wrap16(x[i] >> shift);
    return result;
}

/// How well a candidate matches the target: its squared correlation over its energy.
struct Match {
    int16_t square;
    int16_t energy;

    static constexpr Match of(int16_t correlation, int64_t energy) {
        return {wrap16(correlation * correlation >> 15), wrap16(energy)};
    }

    /// Without a division. Of equal candidates, the one found first stays.
    constexpr bool beats(Match other) const { return square * other.energy > other.square * energy; }
};

/// Any candidate of positive energy beats this.
inline constexpr Match kNoMatch = {-1, 1};

}  // namespace kvx::speech::g729
