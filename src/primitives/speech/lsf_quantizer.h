// The predictive two-stage vector quantiser of line spectral frequencies (G.729 3.2.4 and Annex B).
#pragma once

#include "primitives/speech/lsf_tables.h"

namespace kvx::speech {

/// Of a stable filter.
inline constexpr int16_t kLowestLsf = 40;
inline constexpr int16_t kHighestLsf = 25681;
inline constexpr int16_t kSmallestLsfGap = 321;

/// Of each index only the bits that are transmitted count.
struct LsfIndices {
    unsigned predictor = 0;     ///< 1 bit
    unsigned first_stage = 0;   ///< 7 bits
    unsigned second_lower = 0;  ///< 5 bits
    unsigned second_upper = 0;  ///< 5 bits
};

struct SidLsfIndices {
    unsigned predictor = 0;     ///< 1 bit
    unsigned first_stage = 0;   ///< 5 bits
    unsigned second_stage = 0;  ///< 4 bits
};

/// The codebook vectors of the last four frames, newest first.
using LsfPredictorMemory = std::array<Lsf, 4>;

inline constexpr Lsf kEvenlySpacedLsf = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};
inline constexpr LsfPredictorMemory kInitialLsfMemory = {kEvenlySpacedLsf, kEvenlySpacedLsf, kEvenlySpacedLsf,
                                                         kEvenlySpacedLsf};

/// These four advance the memory by a frame.
Lsf decode_lsf_s16(const LsfIndices& indices, LsfPredictorMemory& memory);
Lsf decode_sid_lsf_s16(const SidLsfIndices& indices, LsfPredictorMemory& memory);
/// For a lost frame, which repeats `lsf`.
void update_lsf_predictor_s16(unsigned predictor, LsfPredictorMemory& memory, const Lsf& lsf);
/// Returns what a decoder will make of the indices.
Lsf quantize_sid_lsf_s16(const Lsf& lsf, LsfPredictorMemory& memory, SidLsfIndices& indices);

/// The codebook vector that would give `lsf`.
Lsf compute_lsf_ma_residual(const Lsf& lsf, const LsfPredictor& predictor, const LsfPredictorMemory& memory);
/// How much an error in each frequency matters: more where its neighbours are close. The largest is normalised.
Lsf compute_lsf_weights(const Lsf& lsf);
/// One pass that pushes apart neighbours that are closer than `gap`.
void spread_lsf_min_gap(Samples lsf, int gap);

}  // namespace kvx::speech
