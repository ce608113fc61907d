/*
 * Turns linear prediction coefficients into a perceptual weighting and applies it to subframes.
 * AdaptiveWeighting picks a pair of factors for each of a frame's two subframes, and
 * SubframeFilters scales one polynomial by them into the numerator and denominator it filters
 * with. The choice leans on the preceding frame's ratios and verdict, so choose must run once for
 * each frame, in order.
 */
#include "media/speech/encoder/weighting.h"

#include "primitives/speech/line_spectrum.h"

namespace kvx::speech::g729 {

SubframeFilters::SubframeFilters(ConstSamples quantized, ConstSamples weighting_source, WeightingFactors factors)
    : synthesis(quantized.begin(), quantized.end()),
      numerator(weighting_source.size()),
      denominator(weighting_source.size()) {
    weight_lpc_coefficients_s16(weighting_source, factors.numerator, numerator);
    weight_lpc_coefficients_s16(weighting_source, factors.denominator, denominator);
}

Subframe SubframeFilters::weight(ConstSamples x, ConstSamples memory) const {
    Subframe y;
    filter_lpc_residual_s16(numerator, x, y);
    filter_lpc_synthesis_s16(denominator, y, y, memory);
    return y;
}

Subframe SubframeFilters::impulse_response() const {
    Subframe h;
    compute_impulse_response(numerator, synthesis, h);
    filter_lpc_synthesis_s16(denominator, h, h, {}, Overflow::kWrap);
    return h;
}

// Equation 28, in four straight pieces.
int reflection_to_lar(int16_t reflection) {
    const int size = abs16(reflection);
    const auto line = [&](int slope, int offset) { return ((size >> 5) * slope - offset) >> 11; };
    const int ratio = size < 20800    ? size >> 4
                      : size <= 29055 ? line(9134, 3271557)
                      : size <= 31119 ? line(23552, 16357786)
                                      : line(54886, 46808433);
    return reflection < 0 ? -ratio : ratio;
}

std::array<WeightingFactors, 2> AdaptiveWeighting::choose(ConstSamples reflections, const std::array<Lsp, 2>& spectra) {
    const AreaRatios current = {reflection_to_lar(reflections[0]), reflection_to_lar(reflections[1])};
    const AreaRatios between = {(current[0] + previous_[0]) >> 1, (current[1] + previous_[1]) >> 1};
    previous_ = current;
    // Braces evaluate from left to right, so the first subframe settles is_flat_ before the second
    // one builds on it.
    return {perceptual_weighting_factors(between, spectra[0]), perceptual_weighting_factors(current, spectra[1])};
}

// Equations 30 to 32.
WeightingFactors AdaptiveWeighting::perceptual_weighting_factors(AreaRatios ratios, const Lsp& lsp) {
    constexpr WeightingFactors kForFlat = {30802, 19661};  // 0.94 and 0.6
    // Two sets of limits give hysteresis: a flat verdict ends only with the first ratio below
    // -3562 and the second above 1336, but returns once the first reaches -3115 or the second
    // falls to 889.
    is_flat_ = is_flat_ ? ratios[0] >= -3562 || ratios[1] <= 1336 : ratios[0] >= -3115 || ratios[1] <= 889;
    if (is_flat_) return kForFlat;

    const Lsf lsf = convert_lsp_to_lsf_s16(lsp);
    int closest = INT16_MAX;
    for (int i = 1; i < kLpcOrder; ++i) closest = std::min(closest, 2 * (lsf[i] - lsf[i - 1]));
    // If closest is 1000, this gives (1024 - 589) * 32 = 13920, about 0.42; if it is 400, the
    // 25248 is held to 22938.
    return {32113, wrap16(std::clamp((1024 - (closest * 19302 >> 15)) * 32, 13107, 22938))};  // 0.98; 0.4 to 0.7
}

}  // namespace kvx::speech::g729
