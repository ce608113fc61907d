// The gains of a subframe's two codebook vectors. The code gain is sent as a correction to a prediction (G.729 3.9).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kvx::speech {

struct Gains {
    int16_t pitch = 0;  ///< Q14
    int16_t code = 0;   ///< Q1
};

/// Only the bits that are transmitted count.
struct GainIndices {
    unsigned first;
    unsigned second;
};

/// The last four corrections in dB, Q10, newest first.
using GainHistory = std::array<int16_t, 4>;
inline constexpr int16_t kLowestGainCorrection = -14336;
inline constexpr GainHistory kInitialGainHistory = {kLowestGainCorrection, kLowestGainCorrection, kLowestGainCorrection,
                                                    kLowestGainCorrection};

/// mantissa / 2^shift
struct PredictedGain {
    int mantissa;
    int shift;
};

/// `energy` is that of the fixed codebook's vector, whose samples are in Q13.
PredictedGain predict_code_gain(const GainHistory& history, int32_t energy);
/// The correction is in Q13.
void update_gain_history(GainHistory& history, int32_t correction);
void update_gain_history_lost_frame(GainHistory& history);

/// Indices of three and four bits. Without indices the subframe is lost, and the last `gains` fade.
void decode_gains_8x16_s16(int32_t energy, GainHistory& history, std::optional<GainIndices> indices, Gains& gains);
/// Three bits each (Annex D). Lost gains fade by `attenuation`, in Q15.
void decode_gains_8x8_s16(int32_t energy, int16_t attenuation, GainHistory& history, std::optional<GainIndices> indices,
                          Gains& gains);

}  // namespace kvx::speech
