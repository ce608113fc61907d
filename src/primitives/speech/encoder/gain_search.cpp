// The error is a quadratic form in the two gains (G.729 equation 63). Its unquantised minimum chooses a window in each
// of the two codebooks, and every pair from the windows is tried.
#include "primitives/speech/encoder/pitch_search.h"
#include "primitives/speech/encoder/quantizers.h"

namespace kvx::speech::g729 {
namespace {

/// The coefficients of the quadratic form, named after what they multiply.
enum Term { kPitchSquared, kPitch, kCodeSquared, kCode, kProduct, kTermCount };
using ErrorTerms = std::array<Scaled, kTermCount>;

Scaled negated(Scaled value) {
    // A mantissa of -32768 has no 16-bit opposite and becomes 32767.
    return {saturate16(-value.mantissa), value.exponent};
}

ErrorTerms error_terms(const GainProblem& problem) {
    PitchGain pitch = compute_pitch_gain_s16(problem.target, problem.filtered_pitch);
    // The exponent counts fractional bits, so taking one off doubles the value. This supplies the
    // factor of 2 that the linear term has in the expanded squared error.
    pitch.correlation.exponent = pitch.gain == 0 ? 14 : pitch.correlation.exponent - 1;

    const Subframe code = shifted_right(problem.filtered_code, 3);
    const auto with_code = [&](ConstSamples x, int exponent) {
        // Twice a whole number plus 1 is odd, so the value handed on for normalising is never
        // zero, even for a silent code vector.
        return Scaled::of(saturate32(2 * dot_product(x, code.data()) + 1), exponent);
    };
    // The order must match `Term`, because the formats, weights and factors are all indexed by it.
    // The two linear terms are negative in the error, while the product of the gains enters with a
    // plus.
    return {pitch.energy, negated(pitch.correlation), with_code(code, 3), negated(with_code(problem.target, -7)),
            with_code(problem.filtered_pitch, -7)};
}

/// a * b / 2^ab_shift - c * d / 2^cd_shift
Scaled difference_of_products(Scaled a, Scaled b, int ab_shift, Scaled c, Scaled d, int cd_shift) {
    const int first = a.exponent + b.exponent + ab_shift, second = c.exponent + d.exponent + cd_shift;
    const int common = std::min(first, second);
    // The product with more fractional bits is shifted down to the other's format: with exponents
    // of 20 and 23, the second loses three bits.
    const int32_t difference = saturate32(int64_t{scale32(a.mantissa * b.mantissa, common - first)} -
                                          scale32(c.mantissa * d.mantissa, common - second));
    const int shift = norm_shift_s32(difference);
    // Normalising adds `shift` fractional bits and keeping the high half removes 16. A difference
    // of 2^20 with 10 fractional bits has a shift of 10, giving the mantissa 16384 and the
    // exponent 4; both forms stand for 1024.
    return {wrap16(high_half(difference << shift)), common + shift - 16};
}

struct BestGains {
    int pitch;  ///< Q9
    int code;   ///< Q2
};

/// By Cramer's rule.
BestGains unquantized_gains(const ErrorTerms& t, bool is_tamed) {
    constexpr int kTamedPitch = 481;  // 0.94
    const Scaled determinant =
        difference_of_products(t[kPitchSquared], t[kCodeSquared], -2, t[kProduct], t[kProduct], 0);
    // The reciprocal is negative because solving for the minimum moves the linear coefficients to
    // the other side, so the numerators below can be plain differences. A determinant that is zero
    // or negative gets a fixed value instead of a division.
    const int inverse = determinant.mantissa > 0 ? -(1 << 29) / determinant.mantissa : -INT16_MAX;
    const auto quotient = [&](Scaled numerator, int q) {
        // The inverse carries a factor of 2^29 and high_half drops 16 bits, which leaves the 13 to
        // be taken out here.
        return high_half(scale32(numerator.mantissa * inverse, q - 13 - numerator.exponent + determinant.exponent));
    };
    const int pitch = quotient(difference_of_products(t[kCodeSquared], t[kPitch], -1, t[kCode], t[kProduct], 0), 9);
    const int code = quotient(difference_of_products(t[kPitchSquared], t[kCode], -1, t[kPitch], t[kProduct], 0), 2);
    return {is_tamed ? std::min(pitch, kTamedPitch) : pitch, code};
}

struct Codebook {
    std::span<const GainEntry> entries;
    std::span<const uint8_t> by_size;  ///< The indices in the order of the component that this codebook mainly serves.
    std::span<const int16_t> thresholds;
    int threshold_shift;

    /// The window moves up by one for each threshold that `position` passes.
    std::span<const uint8_t> window(int64_t position, int predicted) const {
        size_t start = 0;
        // Thresholds are multiplied by `predicted`, so a negative prediction reverses their order,
        // and the comparison has to turn with it.
        const auto passes = [&](int threshold) { return predicted > 0 ? position > threshold : position < threshold; };
        while (start < thresholds.size() && passes(thresholds[start] * predicted >> threshold_shift)) ++start;
        // The start is at most the number of thresholds, so the window always fits. For the first
        // 8x16 codebook with a prediction of 100, the scaled thresholds begin 270200 and 309350; a
        // position of 300000 passes one of them, and the window is the indices 1, 4, 7, 3.
        return by_size.subspan(start, by_size.size() - thresholds.size());
    }
};

/// The gains, turned into the directions along which the two codebooks are sorted.
struct Positions {
    int64_t first, second;
};

struct GainQuantizer {
    Codebook first, second;
    Positions (*locate)(BestGains best, int64_t predicted);
    int correction_q;  ///< Of half the sum of two entries.
};

Positions locate_8x16(BestGains best, int64_t predicted) {
    constexpr int64_t kScale = -34206;
    const int64_t t = best.pitch * int64_t{63762};
    const int64_t x = (best.code * 128 - 2 * ((t + 55633) >> 16) * predicted) >> 14;
    const int64_t y = (2 * 31548 * (((t - 1690642) >> 16) * predicted >> 15) - (best.code * 31881 >> 2)) >> 14;
    // The results are returned crosswise: `y` places the window of the first codebook and `x` that
    // of the second. The scale is negative, so a larger `y` or `x` lowers the position.
    return {saturate16(y) * kScale, saturate16(x) * kScale};
}

Positions locate_8x8(BestGains best, int64_t predicted) {
    // The constants here belong with the 8x8 orders and thresholds, and cannot be exchanged with
    // those of locate_8x16.
    constexpr int64_t kScale = -28940;
    const int64_t t = best.pitch * 18756;
    const int64_t x = (best.code * 32 - ((t + 19322) >> 15) * predicted) >> 13;
    const int64_t y = (26166 * (((t - 659074) >> 15) * predicted >> 15) - (best.code * 18756 >> 3)) >> 13;
    return {saturate16(y) * kScale, saturate16(x) * kScale};
}

/// The terms in one scale, for a pitch gain in Q14 and a code gain in Q`code_q`.
std::array<int32_t, kTermCount> common_weights(ErrorTerms terms, int code_q) {
    // Fractional bits of the factors that search_gain_pairs multiplies by the weights. A pitch
    // gain of 1.0 is 16384 in Q14, and its square shifted right by 15 is 8192, which is 1.0 in
    // Q13. Changing a shift there means changing the format here.
    const int formats[kTermCount] = {13, 14, 2 * code_q - 15, code_q, code_q - 1};
    for (int i = 0; i < kTermCount; ++i) terms[i].exponent += formats[i];
    const int least = std::ranges::min(terms, {}, &Scaled::exponent).exponent;
    std::array<int32_t, kTermCount> weights;
    // The term with the fewest fractional bits keeps its full precision and the others are shifted
    // right to match it, so the products can be added directly.
    for (int i = 0; i < kTermCount; ++i) weights[i] = scale32(terms[i].mantissa * 65536, least - terms[i].exponent);
    return weights;
}

GainIndices search_gain_pairs(const GainQuantizer& quantizer, const GainProblem& problem) {
    constexpr int kUntamedPitch = 16383;
    const ErrorTerms terms = error_terms(problem);
    const auto weights = common_weights(terms, problem.predicted.shift + quantizer.correction_q - 15);
    const int predicted_q4 = saturate16(scale32(problem.predicted.mantissa, 4 - problem.predicted.shift));
    const Positions positions = quantizer.locate(unquantized_gains(terms, problem.is_tamed), predicted_q4);

    GainIndices best{};
    // Starting from the largest value lets the first admissible pair win. If taming rules out each
    // pair in the windows, the indices stay at 0 and 0.
    int64_t least = INT64_MAX;
    for (const unsigned i : quantizer.first.window(positions.first, predicted_q4)) {
        for (const unsigned j : quantizer.second.window(positions.second, predicted_q4)) {
            const GainEntry a = quantizer.first.entries[i], b = quantizer.second.entries[j];
            const int pitch = a.pitch + b.pitch;
            if (problem.is_tamed && pitch >= kUntamedPitch) continue;
            const int code = ((a.correction + b.correction) >> 1) * problem.predicted.mantissa >> 15;
            const int factors[kTermCount] = {pitch * pitch >> 15, pitch, code * code >> 15, code, pitch * code >> 15};
            int64_t error = 0;
            for (int k = 0; k < kTermCount; ++k) error += multiply_halves(weights[k], wrap16(factors[k]));
            // On equal errors the pair met first is kept, so the order of the windows affects the
            // result.
            if (error >= least) continue;
            least = error;
            best = {i, j};
        }
    }
    return best;
}

}  // namespace

GainIndices quantize_gains_8x16_s16(const GainProblem& problem) {
    // Each order must list every index of its codebook once, and the thresholds must rise, since
    // the window stops at the first one not passed. Four and eight thresholds leave windows of 4
    // and 8 entries, or 32 pairs out of 128.
    static constexpr uint8_t kFirstOrder[] = {5, 1, 4, 7, 3, 0, 6, 2};
    static constexpr uint8_t kSecondOrder[] = {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5};
    static constexpr int16_t kFirstThresholds[] = {10808, 12374, 19778, 32567};
    static constexpr int16_t kSecondThresholds[] = {14087, 16188, 20274, 21321, 23525, 25232, 27873, 30542};
    return search_gain_pairs({{kFirstGainCodebook, kFirstOrder, kFirstThresholds, 2},
                              {kSecondGainCodebook, kSecondOrder, kSecondThresholds, 4},
                              locate_8x16,
                              12},
                             problem);
}

GainIndices quantize_gains_8x8_s16(const GainProblem& problem) {
    static constexpr uint8_t kFirstOrder[] = {0, 4, 6, 5, 2, 1, 7, 3};
    static constexpr uint8_t kSecondOrder[] = {0, 4, 3, 7, 5, 1, 6, 2};
    // Two thresholds for each codebook leave windows of six entries, so 36 of the 64 pairs are
    // tried.
    static constexpr int16_t kFirstThresholds[] = {9919, 19675};
    static constexpr int16_t kSecondThresholds[] = {17233, 25144};
    return search_gain_pairs({{kLowRateFirstGainCodebook, kFirstOrder, kFirstThresholds, 2},
                              {kLowRateSecondGainCodebook, kSecondOrder, kSecondThresholds, 5},
                              locate_8x8,
                              13},
                             problem);
}

}  // namespace kvx::speech::g729
