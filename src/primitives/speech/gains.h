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

struct GainEntry {
    int pitch;       ///< Q14
    int correction;  ///< Q13; Q14 in the codebooks of Annex D.
};

/// In the order of the transmitted indices.
inline constexpr GainEntry kFirstGainCodebook[8] = {{3242, 9949}, {1551, 2425}, {2678, 27162}, {1921, 9291},
                                                    {1831, 5022}, {1, 1516},    {356, 14756},  {57, 5404}};
inline constexpr GainEntry kSecondGainCodebook[16] = {{5142, 592},   {17299, 1861},  {6160, 2395},  {16112, 3392},
                                                      {826, 2005},   {18973, 5935},  {1994, 0},     {15434, 237},
                                                      {10573, 2966}, {15132, 4914},  {11569, 1196}, {14194, 1630},
                                                      {8091, 4861},  {15161, 14276}, {9120, 525},   {13260, 3256}};
inline constexpr GainEntry kLowRateFirstGainCodebook[8] = {{5849, 0},    {3171, 9280}, {3617, 6747}, {4987, 22294},
                                                           {2929, 1078}, {6068, 6093}, {9425, 2731}, {3915, 12872}};
inline constexpr GainEntry kLowRateSecondGainCodebook[8] = {{0, 4175}, {10828, 27602}, {16423, 15724}, {4478, 7324},
                                                            {3988, 0}, {10291, 11385}, {11956, 10735}, {7876, 7821}};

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
