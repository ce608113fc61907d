/*
 * Copies ranges of low QMF bands upwards, patch by patch, filtering each band as strongly as the
 * chirp factor of its noise band says. The chirp factors and the modes behind them last from frame
 * to frame, so frames must come in order. The covariances are computed anew in each call, before
 * the patches that take their predictors from them.
 */
#include "media/audio/aac/sbr/decoder/hf_generator.h"

namespace kvx::aac::sbr {

void HfGenerator::update_chirp_factors(const InverseFilteringModes& modes, int noise_bands) {
    // By the previous mode and the present one.
    static constexpr float kTargets[4][4] = {
        {0, 0.6f, 0.9f, 0.98f}, {0.6f, 0.75f, 0.9f, 0.98f}, {0, 0.75f, 0.9f, 0.98f}, {0, 0.75f, 0.9f, 0.98f}};
    constexpr float kSmallest = 0.015625f;

    for (int band = 0; band < noise_bands; ++band) {
        float& chirp = chirp_factors_[band];
        const float target = kTargets[previous_modes_[band]][modes[band]];
        // Falls are faster than rises: from 0.6 with target 0 the factor drops to 0.15, but from 0
        // with target 0.6 it gets to 0.54375.
        const float inertia = target < chirp ? 0.25f : 0.09375f;
        chirp = (1 - inertia) * target + inertia * chirp;
        if (chirp < kSmallest) chirp = 0;
    }
    previous_modes_ = modes;
}

void HfGenerator::sbr_hf_generate(std::span<const QmfSlot> low, std::span<QmfSlot> high, const SBRChannelFrame& frame,
                                  const SBRFrequencyTables& tables) {
    update_chirp_factors(frame.bs_invf_mode, band_count(tables.f_noise));
    sbr_covariance_f32(low, std::span(covariances_).first(tables.k0));

    const int first = frame.grid.first_slot(0);
    // Runs on across patches and never steps back, so the patches must come in ascending order of
    // target.
    int noise_band = 0;
    for (const Patch& patch : tables.patches) {
        PatchFilter filter{patch.source, patch.target, patch.bands};
        for (int m = 0; m < patch.bands; ++m) {
            while (patch.target + m >= tables.f_noise[noise_band + 1]) ++noise_band;
            filter.now[m] = 1;
            const float chirp = chirp_factors_[noise_band];
            if (chirp == 0) continue;

            const auto [alpha0, alpha1] = sbr_lpc_coefficients_complex_f32(covariances_[patch.source + m]);
            filter.previous.re[m] = alpha0.real() * chirp;
            filter.previous.im[m] = alpha0.imag() * chirp;
            // Chirp applies once per slot of delay, hence squared here, which pulls the filter's
            // zeros evenly towards the origin.
            filter.second_previous.re[m] = alpha1.real() * chirp * chirp;
            filter.second_previous.im[m] = alpha1.imag() * chirp * chirp;
        }
        sbr_patch_f32(&low[first], high.subspan(first, frame.grid.end_slot() - first), filter);
    }
}

}  // namespace kvx::aac::sbr
