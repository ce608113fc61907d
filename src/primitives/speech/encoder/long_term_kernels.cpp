/*
 * Provides the fixed-point kernels of a long-term predictor search: correlations and energies over
 * ranges of lags, their normalised forms, and the filters that build or update excitation. Most of
 * the work is on buffers the caller owns, and several filters write in place, so their loops must
 * run forwards. Where sums wrap and where they saturate is part of each result, and some kernels
 * take it as a parameter. State between calls lives only in the `memory` arguments.
 */
#include "primitives/speech/encoder/long_term_kernels.h"

#include <utility>

#include "primitives/speech/encoder/correlation.h"

namespace kvx::speech::g729 {
namespace {

int32_t doubled_sum(ConstSamples x, const int16_t* y, SumOverflow overflow) {
    int32_t sum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const int64_t next = int64_t{sum} + x[i] * y[i];
        // Clamping at each step is not the same as clamping the total: once the sum hits a limit
        // the excess is lost, and later products of the other sign pull it back from that limit.
        sum = overflow == SumOverflow::kSaturateEachStep ? saturate32(next) : wrap32(next);
    }
    return overflow == SumOverflow::kWrap ? sum << 1 : scale32(sum, 1);
}

LagTerms lag_terms(int32_t correlation, int32_t energy) {
    const int shift = norm_shift_s32(correlation), mantissa = round16(correlation << shift);
    // Keeps the square between 16384 and 32767. A mantissa of 20000 squares to 4e8, below 2^29,
    // and is shifted by 14 to 24414; one of 30000 is shifted by 15 to 27465.
    const int small = mantissa * mantissa < 1 << 29;
    const int square = mantissa * mantissa >> (15 - small);

    const int32_t doubled = scale32(energy, 1);
    const int energy_shift = norm_shift_s32(doubled);
    const int16_t normalized = round16(doubled << energy_shift);
    // Halving keeps the squared correlation below the normalised energy, so their ratio stays
    // under 1. The exponent returned below takes this shift into account.
    const int halve = square >= normalized;
    return {wrap16(square >> halve), normalized, wrap16(2 * shift + small - energy_shift - halve)};
}

}  // namespace

std::array<ExcitationRow, 5> filter_excitation_rows5_s16(std::span<const int16_t, kLongSubframeSize> h,
                                                         const ExcitationRow& u) {
    std::array<ExcitationRow, 5> rows{};
    convolve_impulse_response_s16(ConstSamples(u).subspan(4), h, std::span(rows[4]).first(kLongSubframeSize), 15,
                                  1 << 14);
    // Each row starts one excitation sample earlier than the next, so it is that row delayed by
    // one plus the response to the new sample. Rows must therefore be filled from the last to the
    // first.
    for (int k = 3; k >= 0; --k) {
        // Equals the general product only when h[0] is 8192, since u * 8192 >> 15 is u >> 2. Here
        // h[0] itself is not read.
        rows[k][0] = wrap16(round_shift(u[k], 2));
        for (int n = 1; n < kLongSubframeSize; ++n)
            rows[k][n] = saturate16(rows[k + 1][n - 1] + wrap16(round_shift(h[n] * u[k], 15)));
    }
    return rows;
}

void compute_block_energies_s16(ConstSamples blocks, std::span<int32_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
        // Any remainder of the division is left out of the energies. Dividing inside the loop also
        // means that an empty `out` never divides by zero.
        const size_t size = blocks.size() / out.size();
        out[i] = wrap32(dot_product(blocks.subspan(i * size, size), &blocks[i * size]));
    }
}

void correlate_rows_s16(ConstSamples vector, ConstSamples rows, std::span<int32_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = saturate32(dot_product(vector, &rows[i * vector.size()]));
}

void normalize_s32_to_s16(std::span<const int32_t> in, Samples out) {
    int32_t largest = 0;
    for (const int32_t value : in) largest = std::max(largest, abs32(value));
    // Small inputs give a negative shift, which moves left: a largest value of 1000 has a norm
    // shift of 21, so it is shifted by -5 and becomes 32000.
    shift_s32_to_s16_sat(in, out, 16 - norm_shift_s32(largest));
}

void double_sat_s32_inplace(std::span<int32_t> values) {
    for (int32_t& value : values) value = scale32(value, 1);
}

void cross_correlate_lags_s16(ConstSamples x, ConstSamples y, std::span<int32_t> out, SumOverflow overflow) {
    for (size_t lag = 0; lag < out.size(); ++lag) out[lag] = doubled_sum(x, &y[lag], overflow);
}

void autocorrelate_step_lags_s16(ConstSamples x, int step, int shift, Samples out, SumOverflow overflow) {
    for (size_t i = 0; i < out.size(); ++i) {
        // The first lag is `step`, not 0. Clamping the offset to the size gives an empty overlap,
        // and so a sum of 0, for lags beyond the signal.
        const int64_t sum = dot_product(x.subspan(std::min((i + 1) * step, x.size())), x.data());
        out[i] = overflow == SumOverflow::kWrap ? wrap16(round_shift(wrap32(sum) << shift, 16))
                                                : round16(scale32(saturate32(sum), shift));
    }
}

BestLag search_autocorrelation_max_s16(ConstSamples x, int first_lag, int last_lag, int length) {
    BestLag best;
    for (int lag = first_lag; lag <= last_lag; ++lag) {
        const int32_t correlation = doubled_sum(x.first(length), x.data() + lag, SumOverflow::kSaturateResult);
        // The strict comparison keeps the smallest lag among equals. `x` must reach last_lag +
        // length samples.
        if (correlation > best.correlation) best = {lag, correlation};
    }
    return best;
}

void sliding_energy_s16(ConstSamples x, int length, std::span<int32_t> out) {
    // Starts one sample short, so each pass can add the newest sample, store the energy and then
    // drop the oldest. For 1, 2, 3, 4 and a length of 3, the total starts at 5, gives 14, falls to
    // 13 and gives 29. It stays in 64 bits, so wrapping an output does not disturb later ones.
    int64_t energy = dot_product(x.first(length - 1), x.data());
    for (size_t i = 0; i < out.size(); ++i) {
        energy += x[i + length - 1] * x[i + length - 1];
        out[i] = wrap32(energy);
        energy -= x[i] * x[i];
    }
}

void normalize_pitch_lag_terms(std::span<const int32_t> energies, std::span<const int32_t> correlations,
                               std::span<LagTerms> out) {
    // Energies are stored in the opposite order to the correlations. Correlations of zero or less
    // get empty terms, because squaring would hide their sign.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = correlations[i] > 0 ? lag_terms(correlations[i], energies[out.size() - 1 - i]) : LagTerms{};
}

void interpolate_frac6_s16(Samples excitation, int lag, int sixths, int count) {
    // Half of a windowed sinc, in Q15, with six values to a sample.
    constexpr int16_t kFilter[] = {
        29443, 28346, 25207, 20449, 14701, 8693,  3143,  -1352, -4402, -5865, -5850, -4673, -2783, -672, 1211, 2536,
        3130,  2991,  2259,  1170,  0,     -1001, -1652, -1868, -1666, -1147, -464,  218,   756,   1060, 1099, 904,
        550,   135,   -245,  -514,  -634,  -602,  -451,  -231,  0,     191,   308,   340,   296,   198,  78,   -36,
        -120,  -163,  -165,  -132,  -79,   -19,   34,    73,    91,    89,    70,    38,    0};
    constexpr int kPhases = 6, kReach = 10;
    // The delay is lag + sixths / 6, expressed as a whole delay minus a phase. A lag of 40 with 2
    // sixths becomes 41 - 4/6, and with -2 sixths it becomes 40 - 2/6. `sixths` must lie between
    // -5 and 5 to stay within the filter.
    const int delay = sixths > 0 ? lag + 1 : lag, phase = sixths > 0 ? kPhases - sixths : -sixths;
    // When the lag is shorter than `count`, later samples are built from ones written earlier in
    // this loop, so the order matters.
    for (size_t n = excitation.size() - count; n < excitation.size(); ++n) {
        int64_t sum = 0;
        for (int i = 0; i < kReach; ++i) {
            sum += excitation[n - delay - i] * kFilter[phase + kPhases * i];
            sum += excitation[n - delay + 1 + i] * kFilter[kPhases - phase + kPhases * i];
        }
        excitation[n] = wrap16(round_shift(sum, 15));
    }
}

void add_delayed_scaled_rounded_s16(int16_t gain, int delay, ConstSamples x, Samples out) {
    // With this limit, the lowest gain times a sample of -32768 gives 32767 instead of 32768,
    // which would not fit in 16 bits.
    const int factor = std::max<int>(gain, -INT16_MAX);
    for (size_t i = 0; i < out.size(); ++i) out[i] = saturate16(x[i + delay] + round_shift(factor * x[i], 15));
}

void filter_first_order_backward_s16(Samples x, int16_t factor, int16_t& memory) {
    for (int16_t& sample : x) {
        // Saves the unfiltered sample before it is overwritten, so the filter works on past
        // inputs, not past outputs.
        const int previous = std::exchange(memory, sample);
        sample = saturate16(sample + (previous * factor >> 15));
    }
}

void filter_lpc_synthesis_acc32_s16(std::span<const int16_t, 11> a, ConstSamples x, std::span<int32_t> sums,
                                    std::span<int16_t, 10> memory) {
    for (size_t n = 0; n < x.size(); ++n) {
        int64_t sum = a[0] * x[n];
        // The products are added, so a[1] to a[10] must already carry the sign of the feedback.
        // a[1] meets the newest output, which is kept at the back of `memory`.
        for (size_t i = 1; i < a.size(); ++i) sum += a[i] * memory[memory.size() - i];
        sums[n] = wrap32(sum);
        std::shift_left(memory.begin(), memory.end(), 1);
        memory.back() = wrap16(round_shift(sums[n], 13));
    }
}

}  // namespace kvx::speech::g729
