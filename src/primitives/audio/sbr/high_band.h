// The kernels that make the high band of SBR from the low one (ISO/IEC 14496-3, 4.6.18.6 and 4.6.18.7). Each works on
// a run of bands in a run of slots, and on up to QmfSlot::kPadding bands more.
#pragma once

#include <array>

#include "primitives/audio/sbr/qmf.h"

namespace kvx {

/// One value for each band of a run.
using BandValues = std::array<float, kQmfBands + QmfSlot::kPadding>;

/// phiij is the sum of x[n - i] conj(x[n - j]) over all slots n of a band but its first two.
struct SubbandCovariance {
    float phi00, phi11, phi22;
    Complex32 phi01, phi02, phi12;
};

/// Fills `bands` from band 0 on. There are at least three slots.
KVX_PRIMITIVE(sbr_covariance_f32, void(std::span<const QmfSlot> slots, std::span<SubbandCovariance> bands));

/// The error of the prediction is x[n] + alpha0 x[n - 1] + alpha1 x[n - 2].
struct SubbandPredictor {
    Complex32 alpha0, alpha1;
};

/// The predictor with the least error, or none if a coefficient would reach the magnitude 4.
SubbandPredictor sbr_lpc_coefficients_complex_f32(const SubbandCovariance& covariance);

/// Copies bands of `low` upwards through a filter of three taps.
struct PatchFilter {
    int source, target, bands;
    BandValues now{};  ///< the weight of x[n]: 1 within the patch, so that the bands beyond it are cleared
    struct {
        BandValues re{}, im{};
    } previous, second_previous;
};

/// `low` starts two slots before `high`.
KVX_PRIMITIVE(sbr_patch_f32, void(const QmfSlot* low, std::span<QmfSlot> high, const PatchFilter& filter));

/// The sum of |x|^2 over the slots.
KVX_PRIMITIVE(sbr_energy_f32, void(std::span<const QmfSlot> slots, int first_band, int bands, BandValues& energy));

/// Slot n becomes gain x + noise V[noise_index + n bands + band] + sine i^(sine_index + n), with the imaginary part of
/// the sine negated in odd bands. All three are 0 beyond the run.
struct BandAdjustment {
    static constexpr int kNoisePeriod = 512;

    /// V, continued periodically for the length of a run.
    struct Noise {
        std::array<float, kNoisePeriod + BandValues{}.size()> re, im;
    };

    int first_band, bands;
    const BandValues &gain, &noise, &sine;
    const Noise& noise_values;
    int noise_index, sine_index;
};

KVX_PRIMITIVE(sbr_adjust_f32, void(std::span<QmfSlot> slots, const BandAdjustment& adjustment));

}  // namespace kvx
