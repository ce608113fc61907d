/*
 * Turns tonalities into smoothed, quantised noise levels. For each floor and noise band, measure()
 * gathers the tonalities of original and source, noise_level() makes a level of them, and a
 * weighted mean of the last four levels goes into the frame. Those levels carry over between
 * floors and frames, so the order of calls matters.
 */
#include "media/audio/aac/sbr/encoder/noise_floor.h"

#include <cmath>
#include <numeric>

namespace kvx::aac::sbr {
namespace {

constexpr int kStrongestWhitening = 3;

struct Tonalities {
    float original = 0;
    float source = 0;
};

/// The means over a noise band or, in a frame with sinusoids, the peaks.
Tonalities measure(const SubbandAnalysis& analysis, int first_half, int halves, int first, int end, bool peaks) {
    Tonalities result;
    for (int k = first; k < end; ++k) {
        Tonalities band;
        // Halves are averaged before QMF bands are combined, so a peak is the highest mean of a
        // QMF band, not its highest half.
        for (int half = first_half; half < first_half + halves; ++half) {
            band.original += analysis.tonality(half, k) / static_cast<float>(halves);
            band.source += analysis.source_tonality(half, k) / static_cast<float>(halves);
        }
        const auto combine = [&](float all, float one) {
            return peaks ? std::max(all, one) : all + one / static_cast<float>(end - first);
        };
        result = {combine(result.original, band.original), combine(result.source, band.source)};
    }
    return result;
}

/// `too_tonal`: even the strongest whitening may leave the patch more tonal than the original.
float noise_level(Tonalities tonalities, bool too_tonal) {
    constexpr float kSilent = 9.76562e-4f, kTonalityOfSilence = 101.593666f;
    if (tonalities.original < kSilent && tonalities.source < kSilent) return 1 / kTonalityOfSilence;
    // A tonality below 1 counts as 1, which holds the plain level to 1 at most. When too tonal,
    // original 2 and source 40 give 0.25 * 40 / 2 = 5, then 5 / 2 = 2.5.
    const float original = std::max(tonalities.original, 1.0f);
    return (too_tonal ? std::max(0.25f * tonalities.source / original, 1.0f) : 1) / original;
}

int quantize(float level) {
    constexpr float kOffset = 6, kMaxValue = 30;
    // A level of 1 gives 6 and a quarter gives 8: less noise, larger value. A level of 0 makes the
    // logarithm infinite, which the clamp turns into 30.
    return static_cast<int>(std::clamp(kOffset - std::log2(level) + 0.5f, 0.0f, kMaxValue));
}

}  // namespace

void NoiseFloorEstimator::sbr_estimate_noise(const SubbandAnalysis& analysis, const Setup& setup,
                                             SBRChannelFrame& frame) {
    // The weights add up to 1, so the cap on single levels holds for their mean too.
    constexpr float kSmoothing[] = {0.0585786f, 0.2f, 0.3414214f, 0.4f};
    const Borders& f_noise = setup.tables.f_noise;
    const int floors = frame.grid.noise_floors();
    const bool sinusoids = frame.bs_add_harmonic.any();
    for (int floor = 0; floor < floors; ++floor) {
        for (int band = 0; band < band_count(f_noise); ++band) {
            const Tonalities tonalities =
                measure(analysis, floor, 2 / floors, f_noise[band], f_noise[band + 1], sinusoids);
            const bool too_tonal = !sinusoids && frame.bs_invf_mode[band] == kStrongestWhitening;
            // shift_left returns the end of what it moved, here the last place, which takes the
            // newest level.
            auto& levels = levels_[band];
            *std::shift_left(levels.begin(), levels.end(), 1) =
                std::min(noise_level(tonalities, too_tonal), setup.max_noise_level);
            set_band(frame.noise_floors[floor], f_noise, band,
                     quantize(std::inner_product(levels.begin(), levels.end(), kSmoothing, 0.0f)));
        }
    }
}

}  // namespace kvx::aac::sbr
