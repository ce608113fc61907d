/*
 * Turns input samples into QMF energies by slot and tonalities by half frame. advance() moves the
 * older energies down, writes the new frame's behind them and has sbr_tonality() do likewise with
 * its own arrays, so a reader can look across the frame border.
 */
#include "media/audio/aac/sbr/encoder/subband_analysis.h"

#include <algorithm>

#include "primitives/audio/sbr/high_band.h"

namespace kvx::aac::sbr {
namespace {

float tonality_of(const SubbandCovariance& band) {
    // For a pure tone, rounding may take the predicted share beyond 1.
    constexpr float kMaxShare = 1 - 0x1p-20f;
    // Silence has nothing to predict and would divide by zero below.
    if (band.phi00 <= 0) return 0;
    const auto [alpha0, alpha1] = sbr_lpc_coefficients_complex_f32(band);
    const float predicted = -(alpha0 * std::conj(band.phi01) + alpha1 * std::conj(band.phi02)).real();
    const float share = std::clamp(predicted / band.phi00, 0.0f, kMaxShare);
    // A share of 0.75 gives 3; the clamp holds the result below 2^20.
    return share / (1 - share);
}

}  // namespace

void SubbandAnalysis::advance(const float* samples) {
    std::array<QmfSlot, kQmfSlots> slots;
    qmf_analysis_f32(samples, slots, kQmfBands, bank_);

    std::shift_left(energies_.begin(), energies_.end(), kQmfSlots);
    for (int n = 0; n < kQmfSlots; ++n)
        for (int k = 0; k < kQmfBands; ++k)
            energies_[kQmfSlots + n][k] = slots[n].re[k] * slots[n].re[k] + slots[n].im[k] * slots[n].im[k];
    sbr_tonality(slots);
}

void SubbandAnalysis::sbr_tonality(std::span<const QmfSlot, kQmfSlots> slots) {
    std::shift_left(tonalities_.begin(), tonalities_.end(), 2);
    frame_energies_ = {frame_energies_[1], 0};

    std::array<SubbandCovariance, kQmfBands> storage;
    const auto bands = std::span(storage).first(setup_.tables.k2());
    for (int half = 0; half < 2; ++half) {
        sbr_covariance_f32(slots.subspan(half * kQmfSlots / 2, kQmfSlots / 2), bands);
        for (size_t k = 0; k < bands.size(); ++k) {
            tonalities_[2 + half][k] = tonality_of(bands[k]);
            // Both halves add to the same sum, so halving makes it their mean.
            frame_energies_[1] += bands[k].phi00 / 2;
        }
    }
}

// A plain sum over half-open ranges, 0 if either is empty. A caller that wants a mean divides by
// the slots and bands itself.
float SubbandAnalysis::energy(int first_slot, int end_slot, int first_band, int end_band) const {
    float sum = 0;
    for (int n = first_slot; n < end_slot; ++n)
        for (int k = first_band; k < end_band; ++k) sum += energies_[n][k];
    return sum;
}

}  // namespace kvx::aac::sbr
