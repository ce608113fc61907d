// The orthonormal discrete cosine transform of any length N. With c(0) = sqrt(1/N) and c(k) = sqrt(2/N):
//
//     forward (DCT-II)   X[k] = c(k) sum of x[n] cos(pi (2n + 1) k / 2N)
//     inverse (DCT-III)  x[n] = sum of c(k) X[k] cos(pi (2n + 1) k / 2N)
#pragma once

#include <vector>

#include "primitives/signal/fft.h"
#include "primitives/signal/transform_matrix.h"

namespace kvx {

/// The tables of one length, for both directions. They never change, so any number of threads may share them.
class DctSpec {
public:
    explicit DctSpec(int length);

    /// The error of a refused length. Transforms return it too.
    PrimitiveStatus status() const { return status_; }

    int length() const { return length_; }

private:
    friend PrimitiveStatus dct_forward_f32(const float* src, float* dst, const DctSpec& spec);
    friend PrimitiveStatus dct_inverse_f32(const float* src, float* dst, const DctSpec& spec);

    using Factors = std::vector<Complex32>;

    void prepare_chirp();
    PrimitiveStatus convolve_with_chirp(const float* src, const Factors& before, const Factors& after,
                                        float* dst) const;

    PrimitiveStatus status_ = PrimitiveStatus::kOk;
    int length_;

    // Short lengths
    TransformMatrix forward_matrix_;
    TransformMatrix inverse_matrix_;

    // Long lengths
    FftSpec fft_{0};
    Factors sample_factors_;
    Factors coefficient_factors_;
    Factors chirp_spectrum_;
};

/// `dst` may be `src`.
PrimitiveStatus dct_forward_f32(const float* src, float* dst, const DctSpec& spec);
PrimitiveStatus dct_inverse_f32(const float* src, float* dst, const DctSpec& spec);

}  // namespace kvx
