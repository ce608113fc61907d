// A Stockham FFT: each pass splits every sequence into four interleaved ones of a quarter of its length, from one
// buffer into the other. All accesses are sequential and the result needs no bit reversal.
#include "primitives/signal/fft.h"

#include <algorithm>
#include <utility>

#include "primitives/signal/fft_work.h"
#include "primitives/signal/lanes_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

template <int Width>
struct Four {
    ComplexLanes<Width> y0, y1, y2, y3;
};

/// The 4-point transforms of the values at i, i + quarter, i + 2 quarter and i + 3 quarter.
template <int Width>
inline Four<Width> butterfly(SplitComplex src, int i, int quarter) {
    // All four values are loaded before anything is stored, which lets the last pass write its
    // results over its inputs.
    const auto a = load_complex<Width>(src, i);
    const auto b = load_complex<Width>(src, i + quarter);
    const auto c = load_complex<Width>(src, i + 2 * quarter);
    const auto d = load_complex<Width>(src, i + 3 * quarter);
    const auto even = a - c;
    const auto odd = b - d;
    // The second and fourth outputs are even - i odd and even + i odd. Multiplying (x, y) by -i
    // gives (y, -x), so exchanging parts and signs replaces a multiplication. These signs make the
    // transform the forward one.
    return {(a + c) + (b + d),
            {even.re + odd.im, even.im - odd.re},
            (a + c) - (b + d),
            {even.re - odd.im, even.im + odd.re}};
}

template <int Width>
inline void store_apart(SplitComplex dst, int i, int stride, const Four<Width>& y) {
    store_complex(dst, i, y.y0);
    store_complex(dst, i + stride, y.y1);
    store_complex(dst, i + 2 * stride, y.y2);
    store_complex(dst, i + 3 * stride, y.y3);
}

/// Stores `Run` lanes of each register in turn.
template <int Run, typename V>
inline void store_in_turn(float* dst, V y0, V y1, V y2, V y3) {
    using First = Alternating<Run, 0>;
    using Second = Alternating<Run, 1>;
    // Pairing y0 with y2 and y1 with y3 first lets the second interleaving produce the order y0,
    // y1, y2, y3. With four lanes and runs of 1, the output starts with lane 0 of each of the four
    // registers, then lane 1 of each.
    store_alternating<Run>(dst, shuffle<First>(y0, y2), shuffle<First>(y1, y3));
    store_alternating<Run>(dst + 2 * kWidthOf<V>, shuffle<Second>(y0, y2), shuffle<Second>(y1, y3));
}

/// One of the first passes, where a register spans several twiddle factors.
template <int Width, int Stride>
void narrow_pass(SplitComplex src, SplitComplex dst, int quarter, const FftSpec::Pass& pass) {
    // Butterfly i reads its twiddle factors at index i and writes its outputs from 4 i on. That
    // would overwrite inputs not yet read, so `src` and `dst` must be separate buffers.
    for (int i = 0; i < quarter; i += Width) {
        Four<Width> y = butterfly<Width>(src, i, quarter);
        y.y1 = y.y1 * load_complex<Width>(pass.w1, i);
        y.y2 = y.y2 * load_complex<Width>(pass.w2, i);
        y.y3 = y.y3 * load_complex<Width>(pass.w3, i);
        store_in_turn<Stride>(dst.re + 4 * i, y.y0.re, y.y1.re, y.y2.re, y.y3.re);
        store_in_turn<Stride>(dst.im + 4 * i, y.y0.im, y.y1.im, y.y2.im, y.y3.im);
    }
}

template <int Width>
inline ComplexLanes<Width> broadcast(const Rotations& rotations, int i) {
    // Subtracting a zero vector spreads the scalar over all lanes. Unlike adding zero, it also
    // keeps the sign of a negative zero.
    return {rotations.re[i] - Lanes<Width>{}, rotations.im[i] - Lanes<Width>{}};
}

/// A later pass, where runs of `stride` butterflies share their twiddle factors.
template <int Width>
void wide_pass(SplitComplex src, SplitComplex dst, int quarter, int stride, const FftSpec::Pass& pass) {
    // The factor tables are indexed by run here, not by butterfly. With a stride of 16, run 1
    // reads from index 16 in each quarter and writes its four outputs from 64, 80, 96 and 112. The
    // stride must be a multiple of `Width`, or the last register of a run would spill into the
    // next.
    for (int run = 0, first = 0; first < quarter; ++run, first += stride) {
        const auto w1 = broadcast<Width>(pass.w1, run);
        const auto w2 = broadcast<Width>(pass.w2, run);
        const auto w3 = broadcast<Width>(pass.w3, run);
        for (int i = 0; i < stride; i += Width) {
            const Four<Width> y = butterfly<Width>(src, first + i, quarter);
            store_apart<Width>(dst, 4 * first + i, stride, {y.y0, y.y1 * w1, y.y2 * w2, y.y3 * w3});
        }
    }
}

/// The sequences are down to 1, 2 or 4 values, which need no twiddle factors and are transformed where they are.
template <int Width>
void last_pass(SplitComplex data, int length, int stride) {
    // A length of 32 at stride 16 leaves pairs, and 64 at stride 16 leaves fours. When the length
    // equals the stride, the sequences are single values and already finished.
    if (length == 4 * stride) {
        for (int i = 0; i < stride; i += Width) store_apart(data, i, stride, butterfly<Width>(data, i, stride));
    } else if (length == 2 * stride) {
        for (int i = 0; i < stride; i += Width) {
            const auto a = load_complex<Width>(data, i);
            const auto b = load_complex<Width>(data, i + stride);
            store_complex(data, i, a + b);
            store_complex(data, i + stride, a - b);
        }
    }
}

template <int Width>
void run_passes(FftWork& work, const FftSpec& spec) {
    const int quarter = spec.length() / 4;
    int stride = 1;
    for (const FftSpec::Pass& pass : spec.passes()) {
        if (stride == 1) {
            narrow_pass<Width, 1>(work.data, work.spare, quarter, pass);
        } else if (stride >= FftSpec::kWideStride) {
            wide_pass<Width>(work.data, work.spare, quarter, stride, pass);
        } else if constexpr (Width >= 4) {
            // Runs of four lanes need a register of at least four, so the narrower instances leave
            // this branch out.
            narrow_pass<Width, 4>(work.data, work.spare, quarter, pass);
        }
        // After the exchange `data` names the buffer just written, so the next pass, the last pass
        // and the callers find the current values there.
        std::swap(work.data, work.spare);
        stride *= 4;
    }
    last_pass<Width>(work.data, spec.length(), stride);
}

PrimitiveStatus transform_interleaved(const Complex32* src, Complex32* dst, const FftSpec& spec, bool inverse) {
    if (const auto status = spec.status(); failed(status)) return status;
    if (!src || !dst) return PrimitiveStatus::kNullPointer;
    FftWork work(spec.length());
    if (!work.allocated()) return PrimitiveStatus::kOutOfMemory;

    const int length = spec.length();
    // The input is copied whole into the work buffers before `dst` is written, so a transform may
    // be done in place.
    for (int i = 0; i < length; ++i) {
        work.data.re[i] = src[i].real();
        work.data.im[i] = src[i].imag();
    }
    // Exchanging the parts of z gives i conj(z). Conjugating before and after a forward transform
    // yields the inverse, and the two factors of i cancel, so one set of passes and twiddle
    // factors serves both directions.
    if (inverse) work.exchange_parts();
    fft_passes(work, spec);
    if (inverse) work.exchange_parts();

    // The passes themselves do not scale, so the gain for the direction is applied once, while the
    // parts are interleaved again.
    const float gain = inverse ? spec.gains().inverse : spec.gains().forward;
    for (int i = 0; i < length; ++i) dst[i] = {gain * work.data.re[i], gain * work.data.im[i]};
    return PrimitiveStatus::kOk;
}

PrimitiveStatus transform_split(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                                const FftSpec& spec, float gain) {
    if (const auto status = spec.status(); failed(status)) return status;
    if (!src_re || !src_im || !dst_re || !dst_im) return PrimitiveStatus::kNullPointer;
    FftWork work(spec.length());
    if (!work.allocated()) return PrimitiveStatus::kOutOfMemory;

    const int length = spec.length();
    // Both parts are copied before either output is written, so the outputs may be the inputs,
    // even crosswise. The direction is not known here: the inverse passes its real and imaginary
    // pointers exchanged.
    std::copy_n(src_re, length, work.data.re);
    std::copy_n(src_im, length, work.data.im);
    fft_passes(work, spec);

    for (int i = 0; i < length; ++i) dst_re[i] = gain * work.data.re[i];
    for (int i = 0; i < length; ++i) dst_im[i] = gain * work.data.im[i];
    return PrimitiveStatus::kOk;
}

}  // namespace

void fft_passes(FftWork& work, const FftSpec& spec) {
    // The first pass loads whole registers from each quarter, so a quarter must hold at least one:
    // 4 * kLanes is the shortest length that does. Length 16 has quarters of 4 and can still use
    // four lanes, and the lengths left over go one value at a time.
    if (spec.length() >= 4 * kLanes) {
        run_passes<kLanes>(work, spec);
    } else if (spec.length() == 16) {
        run_passes<4>(work, spec);
    } else {
        run_passes<1>(work, spec);
    }
}

PrimitiveStatus fft_forward_complex(const Complex32* src, Complex32* dst, const FftSpec& spec) {
    return transform_interleaved(src, dst, spec, false);
}

PrimitiveStatus fft_inverse_complex(const Complex32* src, Complex32* dst, const FftSpec& spec) {
    return transform_interleaved(src, dst, spec, true);
}

PrimitiveStatus fft_forward_split(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                                  const FftSpec& spec) {
    return transform_split(src_re, src_im, dst_re, dst_im, spec, spec.gains().forward);
}

// Exchanging the real and imaginary parts on both sides reverses the direction.
PrimitiveStatus fft_inverse_split(const float* src_re, const float* src_im, float* dst_re, float* dst_im,
                                  const FftSpec& spec) {
    return transform_split(src_im, src_re, dst_im, dst_re, spec, spec.gains().inverse);
}

KVX_VARIANT_END
}  // namespace kvx
