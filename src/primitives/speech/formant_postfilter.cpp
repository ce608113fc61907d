/*
 * Each stage works in place on a subframe: synthesis through the postfilter's poles, compensation
 * of the tilt, and a gain that follows the level of a reference signal. An impulse response tells
 * how much to scale down before synthesis and how much tilt to undo. Memories and gains belong to
 * the caller and carry over between calls. The tilt filters and gain controls update theirs,
 * whereas the synthesis stage only reads its memory.
 */
#include "primitives/speech/formant_postfilter.h"

#include <utility>

#include "primitives/speech/correlation.h"
#include "primitives/speech/filters.h"
#include "primitives/speech/functions.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

constexpr int kPointNine = 29491;

// Gives -r1 / r0 in Q15, so a positive correlation yields a negative value: r0 = 16384 and r1 =
// 8192 give -16384. The result is 0 if the autocorrelation fails or r1 exceeds r0 in magnitude.
int16_t first_reflection_coefficient(ConstSamples h) {
    std::array<int32_t, 2> r;
    if (!compute_autocorrelation_s16(h, r)) return 0;
    const int r0 = high_half(r[0]), r1 = high_half(r[1]);
    return abs16(r1) > r0 ? int16_t{0} : saturate16(-r1 * 32768 / r0);
}

/// Of two positive levels, in Q14.
int16_t level_ratio(int32_t in, int32_t out) {
    const int in_shift = norm_shift_s32(in), out_shift = norm_shift_s32(out);
    // Both levels are normalised first, so the quotient lies between 0.5 and 2 in Q15, and the
    // difference of the shifts restores the true ratio. Levels of 1000 and 2000 give 32768, which
    // is halved and then shifted down once more to 8192, or 0.5.
    const int quotient = high_half(in << in_shift) * 32768 / high_half(out << out_shift);
    if (quotient < 32768) return saturate16(scale32(quotient, out_shift - in_shift - 1));
    return saturate16(scale32(quotient >> 1, out_shift - in_shift));
}

/// sqrt(in / out) of two positive energies, in Q12.
int16_t amplitude_ratio(int32_t in, int32_t out) {
    const int in_shift = norm_shift_s32(in), out_shift = norm_shift_s32(out);
    // The quotient is out / in, because the inverse root turns it over. Scaled to Q22 it gives a
    // root in Q19, hence the final shift by 7. Energies of 4000 and 1000 give 16384, then 2^20,
    // and at last 8192, or 2.
    const int quotient = round16(out << out_shift >> 1) * 32768 / round16(in << in_shift);
    return saturate16(round_shift(inv_sqrt_s32(scale32(quotient, in_shift - out_shift + 8)), 7));
}

}  // namespace

void apply_short_term_postfilter_s16(ConstSamples denominator, ConstSamples h, Samples x, ConstSamples memory) {
    constexpr int kOneQ10 = 1024;
    const int gain = saturate16(sum_magnitudes(h) >> 2);
    // The sum of a Q12 response is brought to Q10. A gain of 2048, or 2, makes the factor 16384,
    // or one half.
    if (gain > kOneQ10) multiply_const_scaled_s16(x, wrap16(kOneQ10 * 32768 / gain), x, 15);
    filter_lpc_synthesis_s16(denominator, x, x, memory);
}

void filter_tilt_compensation_s16(int16_t k, Samples x, int16_t& memory) {
    constexpr int kPointTwo = 6554;
    const int mu = multiply_q15(k, k > 0 ? kPointTwo : kPointNine);
    // The gain reaches 1.25 in the one case and 10 in the other.
    const int q = k > 0 ? 14 : 11;
    const int gain = (32768 << q) / std::min(32768 - std::abs(mu), 32767);
    for (int16_t& sample : x) {
        const int16_t previous = std::exchange(memory, sample);
        sample = saturate16(round_shift(saturate16(sample + round_shift((mu >> 1) * previous, 14)) * gain, q));
    }
}

void compensate_tilt_by_reflection_s16(ConstSamples h, Samples x, int16_t& memory) {
    filter_tilt_compensation_s16(first_reflection_coefficient(h), x, memory);
}

void compensate_tilt_by_preemphasis_s16(const Lpc& numerator, const Lpc& denominator, Samples x, int16_t& memory) {
    constexpr int kPointEight = 26214;
    std::array<int16_t, 22> h;
    compute_impulse_response(numerator, denominator, h);
    const int64_t r0 = dot_product(h, h.data()) >> 15;
    const int64_t r1 = dot_product(ConstSamples(h).subspan(1), h.data()) >> 15;
    // The lag-one sum cannot exceed the energy, so a positive r1 also means a divisor above zero.
    // With a factor of 0 the samples pass unchanged, but the memory still follows the input.
    filter_preemphasis_s16(r1 > 0 ? saturate16((r1 * kPointEight >> 15) * 32768 / r0) : int16_t{0}, x, memory);
}

void control_gain_by_magnitude_s16(ConstSamples in, Samples out, int16_t& gain) {
    constexpr int kInertia = 32358;  // 0.9875
    const int32_t in_level = sum_magnitudes(in), out_level = sum_magnitudes(out);
    if (in_level != 0 && out_level == 0) {
        gain = 0;
        return;
    }
    // The step has the weight that the inertia leaves, 410 / 32768. At equal levels it is 205,
    // which holds a gain of 16384 exactly where it is.
    const int step = in_level == 0 ? 0 : multiply_q15(level_ratio(in_level, out_level), 32768 - kInertia);
    for (int16_t& sample : out) {
        gain = saturate16(multiply_q15(gain, kInertia) + step);
        sample = saturate16(round_shift(sample * gain, 14));
    }
}

void control_gain_by_energy_s16(ConstSamples in, Samples out, int16_t& gain) {
    const int32_t in_energy = scale32(sum_squares_shift_s16(in, 2), 1),
                  out_energy = scale32(sum_squares_shift_s16(out, 2), 1);
    // Silence in both signals resets the gain here, while the magnitude form lets it decay.
    if (out_energy == 0) {
        gain = 0;
        return;
    }
    const int step = in_energy == 0 ? 0 : amplitude_ratio(in_energy, out_energy) * (32767 - kPointNine) >> 15;
    for (int16_t& sample : out) {
        gain = saturate16((gain * kPointNine >> 15) + step);
        sample = saturate16(sample * gain >> 12);
    }
}

}  // namespace kvx::speech
