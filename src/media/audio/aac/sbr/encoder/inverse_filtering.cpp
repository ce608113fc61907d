/*
 * Compares how tonal each noise band is in the original and in its source. Separate trackers
 * smooth and class the two means, the pair of classes looks up a mode in kModes, and a quiet frame
 * lowers it. The trackers remember earlier values and their last class, so a channel's frames must
 * come once each and in order.
 */
#include "media/audio/aac/sbr/encoder/inverse_filtering.h"

#include <cmath>

namespace kvx::aac::sbr {
namespace {

constexpr int kTopRegion = 4;

/// Without and with a transient at the frame's end, by the region of the source and that of the original.
constexpr int kModes[2][kTopRegion + 1][kTopRegion + 1] = {
    {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}}};

// Three times log2 comes close to ten times log10: a power of 1024 gives 30.
float decibels(float power) {
    return 3 * std::log2(power + kTiny);
}

int sbr_region(const std::array<float, kTopRegion>& thresholds, float value) {
    return static_cast<int>(std::ranges::upper_bound(thresholds, value) - thresholds.begin());
}

}  // namespace

int InverseFilteringEstimator::Tracker::next_region(float tonality, Thresholds thresholds) {
    const float smoothed = 0.5f * tonality + 0.375f * previous_ + 0.125f * second_previous_;
    second_previous_ = previous_;
    previous_ = tonality;

    // Widens the last class by 1 dB on each side, in this call's copy of the thresholds. From
    // class 2 of {0, 3, 7, 10}, the value must reach 8 to rise or fall below 2 to sink.
    if (region_ < kTopRegion) ++thresholds[region_];
    if (region_ > 0) --thresholds[region_ - 1];
    region_ = sbr_region(thresholds, decibels(smoothed));
    return region_;
}

InverseFilteringModes InverseFilteringEstimator::sbr_estimate_invf(const SubbandAnalysis& analysis,
                                                                   const Borders& f_noise, bool transient_at_end) {
    constexpr Thresholds kOriginalThresholds = {0, 3, 7, 10};
    constexpr Thresholds kSourceThresholds = {1, 10, 14, 19};
    constexpr Thresholds kEnergyThresholds = {50, 60, 70, 80};
    // At 65 dB two thresholds are passed, so the mode drops by 2; below 50 dB it drops by 4, which
    // leaves 0 whatever the table says.
    const int quietness = kTopRegion - sbr_region(kEnergyThresholds, decibels(analysis.frame_energy()));

    InverseFilteringModes modes{};
    for (int band = 0; band < band_count(f_noise); ++band) {
        float original = 0, source = 0;
        for (int k = f_noise[band]; k < f_noise[band + 1]; ++k) {
            original += analysis.tonality(0, k) + analysis.tonality(1, k);
            source += analysis.source_tonality(0, k) + analysis.source_tonality(1, k);
        }
        const auto count = static_cast<float>(2 * (f_noise[band + 1] - f_noise[band]));
        const int original_region = originals_[band].next_region(original / count, kOriginalThresholds);
        const int source_region = sources_[band].next_region(source / count, kSourceThresholds);
        modes[band] = std::max(kModes[transient_at_end][source_region][original_region] - quietness, 0);
    }
    return modes;
}

}  // namespace kvx::aac::sbr
