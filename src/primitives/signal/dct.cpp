// Short transforms are matrix products. Long ones use Bluestein's method: a cosine is the real part of
// e^(-i pi (2nk + k) / 2N), and 2nk = n^2 + k^2 - (k - n)^2 turns the sum into a convolution with a chirp.
#include "primitives/signal/dct.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "primitives/signal/arithmetic.h"

namespace kvx {
namespace {

double normalisation(int k, int length) {
    return std::sqrt((k == 0 ? 1.0 : 2.0) / length);
}

/// e^(i pi steps / 2N)
std::complex<double> phasor(int64_t steps, int length) {
    // The phase repeats every 4N steps, and reducing it in integers first keeps the angle below 2
    // pi, where large squares would otherwise cost precision.
    return std::polar(1.0, std::numbers::pi * static_cast<double>(steps % (int64_t{4} * length)) / (2.0 * length));
}

}  // namespace

DctSpec::DctSpec(int length) : length_(length) {
    if (length < 1) {
        status_ = PrimitiveStatus::kBadSize;
    } else if (length <= TransformMatrix::kMaxOutputs) {
        const auto basis = [length](int n, int k) {
            return normalisation(k, length) * phasor(int64_t{2 * n + 1} * k, length).real();
        };
        forward_matrix_ = {length, length, basis};
        // The transform is orthonormal, so its inverse is the transpose: the same basis with the
        // roles of input and output index exchanged.
        inverse_matrix_ = {length, length, [&](int k, int n) { return basis(n, k); }};
    } else {
        prepare_chirp();
    }
}

void DctSpec::prepare_chirp() {
    // At least 2N - 1 points, so that the circular convolution does not wrap into the results.
    fft_ = FftSpec(static_cast<int>(std::bit_width(2u * length_ - 2)), FftScaling::kInverse);
    // An order taken from 2N - 2 rounds up to a power of two: N = 129 gives 256, which has 9 bits,
    // so 512 points for the 257 needed.
    status_ = fft_.status();
    if (failed(status_)) return;

    chirp_spectrum_.resize(fft_.length());
    for (int i = 0; i < length_; ++i) {
        // In 32 bits the square would overflow from i = 46341 on.
        const int64_t square = int64_t{i} * i;
        sample_factors_.emplace_back(phasor(-square, length_));
        coefficient_factors_.emplace_back(normalisation(i, length_) * phasor(-square - i, length_));
        // The chirp depends on (k - n)^2, so it is even. Negative differences wrap to the end of
        // the circle, the remainder sends i = 0 to index 0, and the points between stay zero.
        chirp_spectrum_[i] = chirp_spectrum_[(fft_.length() - i) % fft_.length()] = std::conj(sample_factors_[i]);
    }
    status_ = fft_forward_complex(chirp_spectrum_.data(), chirp_spectrum_.data(), fft_);
}

// Multiplies by `before`, convolves with the chirp through the spectrum, and multiplies by
// `after`. The work beyond N values is zero padding, and `dst` is written after `src` was read, so
// they may be the same array.
PrimitiveStatus DctSpec::convolve_with_chirp(const float* src, const Factors& before, const Factors& after,
                                             float* dst) const {
    if (!src || !dst) return PrimitiveStatus::kNullPointer;
    Factors work(fft_.length());
    for (int i = 0; i < length_; ++i) work[i] = src[i] * before[i];
    if (const auto status = fft_forward_complex(work.data(), work.data(), fft_); failed(status)) return status;
    mul_inplace_complex_f32(chirp_spectrum_.data(), work.data(), fft_.length());
    if (const auto status = fft_inverse_complex(work.data(), work.data(), fft_); failed(status)) return status;
    for (int i = 0; i < length_; ++i) dst[i] = vec::product(work[i], after[i]).real();
    return PrimitiveStatus::kOk;
}

PrimitiveStatus dct_forward_f32(const float* src, float* dst, const DctSpec& spec) {
    // A refused length leaves both matrices empty as well, so the status must be tested before an
    // empty matrix is taken to mean a long length.
    if (const auto status = spec.status(); failed(status)) return status;
    if (!spec.forward_matrix_.empty()) return apply_transform_matrix(src, dst, spec.forward_matrix_);
    return spec.convolve_with_chirp(src, spec.sample_factors_, spec.coefficient_factors_, dst);
}

PrimitiveStatus dct_inverse_f32(const float* src, float* dst, const DctSpec& spec) {
    if (const auto status = spec.status(); failed(status)) return status;
    if (!spec.inverse_matrix_.empty()) return apply_transform_matrix(src, dst, spec.inverse_matrix_);
    // Forward and inverse share the symmetric chirp, so exchanging the factors before and after it
    // transposes the transform.
    return spec.convolve_with_chirp(src, spec.coefficient_factors_, spec.sample_factors_, dst);
}

}  // namespace kvx
