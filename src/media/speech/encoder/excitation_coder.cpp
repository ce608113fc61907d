/*
 * Codes one subframe in the order of its bits: pitch lag, fixed codebook pulses, then gains. What
 * the pitch contribution explains is taken out of the target before the pulses are searched, and
 * what both leave is returned. On entry the excitation holds the residual; on return it holds the
 * decoded excitation that later subframes search. The previous lag, sharpening, gain history and
 * error estimate also carry over, so subframes must be coded in order.
 */
#include "media/speech/encoder/excitation_coder.h"

#include "primitives/speech/encoder/quantizers.h"

namespace kvx::speech::g729 {
namespace {

// Equation 41, and the parity bit that protects its upper six bits.
void write_first_lag(PitchLag lag, Rate rate, BitWriter& bits) {
    // Both formulas meet at 85: 84 2/3, held as 85 less a third, gives 196, and 85 gives 197.
    const unsigned index = lag.integer <= 85 ? 3 * (lag.integer - 19) + lag.thirds - 1 : lag.integer + 112;
    bits.write(index, 8);
    // The added 1 makes the parity odd, as the decoder checks. At 6.4 kbit/s there is no parity
    // bit.
    if (rate != Rate::k6400) bits.write(1 + std::popcount(index >> (rate == Rate::k11800 ? 1 : 2)), 1);
}

// Equation 42.
void write_second_lag(PitchLag lag, LagRange range, Rate rate, BitWriter& bits) {
    const int step = lag.integer - range.first;
    // The lowest lag is one sample below range.first plus a third: step -1 with 1 third gives
    // index 0.
    if (rate != Rate::k6400) return bits.write(3 * step + 2 + lag.thirds, 5);
    // Thirds count only for steps 3 to 6: step 4 and 1 third give 12 - 6 + 1 = 7.
    bits.write(step <= 2 ? step : step <= 6 ? 3 * step - 6 + lag.thirds : step + 6, 4);
}

}  // namespace

int32_t ExcitationError::worst_between(int shortest_lag, int longest_lag) const {
    // Entries run from the newest subframe back, so with 40 samples each, lags 20 to 59 cover
    // entries 0 and 1. Negative lags count as 0.
    return *std::max_element(by_subframe_.begin() + std::max(shortest_lag, 0) / kSubframeSize,
                             by_subframe_.begin() + longest_lag / kSubframeSize + 1);
}

bool ExcitationError::check_excitation_error_taming(PitchLag lag) const {
    constexpr int32_t kLimit = 60000 * kOne;
    // A positive fraction reaches further back, so the lag is rounded up before the interpolation
    // filter's reach is added.
    const int longest = lag.integer + (lag.thirds > 0);
    return worst_between(longest - kSubframeSize - kInterpolationReach, longest + kInterpolationReach - 2) > kLimit;
}

void ExcitationError::update_excitation_error_taming(int16_t pitch_gain, int lag) {
    const auto grown = [&](int32_t error) { return saturate32(4 * multiply_halves(error, pitch_gain) + kOne); };
    const int32_t once = grown(worst_between(lag - kSubframeSize, lag - 1));
    // A lag shorter than the subframe repeats samples made within it, so the error can pass
    // through the gain twice.
    push_newest(by_subframe_, lag < kSubframeSize ? std::max(once, grown(once)) : once);
}

Subframe ExcitationCoder::code(Task task, Samples excitation, BitWriter& bits) {
    constexpr int16_t kTamedGain = 15564;  // 0.95
    // A view, not a copy: it shows the residual now and the adaptive codebook vector after
    // code_lag(). The residual must therefore be copied first.
    const SubframeView vector = excitation.first<kSubframeSize>();
    Subframe residual;
    std::ranges::copy(excitation, residual.begin());

    const PitchLag lag = code_lag(task, excitation, bits);
    const FilteredPitch pitch = task.rate == Rate::k8000Reduced
                                    ? compute_pitch_gain_synthesized_s16(task.target, task.weighted_lpc, vector)
                                    : compute_pitch_gain_convolved_s16(task.target, task.h, vector);
    const Subframe& filtered = pitch.filtered;
    // Must be asked before the error estimate is updated with this subframe. The answer also goes
    // to the gain quantiser.
    const bool is_tamed = error_.check_excitation_error_taming(lag);
    const int16_t gain = std::min<int16_t>(pitch.gain, is_tamed ? kTamedGain : INT16_MAX);

    // Sharpening the impulse response lets the pulse search allow for the repetition that the code
    // gets afterwards. The pitch gain above needs the unsharpened response, and both calls must
    // use the same sharpening_, which changes only later.
    sharpen(task.h, lag.integer);
    FixedVector fixed = code_pulses(task, update_target_s16(gain, filtered, task.target),
                                    update_target_s16(gain, vector, residual), bits);
    sharpen(fixed.code, lag.integer);

    const int32_t energy = sum_squares_shift_s16(fixed.code);
    // The prediction must read gain_history_ before the decoding below adds this subframe to it.
    const GainProblem problem = {task.target, filtered, fixed.filtered, predict_code_gain(gain_history_, energy),
                                 is_tamed};
    if (task.rate == Rate::k6400) {
        const GainIndices indices = quantize_gains_8x8_s16(problem);
        bits.write(indices.first << 3 | indices.second, 6);
        // The gains are decoded with the decoder's own function, so that gain_history_ and the
        // quantised gains match on both sides.
        decode_gains_8x8_s16(energy, 0, gain_history_, indices, gains_);
    } else {
        const GainIndices indices = quantize_gains_8x16_s16(problem);
        bits.write(indices.first << 4 | indices.second, 7);
        decode_gains_8x16_s16(energy, gain_history_, indices, gains_);
    }
    error_.update_excitation_error_taming(gains_.pitch, lag.integer);
    sharpening_ = std::clamp(gains_.pitch, kLeastSharpening, kMostSharpening);

    add_weighted_rounded_s16(excitation, gains_.pitch, fixed.code, gains_.code, excitation, 14);
    for (int i = 0; i < kSubframeSize; ++i) {
        const int matched = (filtered[i] * gains_.pitch >> 14) + (fixed.filtered[i] * gains_.code >> 13);
        task.target[i] = saturate16(task.target[i] - saturate16(matched));
    }
    return task.target;
}

PitchLag ExcitationCoder::code_lag(const Task& task, Samples excitation, BitWriter& bits) {
    const auto search = task.rate == Rate::k8000Reduced ? search_closed_loop_pitch_reduced_s16
                        : task.rate == Rate::k6400      ? search_closed_loop_pitch_lag_s16
                                                        : search_closed_loop_pitch_s16;
    // The second subframe is searched around the first one's lag, so the first must have been
    // coded already.
    const LagRange range =
        LagRange::around(task.is_first_subframe ? task.open_loop_lag : previous_lag_, task.is_first_subframe);
    const PitchLag lag = search(range, task.target, task.h, excitation);
    if (task.is_first_subframe) {
        write_first_lag(lag, task.rate, bits);
    } else {
        write_second_lag(lag, range, task.rate, bits);
    }
    previous_lag_ = lag.integer;
    return lag;
}

auto ExcitationCoder::code_pulses(const Task& task, SubframeView target, SubframeView residual, BitWriter& bits)
    -> FixedVector {
    if (task.rate == Rate::k11800) {
        // These widths must equal the decoder's word tables, or the gains that follow would be
        // read from the wrong place.
        constexpr int kForwardWidths[] = {7, 7, 7, 7, 7}, kBackwardWidths[] = {13, 10, 7, 7, 7};
        const MultiPulseCode code = search_algebraic_codebook_s16(task.is_backward, target, residual, task.h);
        for (int i = 0; i < kTrackCount; ++i)
            bits.write(code.words[i], task.is_backward ? kBackwardWidths[i] : kForwardWidths[i]);
        return {code.vector, code.filtered};
    }

    const Subframe d = correlate_target_impulse_s16(task.h, target);
    const ImpulseMatrix matrix = correlate_impulse_matrix_s16_s32(task.h);
    const bool has_two_pulses = task.rate == Rate::k6400;
    const PulseCode code = has_two_pulses                    ? search_algebraic_codebook_2pulse_s16(d, matrix)
                           : task.rate == Rate::k8000Reduced ? search_algebraic_codebook_4pulse_reduced_s16(d, matrix)
                                                             : search_algebraic_codebook_4pulse_s16(
                                                                   d, matrix, task.is_first_subframe, search_budget_);
    // Two pulses take 9 + 2 bits and four take 13 + 4, for the reduced search too, so one decoder
    // reads both.
    bits.write(code.positions, has_two_pulses ? 9 : 13);
    bits.write(code.signs, has_two_pulses ? 2 : 4);
    return {code.vector, filter_fixed_codevector(code.vector, task.h)};
}

// Equation 48.
void ExcitationCoder::sharpen(Subframe& x, int lag) const {
    // With a lag of 30, samples 30 to 39 gain a scaled copy of 0 to 9; from 40 on, nothing falls
    // inside the subframe.
    if (lag < kSubframeSize) accumulate_delayed_scaled_s16(wrap16(2 * sharpening_), lag, Samples(x).subspan(lag));
}

}  // namespace kvx::speech::g729
