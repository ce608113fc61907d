#include "media/audio/aac/sbr/decoder/gains.h"

#include <cmath>

namespace kvx::aac::sbr {
namespace {

// All of these are ratios of energies, as the levels are until their last step.
constexpr float kLimiterGains[] = {0.70795f * 0.70795f, 1, 1.41254f * 1.41254f, 1e20f};
constexpr float kMaxGain = 1e10f;
constexpr float kMaxBoost = 2.5118866f;

Levels unlimited_levels(const Envelope& envelope, int bands) {
    Levels levels;
    for (int m = 0; m < bands; ++m) {
        const float original = envelope.original.energy[m], noise_ratio = envelope.original.noise_ratio[m];
        const float tonal = original / (1 + noise_ratio);
        levels.noise[m] = tonal * noise_ratio;
        if (envelope.sinusoids[m]) levels.sine[m] = tonal;

        // Beside a sinusoid, which brings the tonal energy, the patch stands for the noise.
        const float wanted = envelope.near_sinusoid[m] ? levels.noise[m] : envelope.transient ? original : tonal;
        levels.gain[m] = wanted / (1 + envelope.energy[m]);
    }
    return levels;
}

/// Keeps each gain near the mean of its limiter band, and makes up for the energy that this costs.
void limit(const Envelope& envelope, int first, int end, float limiter_gain, Levels& levels) {
    float original = kEnergyFloor, patched = kEnergyFloor;
    for (int m = first; m < end; ++m) {
        original += envelope.original.energy[m];
        patched += envelope.energy[m];
    }
    const float max_gain = std::min(original / patched * limiter_gain, kMaxGain);

    float adjusted = kEnergyFloor;
    for (int m = first; m < end; ++m) {
        if (levels.gain[m] > max_gain) {
            levels.noise[m] *= max_gain / levels.gain[m];
            levels.gain[m] = max_gain;
        }
        const bool noisy = !envelope.transient && !envelope.sinusoids[m];
        adjusted += levels.gain[m] * envelope.energy[m] + levels.sine[m] + (noisy ? levels.noise[m] : 0);
    }

    const float boost = std::min(original / adjusted, kMaxBoost);
    for (int m = first; m < end; ++m) {
        levels.gain[m] *= boost;
        levels.noise[m] *= boost;
        levels.sine[m] *= boost;
    }
}

}  // namespace

Levels calculate_levels(const Envelope& envelope, const Configuration& configuration) {
    const int kx = configuration.tables.kx(), bands = configuration.tables.M();
    const Borders& f_lim = configuration.f_lim;
    const float limiter_gain = kLimiterGains[configuration.header.bs_limiter_gains];

    Levels levels = unlimited_levels(envelope, bands);
    for (int band = 0; band < band_count(f_lim); ++band)
        limit(envelope, f_lim[band] - kx, f_lim[band + 1] - kx, limiter_gain, levels);
    for (BandValues* values : {&levels.gain, &levels.noise, &levels.sine})
        for (int m = 0; m < bands; ++m) (*values)[m] = std::sqrt((*values)[m]);
    return levels;
}

}  // namespace kvx::aac::sbr
