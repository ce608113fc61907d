// The QMF banks of spectral band replication (ISO/IEC 14496-3, 4.6.18.4 and 4.6.18.8). A bank of M bands turns M
// samples into one time slot of subband samples, or back. All of them modulate one window of 10 M values by
//
//     gain e^(i pi (k + 1/2) (2n + phase) / 2M)        for band k and sample n,
//
// and differ only in M, gain and phase, and in whether the subband samples have an imaginary part.
#pragma once

#include <span>

#include "primitives/signal/fft.h"

namespace kvx {

inline constexpr int kQmfBands = 64;

/// The subband samples of one time slot.
struct QmfSlot {
    /// Kernels work on whole registers, and may read and write this far beyond their last band.
    static constexpr int kPadding = 8;

    alignas(32) float re[kQmfBands + kPadding];
    alignas(32) float im[kQmfBands + kPadding];
};

/// The constants of one bank.
struct QmfSpec {
    enum class Values { kComplex, kReal };

    QmfSpec(int bands, Values values, float gain, double phase);

    int bands;
    Values values;
    AlignedVector<float> window;
    FftSpec fft;
    Rotations sample_rotations;
    Rotations band_rotations;  ///< with the gain
};

const QmfSpec& qmf_complex_analysis_32_spec();
const QmfSpec& qmf_complex_analysis_64_spec();  ///< the encoder's
const QmfSpec& qmf_complex_synthesis_32_spec();
const QmfSpec& qmf_complex_synthesis_64_spec();
const QmfSpec& qmf_real_analysis_32_spec();
const QmfSpec& qmf_real_synthesis_32_spec();
const QmfSpec& qmf_real_synthesis_64_spec();

/// One bank of one channel, with what it remembers of the last ten slots.
struct QmfBank {
    static constexpr int kBlocks = 10;

    explicit QmfBank(const QmfSpec& bank) : spec(&bank) {}

    const QmfSpec* spec;
    alignas(32) float ring[kBlocks][2 * kQmfBands]{};
    int newest = 0;
};

/// Takes M samples for each slot. Of the M bands, those from `active_bands` on are cleared.
KVX_PRIMITIVE(qmf_analysis_f32, void(const float* src, std::span<QmfSlot> dst, int active_bands, QmfBank& bank));

/// Gives M samples for each slot.
KVX_PRIMITIVE(qmf_synthesis_f32, void(std::span<const QmfSlot> src, float* dst, QmfBank& bank));

}  // namespace kvx
