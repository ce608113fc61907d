// An MDCT of N samples is a DCT-IV of N/2 values: the forward transform folds its input by the symmetries of the
// cosines, and the inverse unfolds its output. The DCT-IV is a complex FFT of N/4 points between two rotations.
#include "primitives/signal/mdct.h"

#include "primitives/signal/fft_work.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// Throughout, `quarter` is N/4, a whole number of registers.

inline Lanes<kLanes> load(const float* src) {
    return load_lanes<kLanes>(src);
}

/// end[-1], end[-2], ...
inline Lanes<kLanes> load_backwards(const float* end) {
    return reversed(load(end - kLanes));
}

// Lane 0 goes to end[-1], lane 1 to end[-2] and so on; end itself is not written.
inline void store_backwards(float* end, Lanes<kLanes> lanes) {
    store_lanes(end - kLanes, reversed(lanes));
}

// With the samples in quarters a, b, c, d, the result is -d minus c reversed, then a minus b
// reversed. For a quarter of 8, folded[0] = -samples[24] - samples[23] and folded[8] = samples[0]
// - samples[15].
void fold(const float* samples, int quarter, float* folded) {
    for (int n = 0; n < quarter; n += kLanes) {
        store_lanes(folded + n, -load(samples + 3 * quarter + n) - load_backwards(samples + 3 * quarter - n));
        store_lanes(folded + quarter + n, load(samples + n) - load_backwards(samples + 2 * quarter - n));
    }
}

// Each folded value lands twice, mirroring fold. For a quarter of 8, folded[8] goes to samples[0]
// and negated to samples[15], while -folded[0] goes to both samples[23] and samples[24].
void unfold(const float* folded, int quarter, float* samples) {
    for (int n = 0; n < quarter; n += kLanes) {
        const auto early = load(folded + quarter + n);
        store_lanes(samples + n, early);
        store_backwards(samples + 2 * quarter - n, -early);
        const auto late = -load(folded + n);
        store_backwards(samples + 3 * quarter - n, late);
        store_lanes(samples + 3 * quarter + n, late);
    }
}

/// z[j] = gain (x[2j] + i x[N/2 - 1 - 2j]) w[j]
void rotate_before(const float* x, int quarter, const Rotations& w, float gain, SplitComplex z) {
    for (int j = 0; j < quarter; j += kLanes) {
        const auto rising = load_every_second<kLanes, 0>(x + 2 * j);
        // With a quarter of 8, 4 lanes and j = 0, this loads x[8] to x[15], keeps 9, 11, 13, 15
        // and reverses them to 15, 13, 11, 9.
        const auto falling = reversed(load_every_second<kLanes, 1>(x + 2 * (quarter - kLanes - j)));
        store_complex(z, j, ComplexLanes<kLanes>{gain * rising, gain * falling} * load_complex<kLanes>(w, j));
    }
}

/// y[2k] = Re z[k] w[k], y[N/2 - 1 - 2k] = -Im z[k] w[k]
void rotate_after(SplitComplex z, int quarter, const Rotations& w, float* y) {
    for (int k = 0; k < quarter; k += kLanes) {
        // Odd outputs come from the far end: y[2k + 1] is the negated imaginary part of product
        // quarter - 1 - k. With a quarter of 8 and 4 lanes, k = 0 takes products 4 to 7, reversed,
        // so y[1] comes from product 7.
        const int opposite = quarter - kLanes - k;
        const auto rising = load_complex<kLanes>(z, k) * load_complex<kLanes>(w, k);
        const auto falling = load_complex<kLanes>(z, opposite) * load_complex<kLanes>(w, opposite);
        store_alternating(y + 2 * k, rising.re, -reversed(falling.im));
    }
}

}  // namespace

PrimitiveStatus mdct_forward_f32(const float* src, float* dst, const MdctSpec& spec) {
    if (const auto status = spec.status(); failed(status)) return status;
    // Lengths with a matrix leave here, before the null test below, so apply_transform_matrix
    // receives the pointers untested.
    if (!spec.forward_matrix().empty()) return apply_transform_matrix(src, dst, spec.forward_matrix());
    if (!src || !dst) return PrimitiveStatus::kNullPointer;
    // The shortest power of two, 32, gives 8, which is still a whole number of registers at either
    // width.
    const int quarter = spec.length() / 4;
    FftWork work(quarter);
    if (!work.allocated()) return PrimitiveStatus::kOutOfMemory;

    // All of src is read into the work memory before dst is written, which is what lets the two
    // overlap.
    fold(src, quarter, work.spare_floats());
    // The gain of 2 is the factor in front of the forward sum.
    rotate_before(work.spare_floats(), quarter, spec.rotations(), 2, work.data);
    fft_passes(work, spec.fft());
    rotate_after(work.data, quarter, spec.rotations(), dst);
    return PrimitiveStatus::kOk;
}

PrimitiveStatus mdct_inverse_f32(const float* src, float* dst, const MdctSpec& spec) {
    if (const auto status = spec.status(); failed(status)) return status;
    if (!spec.inverse_matrix().empty()) return apply_transform_matrix(src, dst, spec.inverse_matrix());
    if (!src || !dst) return PrimitiveStatus::kNullPointer;
    const int quarter = spec.length() / 4;
    FftWork work(quarter);
    if (!work.allocated()) return PrimitiveStatus::kOutOfMemory;

    // The factor 2/N of the inverse is applied here, 0.0625 for 32 samples, so no later step
    // scales.
    rotate_before(src, quarter, spec.rotations(), 2.0f / static_cast<float>(spec.length()), work.data);
    fft_passes(work, spec.fft());
    rotate_after(work.data, quarter, spec.rotations(), work.spare_floats());
    // dst is first written here, when src is no longer needed.
    unfold(work.spare_floats(), quarter, dst);
    return PrimitiveStatus::kOk;
}

KVX_VARIANT_END
}  // namespace kvx
