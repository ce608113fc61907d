// N real samples are transformed as N/2 complex ones, the even samples as real parts and the odd ones as imaginary
// parts. The symmetry of a real signal's spectrum then tells the two apart again.
#include "primitives/signal/real_fft.h"

#include <algorithm>
#include <optional>

#include "primitives/signal/fft_work.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

/// Where a layout keeps bin 1, which the further complex bins follow, and the real bin N/2.
struct Layout {
    int first_bin;
    int nyquist;
};

Layout half_spectrum(const RealFftSpec& spec) {
    return {2, spec.length()};
}

Layout trailing_nyquist(const RealFftSpec& spec) {
    return {1, spec.length() - 1};
}

constexpr Layout kEdgePair = {2, 1};

/// With m = conj(z[N/2 - k]), the spectrum of the even samples is (z[k] + m) / 2 and that of the odd ones
/// (z[k] - m) / 2i; the latter is delayed by one sample and added. The inverse has the same form with the conjugate
/// factor.
template <int Width, bool Inverse>
inline ComplexLanes<Width> recombine(SplitComplex z, int k, int half, const Rotations& rotations) {
    const auto own = load_complex<Width>(z, k);
    const auto opposite = load_complex<Width>(z, half - k - (Width - 1));
    const ComplexLanes<Width> mirrored = {reversed(opposite.re), -reversed(opposite.im)};
    const auto w = load_complex<Width>(rotations, k);
    const ComplexLanes<Width> w_over_i = {w.im, Inverse ? w.re : -w.re};
    return (own + mirrored) + (own - mirrored) * w_over_i;
}

// Bins 1 to N/2 - 1 are one short of whole registers, so the last register overlaps the one before it.

template <int Width>
void write_bins(SplitComplex z, int half, const Rotations& rotations, float gain, float* bins) {
    for (int next = 1; next < half; next += Width) {
        const int k = std::min(next, half - Width);
        const auto bin = recombine<Width, false>(z, k, half, rotations);
        store_alternating(bins + 2 * (k - 1), gain * bin.re, gain * bin.im);
    }
}

template <int Width>
void merge_bins(SplitComplex bins, int half, const Rotations& rotations, SplitComplex z) {
    for (int next = 1; next < half; next += Width) {
        const int k = std::min(next, half - Width);
        store_complex(z, k, recombine<Width, true>(bins, k, half, rotations));
    }
}

/// The checks that both directions make first, and their whole work on a single sample; nothing while a transform
/// remains to be done.
std::optional<PrimitiveStatus> without_transform(const float* src, float* dst, const RealFftSpec& spec) {
    if (const auto status = spec.status(); failed(status)) return status;
    if (!src || !dst) return PrimitiveStatus::kNullPointer;
    if (spec.length() / 2 != 0) return std::nullopt;
    dst[0] = src[0];
    return PrimitiveStatus::kOk;
}

PrimitiveStatus forward(const float* src, float* dst, const RealFftSpec& spec, Layout layout) {
    if (const auto settled = without_transform(src, dst, spec)) return *settled;
    const int half = spec.length() / 2;
    FftWork work(half);
    if (!work.allocated()) return PrimitiveStatus::kOutOfMemory;

    for (int i = 0; i < half; ++i) {
        work.data.re[i] = src[2 * i];
        work.data.im[i] = src[2 * i + 1];
    }
    fft_passes(work, spec.half_fft());

    const SplitComplex z = work.data;
    const float gain = spec.gains().forward;
    dst[0] = gain * (z.re[0] + z.im[0]);
    dst[layout.nyquist] = gain * (z.re[0] - z.im[0]);
    (half > kLanes ? write_bins<kLanes> : write_bins<1>)(z, half, spec.rotations(), gain / 2, dst + layout.first_bin);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus inverse(const float* src, float* dst, const RealFftSpec& spec, Layout layout) {
    if (const auto settled = without_transform(src, dst, spec)) return *settled;
    const int half = spec.length() / 2;
    FftWork work(half);
    if (!work.allocated()) return PrimitiveStatus::kOutOfMemory;

    const float* bins = src + layout.first_bin;
    for (int k = 1; k < half; ++k) {
        work.spare.re[k] = bins[2 * k - 2];
        work.spare.im[k] = bins[2 * k - 1];
    }
    work.data.re[0] = src[0] + src[layout.nyquist];
    work.data.im[0] = src[0] - src[layout.nyquist];
    (half > kLanes ? merge_bins<kLanes> : merge_bins<1>)(work.spare, half, spec.rotations(), work.data);

    work.exchange_parts();
    fft_passes(work, spec.half_fft());
    work.exchange_parts();

    const float gain = spec.gains().inverse;
    for (int i = 0; i < half; ++i) {
        dst[2 * i] = gain * work.data.re[i];
        dst[2 * i + 1] = gain * work.data.im[i];
    }
    return PrimitiveStatus::kOk;
}

}  // namespace

PrimitiveStatus fft_forward_real(const float* src, float* dst, const RealFftSpec& spec) {
    if (const auto status = forward(src, dst, spec, half_spectrum(spec)); failed(status)) return status;
    dst[1] = 0;
    if (spec.length() > 1) dst[spec.length() + 1] = 0;
    return PrimitiveStatus::kOk;
}

PrimitiveStatus fft_forward_real_trailing(const float* src, float* dst, const RealFftSpec& spec) {
    return forward(src, dst, spec, trailing_nyquist(spec));
}

PrimitiveStatus fft_forward_real_edgepair(const float* src, float* dst, const RealFftSpec& spec) {
    return forward(src, dst, spec, kEdgePair);
}

PrimitiveStatus fft_inverse_real(const float* src, float* dst, const RealFftSpec& spec) {
    return inverse(src, dst, spec, trailing_nyquist(spec));
}

PrimitiveStatus fft_inverse_real_edgepair(const float* src, float* dst, const RealFftSpec& spec) {
    return inverse(src, dst, spec, kEdgePair);
}

KVX_VARIANT_END
}  // namespace kvx
