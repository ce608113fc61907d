// The FFT of N = 2^order real floats. Their spectrum is conjugate-symmetric, so only the bins 0 to N/2 are stored, in
// one of three layouts (R and I are a bin's real and imaginary part):
//
//     half spectrum      N + 2 floats   R0, 0, R1, I1, ..., R(N/2), 0
//     trailing Nyquist   N floats       R0, R1, I1, ..., R(N/2)
//     edge pair          N floats       R0, R(N/2), R1, I1, ...
//
// In every transform `dst` may be `src`.
#pragma once

#include "primitives/signal/fft.h"

namespace kvx {

/// The tables of one transform size. They never change, so any number of threads may share them.
class RealFftSpec {
public:
    explicit RealFftSpec(int order, FftScaling scaling = FftScaling::kNone);

    /// The error of a refused order or scaling. Transforms return it too.
    PrimitiveStatus status() const { return gains_.status; }

    int length() const { return length_; }
    const FftGains& gains() const { return gains_; }
    const FftSpec& half_fft() const { return half_fft_; }
    const Rotations& rotations() const { return rotations_; }

private:
    FftGains gains_;
    int length_;
    FftSpec half_fft_;
    Rotations rotations_;
};

/// Gives the half spectrum.
KVX_PRIMITIVE(fft_forward_real, PrimitiveStatus(const float* src, float* dst, const RealFftSpec& spec));
KVX_PRIMITIVE(fft_forward_real_trailing, PrimitiveStatus(const float* src, float* dst, const RealFftSpec& spec));
KVX_PRIMITIVE(fft_forward_real_edgepair, PrimitiveStatus(const float* src, float* dst, const RealFftSpec& spec));

/// Takes the trailing-Nyquist layout.
KVX_PRIMITIVE(fft_inverse_real, PrimitiveStatus(const float* src, float* dst, const RealFftSpec& spec));
KVX_PRIMITIVE(fft_inverse_real_edgepair, PrimitiveStatus(const float* src, float* dst, const RealFftSpec& spec));

}  // namespace kvx
