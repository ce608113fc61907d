/*
 * Runs prediction filters in both directions, with the first- and second-order sections used
 * beside them. Products are summed in 64 bits, and each filter then narrows the sum by its own
 * rule, so where it wraps or saturates is part of the result. SynthesisMemory supplies stored past
 * outputs to filter_lpc_synthesis_s16: a trial run leaves them untouched, and remember commits a
 * block once its output is accepted.
 */
#include "primitives/speech/filters.h"

#include <utility>

#include "primitives/speech/vectors.h"

namespace kvx::speech {

bool filter_lpc_synthesis_s16(ConstSamples a, ConstSamples x, Samples y, ConstSamples memory, Overflow overflow,
                              int shift) {
    bool overflowed = false;
    for (size_t n = 0; n < y.size(); ++n) {
        int64_t sum = a[0] * x[n] + (1 << (shift - 1));
        // At k = n + 1 the tap reads the last element of the memory. The second bound drops taps
        // that reach further back than the memory does, so an empty memory means a start from
        // rest.
        for (size_t k = 1; k < a.size() && k <= n + memory.size(); ++k) {
            sum -= a[k] * (k <= n ? y[n - k] : memory[memory.size() + n - k]);
        }
        // The sum wraps to 32 bits in both modes; only the narrowing to 16 bits can saturate. A
        // value changed by that narrowing counts as an overflow in either mode.
        const int32_t value = wrap32(sum) >> shift;
        y[n] = overflow == Overflow::kSaturate ? saturate16(value) : wrap16(value);
        overflowed |= y[n] != value;
    }
    return overflowed;
}

void filter_lpc_residual_s16(ConstSamples a, ConstSamples x, Samples y) {
    for (size_t n = 0; n < y.size(); ++n) {
        int64_t sum = 0;
        // This reaches a.size() - 1 samples before x, so y must not overlap x: a written output
        // would be taken for an earlier input.
        for (size_t k = 0; k < a.size(); ++k) sum += a[k] * *(&x[n] - k);
        y[n] = wrap16(round_shift(sum, 12));
    }
}

void filter_lpc_weighting_s16(std::span<const int16_t, kLpcOrder + 1> b, std::span<const int16_t, kLpcOrder + 1> a,
                              ConstSamples x, Samples y, std::span<int16_t, kLpcOrder> memory) {
    const auto output = [&](int n) { return n >= 0 ? y[n] : memory[kLpcOrder + n]; };
    // Halves rounded up, without overflow of the rounding addition.
    const auto round12 = [](int32_t sum) { return ((sum >> 11) + 1) >> 1; };
    for (int n = 0; n < std::ssize(y); ++n) {
        int64_t zeros = 0;
        for (int j = 0; j <= kLpcOrder; ++j) zeros += b[j] * *(&x[n] - j);
        int64_t poles = a[0] * wrap16(round12(wrap32(zeros)));
        for (int j = 1; j <= kLpcOrder; ++j) poles += saturate16(-a[j]) * output(n - j);
        y[n] = saturate16(round12(wrap32(poles)));
    }
    std::ranges::copy(y.last(kLpcOrder), memory.begin());
}

void compute_impulse_response(ConstSamples numerator, ConstSamples denominator, Samples h) {
    for (size_t n = 0; n < h.size(); ++n) h[n] = n < numerator.size() ? numerator[n] : int16_t{0};
    filter_lpc_synthesis_s16(denominator, h, h, {}, Overflow::kWrap);
}

void weight_lpc_coefficients_s16(ConstSamples a, int16_t gamma, Samples weighted, int shift) {
    weighted[0] = a[0];
    int16_t power = gamma;
    for (size_t i = 1; i < a.size(); ++i) {
        // With gamma 22938 and a shift of 15, the second power is 16057, so a coefficient of 4096
        // at i = 2 becomes 2007.
        weighted[i] = saturate16(round_shift(a[i] * power, shift));
        power = saturate16(round_shift(power * gamma, shift));
    }
}

void filter_preemphasis_s16(int16_t g, Samples x, int16_t& memory) {
    for (int16_t& sample : x) {
        const int16_t previous = std::exchange(memory, sample);
        sample = saturate16(sample - (g * previous >> 15));
    }
}

void SynthesisMemory::remember(ConstSamples outputs) {
    const ConstSamples newest = outputs.last(std::min(outputs.size(), past_.size()));
    // A block of 30 or more outputs replaces the whole past; the shift then moves nothing and the
    // copy fills the array.
    std::shift_left(past_.begin(), past_.end(), std::ssize(newest));
    std::ranges::copy(newest, past_.end() - newest.size());
}

void SynthesisMemory::synthesize(ConstSamples a, ConstSamples x, Samples y, Overflow overflow) {
    filter_lpc_synthesis_s16(a, x, y, past_, overflow);
    remember(y);
}

bool SynthesisMemory::try_synthesis(ConstSamples a, ConstSamples x, Samples y) const {
    return !filter_lpc_synthesis_s16(a, x, y, past_);
}

// The trial already writes y, so y must not overlap x. The second pass sees the division because x
// is a view into the excitation, and its own outputs may still saturate.
void SynthesisMemory::synthesize_or_scale_down(ConstSamples a, ConstSamples x, Samples y, Samples excitation) {
    if (try_synthesis(a, x, y)) return remember(y);
    shift_samples(excitation, -2);
    synthesize(a, x, y);
}

void Biquad::filter(Samples x) {
    for (int16_t& sample : x) {
        const int64_t feedback = multiply_halves(y1_, c_.a1) + multiply_halves(y2_, c_.a2);
        const int64_t sum = feedback + c_.b0 * sample + c_.b1 * x1_ + c_.b2 * x2_;
        x2_ = std::exchange(x1_, sample);
        // The state is the output times 2^16, before any doubling: at shift 13 a state of 1000 *
        // 2^16 yields the sample 2000.
        y2_ = std::exchange(y1_, saturate32(sum << (16 - c_.shift)));
        sample = round16(scale32(y1_, c_.shift - 12));
    }
}

}  // namespace kvx::speech
