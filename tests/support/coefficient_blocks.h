// Quantised blocks for the tests of the coefficient codes.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "primitives/video/h263/block.h"

namespace support {

/// Blocks from one level to 64, each ending at the last position, their levels around the ends of the formats' tables
/// and escapes, up to `largest`.
inline std::vector<kvx::CoefficientBlock> dense_blocks(int largest) {
    static constexpr int kLevels[] = {1, 2, 3, 5, 14, 15, 16, 17, 27, 28, 100, 127, 128, 1000, 2047};
    std::mt19937 random(7);
    std::vector<kvx::CoefficientBlock> blocks;
    for (int density = 1; density <= 64; ++density) {
        for (int repeat = 0; repeat < 4; ++repeat) {
            kvx::CoefficientBlock block{};
            for (int16_t& value : block) {
                if (static_cast<int>(random() % 64) >= density) continue;
                const int level = std::min<int>(kLevels[random() % std::size(kLevels)], largest);
                value = static_cast<int16_t>(random() % 2 ? level : -level);
            }
            block[63] = 1;
            blocks.push_back(block);
        }
    }
    return blocks;
}

}  // namespace support
