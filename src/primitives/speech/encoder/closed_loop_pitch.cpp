/*
 * Finds the pitch delay, in thirds of a sample, whose past excitation best matches the target
 * after filtering, and then the gain for it. The searches first pick a whole lag from a LagRange
 * and then try fractions around it where the range allows them. Each search ends by writing the
 * chosen vector into `excitation`, over the current subframe. The gain functions filter such a
 * vector and relate it to the target, and update_target_s16 subtracts the scaled result.
 */
#include "primitives/speech/encoder/correlation.h"
#include "primitives/speech/encoder/pitch_search.h"
#include "primitives/speech/filters.h"
#include "primitives/speech/functions.h"

namespace kvx::speech::g729 {
namespace {

/// In a first subframe, longer lags have no fraction.
constexpr int kLongestFractionalLag = 84;

// `excitation` points at the current subframe with its past in front. A lag shorter than the
// subframe makes the view run into the current samples, so their contents matter during a search.
SubframeView delayed(Samples excitation, int lag) {
    return SubframeView(excitation.data() - lag, kSubframeSize);
}

/// The correlation of the target with the filtered past excitation, over the root of its energy (equation 37).
class NormalizedCorrelation {
public:
    // Filters the excitation in full only for the smallest lag and derives every further lag from
    // the one before. Lags are covered kReach beyond both ends, for the interpolation. The last
    // step reads excitation as far back as range.last + kReach + 1.
    NormalizedCorrelation(LagRange range, SubframeView target, SubframeView h, Samples excitation)
        : range_(range), origin_(range.first - kReach) {
        constexpr int32_t kLoud = 1 << 25;
        Subframe y;
        convolve_impulse_response_s16(delayed(excitation, origin_), h, y, 12);
        // One scaling, decided at the first lag, holds for all of them; otherwise the recursion
        // would mix scales. It mostly cancels in the quotient, as correlation and root energy
        // shrink alike.
        const int scaling = sum_squares_shift_s16(y) > kLoud ? 2 : 0;
        y = shifted_right(y, scaling);

        for (int lag = origin_; lag <= range.last + kReach; ++lag) {
            const int32_t doubled = wrap32(2 * dot_product(target, y.data()));
            values_[lag - origin_] =
                wrap16(multiply_q31(doubled, inv_sqrt_s32(saturate32(2 * int64_t{sum_squares_shift_s16(y)}))));

            // Equation 38: one more sample of the past enters the filter.
            const int entering = delayed(excitation, lag + 1)[0];
            // Runs downwards so that y[n - 1] still belongs to the previous lag. The shift by 12
            // takes `h` as Q12, and the line for y[0] takes h[0] as 4096, that is 1.
            for (int n = kSubframeSize - 1; n > 0; --n) y[n] = wrap16((entering * h[n] >> (12 + scaling)) + y[n - 1]);
            y[0] = wrap16(entering >> scaling);
        }
    }

    // Among equal values the longer lag wins, unlike in the reduced search.
    int best_lag() const {
        int best = range_.first;
        for (int lag = best + 1; lag <= range_.last; ++lag)
            if (at(lag) >= at(best)) best = lag;
        return best;
    }

    /// The best delay from `first` to `last` thirds of a sample away from `lag`.
    PitchLag refine(int lag, int first, int last) const {
        int best = first;
        for (int phase = first + 1; phase <= last; ++phase)
            if (interpolate_frac3_s16(lag, phase) > interpolate_frac3_s16(lag, best)) best = phase;
        // Brings -2 to 2 thirds into the range -1 to 1 by moving the whole lag: 2 thirds after lag
        // 50 become {51, -1}, and -2 become {49, 1}.
        return {lag + best / 2, best - 3 * (best / 2)};
    }

private:
    // Interpolation reads lag - 3 to lag + 4, or one lower for a negative phase, hence four values
    // on either side.
    static constexpr int kReach = 4;
    // The longest range that LagRange::around makes, 9 + 1 lags; a longer one would not fit
    // values_.
    static constexpr int kMostLags = 10;

    int at(int lag) const { return values_[lag - origin_]; }

    /// Equation 39.
    int16_t interpolate_frac3_s16(int lag, int phase) const {
        // One side of a symmetric filter, sampled at thirds. Phase 0 is filtered too, as the
        // centre tap is below 1, so whole and fractional delays are compared on equal terms. The
        // largest index is 3 - 0 + 3 * 3 = 12, the last entry.
        constexpr int16_t kTaps[] = {29519, 24906, 13896, 2755, -3459, -3969, -1561, 534, 1023, 516, 0, -194, 0};
        if (phase < 0) return interpolate_frac3_s16(lag - 1, phase + 3);
        int64_t sum = 0;
        for (int i = 0; i < kReach; ++i)
            sum += at(lag - i) * kTaps[phase + 3 * i] + at(lag + 1 + i) * kTaps[3 - phase + 3 * i];
        return wrap16(round_shift(sum, 15));
    }

    LagRange range_;
    int origin_;
    std::array<int16_t, kMostLags + 2 * kReach> values_{};
};

PitchLag with_vector(PitchLag delay, Samples excitation) {
    // Needed even after a search that has already tried vectors in `excitation`, since the last
    // one tried need not be the best.
    interpolate_adaptive_codebook_s16(delay, excitation);
    return delay;
}

}  // namespace

LagRange LagRange::around(int lag, bool is_first_subframe) {
    const int below = is_first_subframe ? 3 : 5, width = is_first_subframe ? 6 : 9;
    // Lag 60 gives 57 to 63 in a first subframe and 55 to 64 in a second. Near a limit the range
    // is moved rather than shortened, so its width stays fixed.
    const int first = std::clamp(lag - below, kShortestLag, kMaxPitchLag - width);
    return {first, first + width, is_first_subframe};
}

PitchLag search_closed_loop_pitch_s16(LagRange range, SubframeView target, SubframeView h, Samples excitation) {
    const NormalizedCorrelation correlation(range, target, h, excitation);
    const int lag = correlation.best_lag();
    const int reach = range.is_first_subframe && lag > kLongestFractionalLag ? 0 : 2;
    return with_vector(correlation.refine(lag, -reach, reach), excitation);
}

PitchLag search_closed_loop_pitch_lag_s16(LagRange range, SubframeView target, SubframeView h, Samples excitation) {
    if (range.is_first_subframe) return search_closed_loop_pitch_s16(range, target, h, excitation);
    const NormalizedCorrelation correlation(range, target, h, excitation);
    const int lag = correlation.best_lag(), place = lag - range.first;
    // Fractions are tried only between places 3 and 6: place 3 looks upwards, 4 and 5 both ways, 6
    // downwards. That makes ten whole delays and six fractional ones, 16 in all, which fit 4 bits.
    return with_vector(correlation.refine(lag, place >= 4 && place <= 6 ? -2 : 0, place >= 3 && place <= 5 ? 2 : 0),
                       excitation);
}

PitchLag search_closed_loop_pitch_reduced_s16(LagRange range, SubframeView target, SubframeView h, Samples excitation) {
    // Filtering the target backwards once replaces filtering the excitation for every lag: each
    // candidate then costs one dot product. The energy of the candidate is not taken into account.
    const Subframe d = correlate_target_impulse_s16(h, target);
    const auto correlation_at = [&](int lag) { return dot_product(d, delayed(excitation, lag).data()); };
    PitchLag best{range.first};
    for (int lag = range.first + 1; lag <= range.last; ++lag)
        if (saturate32(2 * correlation_at(lag)) > saturate32(2 * correlation_at(best.integer))) best.integer = lag;

    if (!range.is_first_subframe || best.integer <= kLongestFractionalLag) {
        int64_t largest = INT64_MIN;
        // Each trial overwrites the current subframe, and lag 0 then reads the vector just made.
        // The whole delay comes first, so it wins a tie.
        for (const int thirds : {0, -1, 1}) {
            interpolate_adaptive_codebook_s16({best.integer, thirds}, excitation);
            if (correlation_at(0) <= largest) continue;
            largest = correlation_at(0);
            best.thirds = thirds;
        }
    }
    return with_vector(best, excitation);
}

// The value is about mantissa * 2^(16 - shift): for 1 the shift is 30 and the mantissa 16384.
Scaled Scaled::of(int32_t value, int extra_exponent) {
    const int shift = norm_shift_s32(value);
    return {round16(value << shift), shift + extra_exponent};
}

PitchGain compute_pitch_gain_s16(SubframeView target, SubframeView filtered) {
    constexpr int32_t kTooLargeToDouble = 0x3FFFFFFF;
    constexpr int kLargestGain = 19661;
    const Subframe quarter = shifted_right(filtered, 2);

    // Quartering the vector divides its energy by 16 and its correlation by 4, which the exponents
    // -4 and -2 record. The two are decided separately, so either may use the quartered vector
    // alone.
    const bool is_loud = sum_squares_shift_s16(filtered) >= kTooLargeToDouble;
    const int64_t yy = sum_squares_shift_s16(is_loud ? SubframeView(quarter) : filtered);
    const Scaled energy = Scaled::of(saturate32(2 * yy + 1), (is_loud ? -4 : 0) - 15);

    const int64_t xy = dot_product(target, filtered.data());
    const Scaled correlation = xy >= kTooLargeToDouble || xy < -kTooLargeToDouble
                                   ? Scaled::of(saturate32(2 * dot_product(target, quarter.data())), -2 - 15)
                                   : Scaled::of(wrap32(2 * xy), -15);

    // A positive correlation is normalised to a mantissa of at least 16384, so this catches zero
    // and negative ones, whose gain is 0.
    if (correlation.mantissa < 4) return {0, energy, correlation};
    // Halving the correlation keeps the quotient below 2^15 and makes it Q14. With xy = yy = 1000
    // the mantissas are 32000 and 32016 and the exponents equal, so the gain is 16375, just under
    // 1. The upper limit of 19661 is 1.2.
    const int32_t quotient = (correlation.mantissa >> 1 << 15) / energy.mantissa;
    const int32_t gain = std::min(scale32(quotient, energy.exponent - correlation.exponent), kLargestGain);
    return {wrap16(gain), energy, correlation};
}

FilteredPitch compute_pitch_gain_convolved_s16(SubframeView target, SubframeView h, SubframeView v) {
    FilteredPitch pitch;
    convolve_impulse_response_s16(v, h, pitch.filtered, 12);
    pitch.gain = compute_pitch_gain_s16(target, pitch.filtered).gain;
    return pitch;
}

FilteredPitch compute_pitch_gain_synthesized_s16(SubframeView target, ConstSamples a, SubframeView v) {
    FilteredPitch pitch;
    filter_lpc_synthesis_s16(a, v, pitch.filtered, {}, Overflow::kWrap);
    pitch.gain = compute_pitch_gain_s16(target, pitch.filtered).gain;
    return pitch;
}

Subframe update_target_s16(int16_t gain, SubframeView y, SubframeView x) {
    Subframe rest;
    // The gain is Q14, so 8192 takes away half of `y`.
    for (int i = 0; i < kSubframeSize; ++i) rest[i] = wrap16(x[i] - (y[i] * gain >> 14));
    return rest;
}

}  // namespace kvx::speech::g729
