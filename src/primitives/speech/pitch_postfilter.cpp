/*
 * Mixes a residual subframe with an earlier stretch of the same signal when the two are alike
 * enough, and copies it unchanged otherwise. Both entry points make their decision on a rescaled
 * private copy of the subframe and its history, which leaves the caller's samples alone. The first
 * ranks fractional delays with short filters, tries the winner again with a long one and turns its
 * gain into two weights. The second compares whole delays only and brings all its sums to one
 * common scale. In both, the history before the subframe must be readable, since delays are plain
 * pointer offsets.
 */
#include "primitives/speech/pitch_postfilter.h"

#include <optional>

#include "primitives/speech/correlation.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

// The fractions run from 1 to 7 eighths, and the row for n eighths is n - 1. A whole delay has no
// row.
constexpr int kPhases = 7;
constexpr int16_t kHalf = 16384;
constexpr int16_t kTwoThirds = 21845;

/// For delays shorter by one to seven eighths of a sample, in Q15.
constexpr int16_t kShortFilters[kPhases][4] = {
    {-1597, 31650, 2873, -188},  {-2147, 28469, 7041, -484}, {-1992, 23705, 12266, -933}, {-1492, 18050, 18050, -1492},
    {-933, 12266, 23705, -1992}, {-484, 7041, 28469, -2147}, {-188, 2873, 31650, -1597},
};
// These taps begin 7 samples before the delay. A lag of 143 can peak at 144, the candidates above
// that count from 145, and 145 + 7 = 152 uses up the history exactly.
constexpr int16_t kLongFilters[kPhases][16] = {
    {-59, 130, -266, 501, -887, 1595, -3390, 31915, 4439, -1874, 1023, -579, 315, -156, 72, -40},
    {-101, 218, -453, 859, -1527, 2727, -5579, 29436, 9639, -3773, 2030, -1150, 631, -317, 147, -77},
    {-122, 258, -543, 1041, -1860, 3303, -6549, 25569, 15206, -5392, 2850, -1614, 892, -455, 212, -106},
    {-123, 253, -538, 1044, -1876, 3319, -6414, 20676, 20676, -6414, 3319, -1876, 1044, -538, 253, -123},
    {-106, 212, -455, 892, -1614, 2850, -5392, 15206, 25569, -6549, 3303, -1860, 1041, -543, 258, -122},
    {-77, 147, -317, 631, -1150, 2030, -3773, 9639, 29436, -5579, 2727, -1527, 859, -453, 218, -101},
    {-40, 72, -156, 315, -579, 1023, -1874, 4439, 31915, -3390, 1595, -887, 501, -266, 130, -59},
};

using ScaledResidual = SignalHistory<kPitchPostfilterHistory, kSubframeSize>;

ScaledResidual copy_with_history(ConstSamples x) {
    ScaledResidual copy;
    std::copy_n(x.data() - kPitchPostfilterHistory, copy.all().size(), copy.all().begin());
    return copy;
}

// A view into the same buffer, not a copy, so it is valid only where `delay` samples exist before
// `x`.
ConstSamples delayed(ConstSamples x, int delay) {
    return {x.data() - delay, x.size()};
}

int32_t doubled_energy(ConstSamples x) {
    return scale32(sum_squares_shift_s16(x), 1);
}

/// The right shift that makes a positive sum fit 15 bits.
int shift_to_fit(int32_t sum) {
    return std::max(bit_length(sum) - 15, 0);
}

/// The signal at a delay of `delay - eighths / 8` samples, and how like the present one it is.
struct Candidate {
    int delay;
    int eighths;
    Subframe signal;
    int32_t correlation;  ///< Not negative; to be multiplied by 2^correlation_shift.
    int32_t energy;       ///< Likewise.
    int correlation_shift = 0;
    int energy_shift = 0;

    // Stores each shift as it applies it, so that later comparisons can restore the magnitudes. A
    // second call would overwrite the first shifts and lose them.
    void scale(int for_correlation, int for_energy) {
        correlation >>= correlation_shift = for_correlation;
        energy >>= energy_shift = for_energy;
    }
};

/// `taps` may be empty for a whole delay.
Candidate make_candidate(ConstSamples x, int delay, int eighths, ConstSamples taps) {
    Subframe signal;
    if (taps.empty())
        std::ranges::copy(delayed(x, delay), signal.begin());
    else
        filter_fir_q15_s16(taps, x.data() - delay - (taps.size() / 2 - 1), signal);
    return {delay, eighths, signal, std::max(saturate32(2 * dot_product(x, signal.data())), 0), doubled_energy(signal)};
}

/// The delay with the largest normalised correlation, if the square of that is at least one half.
std::optional<Candidate> search_delay(ConstSamples x, int lag) {
    const int32_t energy = doubled_energy(x);
    const CorrelationPeak peak = search_max_correlation_lag_s16(x, lag - 1, lag + 1);
    if (peak.correlation <= 0) return {};

    // The whole delay comes first, then each fraction on both sides of it. With a peak at 50,
    // three eighths gives 50 5/8 at index 5 and 49 5/8 at index 6.
    std::array<Candidate, 1 + 2 * kPhases> candidates;
    candidates[0] = make_candidate(x, peak.lag, 0, {});
    for (int eighths = 1; eighths <= kPhases; ++eighths) {
        candidates[2 * eighths - 1] = make_candidate(x, peak.lag + 1, eighths, kShortFilters[eighths - 1]);
        candidates[2 * eighths] = make_candidate(x, peak.lag, eighths, kShortFilters[eighths - 1]);
    }
    // One shift for all the energies keeps the candidates comparable. If even the largest fits 15
    // bits unshifted, the past signal is too weak to use.
    const int delayed_shift = shift_to_fit(std::ranges::max(candidates, {}, &Candidate::energy).energy);
    if (delayed_shift == 0) return {};
    // A correlation can't exceed the larger of the two energies, so the larger shift makes it fit
    // 15 bits too.
    const int own_shift = shift_to_fit(energy), shift = std::max(delayed_shift, own_shift);
    for (Candidate& candidate : candidates) candidate.scale(shift, delayed_shift);

    // Compares correlation² / energy without dividing, by multiplying each square by the other's
    // energy. A square of 10000 over 400 loses to 8100 over 300, as 25 is less than 27. On a tie
    // the earlier candidate wins.
    const auto cross_product = [](const Candidate& a, const Candidate& b) {
        return multiply_halves(2 * a.correlation * a.correlation, wrap16(b.energy));
    };
    const Candidate& best = *std::ranges::max_element(
        candidates, [&](const Candidate& a, const Candidate& b) { return cross_product(a, b) < cross_product(b, a); });
    if (best.correlation == 0 || best.energy <= 1) return {};
    // Brings the product of energies to the scale of the squared correlation; the final -1 takes
    // back the doubling. As `shift` is at least each of the other two, this is always a right
    // shift: 4 and 6 give 4 + 6 - 12 - 1 = -3.
    const int32_t needed = scale32(2 * (energy >> own_shift) * best.energy, own_shift + delayed_shift - 2 * shift - 1);
    if (2 * best.correlation * best.correlation < needed) return {};
    return best;
}

/// Takes the longer interpolation filter if that fits better.
void refine(ConstSamples x, Candidate& best) {
    Candidate fine = make_candidate(x, best.delay, best.eighths, kLongFilters[best.eighths - 1]);
    fine.scale(shift_to_fit(fine.correlation), shift_to_fit(fine.energy));
    if (fine.energy == 0) return;

    // The difference between the exponents of the two cross products. The side with the smaller
    // exponent is shifted right, so nothing grows: shifts of 6 and 6 for `best` against 5 and 6
    // for `fine` give 6 + 12 - 6 - 10 = 2, and `fine_merit` loses 2 bits.
    const int surplus = fine.energy_shift + 2 * best.correlation_shift - best.energy_shift - 2 * fine.correlation_shift;
    const int64_t best_merit = int64_t{2} * best.correlation * best.correlation * fine.energy >> std::max(-surplus, 0);
    const int64_t fine_merit = int64_t{2} * fine.correlation * fine.correlation * best.energy >> std::max(surplus, 0);
    if (fine_merit > best_merit) best = fine;
}

/// 1 / (1 + gamma * pitch gain) in Q15, with a pitch gain of at most 1.
int direct_weight(const Candidate& candidate, int16_t gamma) {
    const int surplus = candidate.correlation_shift - candidate.energy_shift;
    const int correlation = candidate.correlation >> std::max(-surplus, 0);
    const int energy = candidate.energy >> std::max(surplus, 0);
    if (gamma == kHalf && correlation >= energy) return kTwoThirds;
    // Half of gamma times the correlation, to go with half the energy below. With gamma one half,
    // a correlation of 12000 and an energy of 16000, the term is 3000 and the weight 8000 * 32768
    // / 11000 = 23831, about 0.727.
    const int term = gamma == kHalf ? correlation >> 2 : multiply_q15(std::min(correlation, energy), gamma) >> 1;
    // A zero term gives the largest Q15 value, as 32768 doesn't fit 16 bits. It also keeps a zero
    // energy from reaching the division.
    return term == 0 ? 32767 : (energy >> 1) * 32768 / ((energy >> 1) + term);
}

}  // namespace

int apply_long_term_postfilter_s16(int16_t gamma, int lag, ConstSamples x, Subframe& y) {
    // With 13 bits a sample no sum of products overflows.
    ScaledResidual scaled = copy_with_history(x);
    const int shift = norm_shift_s16(largest_magnitude(scaled.all())) - 3;
    shift_samples(scaled.all(), shift);

    std::optional<Candidate> best = search_delay(scaled.block(), lag);
    if (!best) {
        std::ranges::copy(x, y.begin());
        return 0;
    }
    // A whole delay is copied again from the unscaled input, which still has the bits that scaling
    // down dropped. An interpolated signal exists only at the reduced scale, so it is shifted
    // back, saturated because the filter can overshoot.
    if (best->eighths == 0) {
        std::ranges::copy(delayed(x, best->delay), best->signal.begin());
    } else {
        refine(scaled.block(), *best);
        for (int16_t& sample : best->signal) sample = saturate16(scale32(sample, -shift));
    }
    const int weight = direct_weight(*best, gamma);
    add_weighted_rounded_s16(x, wrap16(weight), best->signal, saturate16(32768 - weight), y, 15);
    return best->delay;
}

Subframe apply_pitch_postfilter_s16(int lag, ConstSamples x) {
    ScaledResidual scaled = copy_with_history(x);
    shift_samples(scaled.all(), -2);
    // The search spans seven lags: a lag of 60 gives 57 to 63. When the upper limit cuts in, the
    // lower end moves down with it.
    const int max_lag = std::min(lag + 3, kMaxPitchLag);
    const CorrelationPeak peak = search_max_correlation_lag_s16(scaled.block(), max_lag - 6, max_lag);

    // Setting the lowest bit keeps both energies above zero, so there is always a positive maximum
    // to normalise by.
    std::array<int32_t, 3> sums = {std::max(peak.correlation, 0), doubled_energy(scaled.block()) | 1,
                                   doubled_energy(delayed(scaled.block(), peak.lag)) | 1};
    const int shift = norm_shift_s32(std::ranges::max(sums));
    for (int32_t& sum : sums) sum = round16(sum << shift);
    const auto [correlation, energy, delayed_energy] = sums;

    Subframe y;
    // The same test as in `search_delay`: a squared correlation below half the product of the
    // energies means no mixing.
    if (2 * correlation * correlation < energy * delayed_energy) {
        std::ranges::copy(x, y.begin());
        return y;
    }
    int direct = kTwoThirds, echo = 32768 - kTwoThirds;
    if (correlation <= delayed_energy) {
        // With a gain g this is 0.5g / (1 + 0.5g). A correlation of 12000 and an energy of 16000
        // give 3000 * 32768 / 11000 = 8936, which leaves 23831 for the direct signal. A gain above
        // 1 keeps the weights of two thirds and one third.
        echo = (correlation >> 2) * 32768 / std::max((correlation >> 2) + (delayed_energy >> 1), 1);
        direct = 32767 - echo;
    }
    // The mix takes both signals from the unscaled input; the scaled copy served only to find the
    // lag and the weights.
    add_weighted_shifted_s16(x, wrap16(direct), delayed(x, peak.lag), wrap16(echo), y, 15);
    return y;
}

}  // namespace kvx::speech
