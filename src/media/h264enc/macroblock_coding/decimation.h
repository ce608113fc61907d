// A few scattered levels of magnitude one cost more bits than they are worth. The score of a block says how much it
// matters; areas that score low are not coded.
#pragma once

#include "media/h264enc/macroblock/residual.h"

namespace kvx::h264::enc {

/// The score of a block with any larger level.
inline constexpr int kLargeLevelScore = 9;

// The highest scores that are dropped.
inline constexpr int kNegligibleQuadrant4x4 = 4;
inline constexpr int kNegligibleLuma4x4 = 6;
inline constexpr int kNegligibleBlock8x8 = 3;
inline constexpr int kNegligibleLuma8x8 = 5;
inline constexpr int kNegligibleChromaGroup = 7;  ///< For each 8x8 area of a plane.
inline constexpr int kSkippableLuma = 5;
inline constexpr int kSkippableChromaPlane = 6;

/// Each level scores by the run of zeros before it.
inline int decimation_score(const ScannedBlock& block) {
    static constexpr uint8_t kRunScores4x4[16] = {3, 2, 2, 1, 1, 1};
    static constexpr uint8_t kRunScores8x8[64] = {3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,
                                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t* run_scores = block.size == 64 ? kRunScores8x8 : kRunScores4x4;
    int score = 0;
    int run_start = 0;
    for (LevelMask rest = block.significant; rest != 0; rest &= rest - 1) {
        const int index = std::countr_zero(rest);
        if (std::abs(block.level(index)) > 1) return kLargeLevelScore;
        score += run_scores[index - run_start];
        run_start = index + 1;
    }
    return score;
}

/// The sum over four 4x4 blocks, as far as it takes to exceed `enough`.
inline int decimation_score(const BlockGroup& group, const Scans& scans, bool with_dc, int enough) {
    int score = 0;
    for (unsigned coded = group.coded_blocks(); coded != 0 && score <= enough; coded &= coded - 1) {
        const ScannedBlock block = scans.block_4x4(group, std::countr_zero(coded));
        score += decimation_score(with_dc ? block : block.without_dc());
    }
    return score;
}

}  // namespace kvx::h264::enc
