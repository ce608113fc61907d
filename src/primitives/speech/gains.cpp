/*
 * Turns the transmitted gain indices of a subframe into a pitch gain and a code gain. The pitch
 * gain is the sum of two codebook entries. The code gain multiplies a correction by a prediction,
 * made from the vector's energy and from earlier corrections that the caller keeps in dB. Both
 * decoders predict before they push the new correction, because the prediction has to rest on
 * earlier subframes alone.
 */
#include "primitives/speech/gains.h"

#include <numeric>

#include "primitives/speech/functions.h"
#include "primitives/speech/vectors.h"

namespace kvx::speech {
namespace {

/// 10 log10(2) in Q13.
constexpr int kDecibelsPerOctave = 24660;

void fade(Gains& gains, int pitch_factor, int code_factor, GainHistory& history) {
    gains = {wrap16(gains.pitch * pitch_factor >> 15), wrap16(gains.code * code_factor >> 15)};
    update_gain_history_lost_frame(history);
}

/// The correction is in Q`q`.
int16_t correct(PredictedGain gain, int correction, int q) {
    return saturate16(scale32(gain.mantissa * correction, 1 - q - gain.shift));
}

}  // namespace

PredictedGain predict_code_gain(const GainHistory& history, int32_t energy) {
    constexpr int16_t kPredictor[] = {5571, 4751, 2785, 1556};  // Q13
    constexpr int kMeanEnergy = 32588 * 32;                     // 127.3 dB in Q13, with the vector's length and format.
    constexpr int kOctavesPerDecibel = 5439;                    // Q15
    const int64_t level = kMeanEnergy + log2_fixed(scale32(energy, 1)).times(-kDecibelsPerOctave);
    const int octaves =
        saturate16((level * 1024 + dot_product(history, kPredictor)) >> 15) * kOctavesPerDecibel;  // Q23
    // The whole octaves go into the shift and the fraction into the mantissa: 2.5 octaves give
    // about 23170 and a shift of 12, and 23170 / 4096 = 5.66. Below zero the shift rounds down, so
    // -0.5 becomes -1 plus 0.5.
    return {pow2_fixed({14, (octaves >> 8) & 0x7FFF}), 14 - (octaves >> 23)};
}

void update_gain_history(GainHistory& history, int32_t correction) {
    const Logarithm log = log2_fixed(correction);
    // Octaves in Q13. A correction of 16384, which is 2.0, gives 8192 here and 6165 in the
    // history, or 6.02 dB in Q10.
    const int octaves = high_half(scale32((log.exponent - 13) * 65536 + 2 * log.fraction, 13));
    push_newest(history, wrap16(octaves * kDecibelsPerOctave >> 15));
}

void update_gain_history_lost_frame(GainHistory& history) {
    constexpr int kFourDecibels = 4096;
    const int mean = std::accumulate(history.begin(), history.end(), 0) >> 2;
    push_newest(history, std::max(saturate16(mean - kFourDecibels), kLowestGainCorrection));
}

void decode_gains_8x16_s16(int32_t energy, GainHistory& history, std::optional<GainIndices> indices, Gains& gains) {
    if (!indices) return fade(gains, 29491, 32111, history);  // 0.9 and 0.98
    const GainEntry first = kFirstGainCodebook[indices->first % 8], second = kSecondGainCodebook[indices->second % 16];
    const int correction = first.correction + second.correction;
    // The sum can reach 27162 + 14276 = 41438; halved to Q12 it fits 16 bits. The history takes
    // the full Q13 sum.
    gains = {wrap16(first.pitch + second.pitch), correct(predict_code_gain(history, energy), correction >> 1, 12)};
    update_gain_history(history, correction);
}

void decode_gains_8x8_s16(int32_t energy, int16_t attenuation, GainHistory& history, std::optional<GainIndices> indices,
                          Gains& gains) {
    if (!indices) return fade(gains, attenuation, attenuation, history);
    const GainEntry first = kLowRateFirstGainCodebook[indices->first % 8],
                    second = kLowRateSecondGainCodebook[indices->second % 8];
    // Halving turns the Q14 sum into the Q13 that both the gain and the history expect.
    const int correction = (first.correction + second.correction) >> 1;
    gains = {wrap16(first.pitch + second.pitch), correct(predict_code_gain(history, energy), correction, 13)};
    update_gain_history(history, correction);
}

}  // namespace kvx::speech
