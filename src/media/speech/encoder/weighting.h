// Perceptual weighting (G.729 3.3): the searches minimise the error as heard through A(z / g1) / A(z / g2), which lets
// more of it lie under the formants.
#pragma once

#include <vector>

#include "primitives/speech/encoder/subframe.h"
#include "primitives/speech/filters.h"

namespace kvx::speech::g729 {

/// The coefficients of A(z) in Q12, of order 10 or 30.
using Polynomial = std::vector<int16_t>;

/// Q15
struct WeightingFactors {
    int16_t numerator;
    int16_t denominator;
};

struct SubframeFilters {
    SubframeFilters() = default;
    SubframeFilters(ConstSamples quantized, ConstSamples weighting_source, WeightingFactors factors);

    /// Weights `x`, which has its past before it. `memory` ends with the last output.
    Subframe weight(ConstSamples x, ConstSamples memory) const;
    /// Of the synthesis filter followed by the weighting, in Q12.
    Subframe impulse_response() const;

    Polynomial synthesis;
    Polynomial numerator;
    Polynomial denominator;
};

/// The log area ratio of a reflection coefficient, in Q11.
int reflection_to_lar(int16_t reflection);

/// Weights a tilted spectrum more strongly than a flat one, and more still when it has a sharp resonance.
class AdaptiveWeighting {
public:
    /// For the two subframes, from the frame's first two reflection coefficients and the spectrum of each.
    std::array<WeightingFactors, 2> choose(ConstSamples reflections, const std::array<Lsp, 2>& spectra);

private:
    using AreaRatios = std::array<int, 2>;

    WeightingFactors perceptual_weighting_factors(AreaRatios ratios, const Lsp& lsp);

    AreaRatios previous_{};
    bool is_flat_ = true;
};

}  // namespace kvx::speech::g729
