// The codebooks and predictors of the quantiser of line spectral frequencies (G.729 3.2.4 and Annex B).
#pragma once

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// A moving average over the codebook vectors of this frame and the four before.
struct LsfPredictor {
    std::array<Lsf, 4> past_weights;  ///< Q15, newest first.
    Lsf current_weight;               ///< Q15
    Lsf inverse_weight;               ///< Of `current_weight`, in Q12.
};

extern const std::array<Lsf, 128> kLsfFirstStage;
/// The lower and the upper five frequencies are chosen separately.
extern const std::array<Lsf, 32> kLsfSecondStage;
/// The first of the upper frequencies.
inline constexpr int kLsfSplit = kLpcOrder / 2;
extern const std::array<LsfPredictor, 2> kSpeechLsfPredictors;
extern const std::array<LsfPredictor, 2> kNoiseLsfPredictors;

/// The rows that a silence descriptor can choose.
inline constexpr uint8_t kSidFirstStageRows[32] = {96, 52,  20,  54, 86,  114, 82,  68, 36,  121, 48,
                                                   92, 18,  120, 94, 124, 50,  125, 4,  100, 28,  76,
                                                   12, 117, 81,  22, 90,  116, 127, 21, 108, 66};
inline constexpr uint8_t kSidLowerRows[16] = {31, 21, 9, 3, 10, 2, 19, 26, 4, 3, 11, 29, 15, 27, 21, 12};
inline constexpr uint8_t kSidUpperRows[16] = {16, 1, 0, 0, 8, 25, 22, 20, 19, 23, 20, 31, 4, 31, 20, 31};

}  // namespace kvx::speech
