// The fast Fourier transform of 2^order complex floats, in natural order on both sides:
//
//     forward  X[k] = sum of x[n] e^(-2 pi i n k / N)        inverse  x[n] = sum of X[k] e^(+2 pi i n k / N)
#pragma once

#include <vector>

#include "primitives/dispatch/primitive.h"
#include "primitives/memory/aligned_memory.h"
#include "primitives/signal/elementwise.h"

namespace kvx {

/// Which direction of a transform is normalised.
enum class FftScaling {
    kForward = 1,  ///< by 1 / N
    kInverse = 2,  ///< by 1 / N
    kBoth = 4,     ///< by 1 / sqrt(N)
    kNone = 8,
};

inline constexpr int kMaxFftOrder = 27;

/// The factors that a scaling puts on the two directions of a transform of 2^order values.
struct FftGains {
    FftGains(int order, FftScaling scaling);

    PrimitiveStatus status = PrimitiveStatus::kOk;  ///< Reports a bad order or scaling.
    float forward = 1;
    float inverse = 1;
};

/// Points on the unit circle, their real and imaginary parts in separate arrays.
struct Rotations {
    Rotations() = default;

    /// e^(-2 pi i (floor(k / repeat) + offset) / period) for k < count
    Rotations(int count, double period, double offset = 0, int repeat = 1);

    AlignedVector<float> re, im;
};

/// The tables of one transform size. They never change, so any number of threads may share them.
class FftSpec {
public:
    /// The twiddle factors w, w^2 and w^3 of one radix-4 pass.
    struct Pass {
        Rotations w1, w2, w3;
    };

    /// Passes whose stride is below this hold one factor per butterfly, not one per run of equal factors.
    static constexpr int kWideStride = 16;

    explicit FftSpec(int order, FftScaling scaling = FftScaling::kNone);

    /// The error of a refused order or scaling. Transforms return it too.
    PrimitiveStatus status() const { return gains_.status; }

    int length() const { return length_; }
    const FftGains& gains() const { return gains_; }
    const std::vector<Pass>& passes() const { return passes_; }

private:
    FftGains gains_;
    int length_ = 0;
    std::vector<Pass> passes_;
};

/// `dst` may be `src`.
KVX_PRIMITIVE(fft_forward_complex, PrimitiveStatus(const Complex32* src, Complex32* dst, const FftSpec& spec));
KVX_PRIMITIVE(fft_inverse_complex, PrimitiveStatus(const Complex32* src, Complex32* dst, const FftSpec& spec));

/// The forward transform of separate real and imaginary arrays. Exchanging the two, on both sides, inverts it.
KVX_PRIMITIVE(fft_forward_split, PrimitiveStatus(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                                                 const FftSpec& spec));
KVX_PRIMITIVE(fft_inverse_split, PrimitiveStatus(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                                                 const FftSpec& spec));

}  // namespace kvx
