// The modified discrete cosine transform between N samples and N/2 coefficients. With
// C(n, k) = cos(2 pi / N (n + 1/2 + N/4) (k + 1/2)):
//
//     forward  X[k] = 2 sum of x[n] C(n, k)        inverse  y[n] = 2/N sum of X[k] C(n, k)
//
// Windowing and overlap-add are the caller's.
#pragma once

#include "primitives/signal/fft.h"
#include "primitives/signal/transform_matrix.h"

namespace kvx {

/// The tables of one length, for both directions. They never change, so any number of threads may share them.
class MdctSpec {
public:
    /// `length` is N: 12, 36 or a power of two from 32 on.
    explicit MdctSpec(int length);

    /// The error of a refused length. Transforms return it too.
    PrimitiveStatus status() const { return status_; }

    int length() const { return length_; }

    // Lengths 12 and 36
    const TransformMatrix& forward_matrix() const { return forward_matrix_; }
    const TransformMatrix& inverse_matrix() const { return inverse_matrix_; }

    // Powers of two
    const FftSpec& fft() const { return fft_; }
    const Rotations& rotations() const { return rotations_; }

private:
    PrimitiveStatus status_ = PrimitiveStatus::kOk;
    int length_;
    TransformMatrix forward_matrix_;
    TransformMatrix inverse_matrix_;
    FftSpec fft_{0};
    Rotations rotations_;
};

/// N samples to N/2 coefficients; `dst` may overlap `src`.
KVX_PRIMITIVE(mdct_forward_f32, PrimitiveStatus(const float* src, float* dst, const MdctSpec& spec));

/// N/2 coefficients to N samples; `dst` may overlap `src`.
KVX_PRIMITIVE(mdct_inverse_f32, PrimitiveStatus(const float* src, float* dst, const MdctSpec& spec));

}  // namespace kvx
