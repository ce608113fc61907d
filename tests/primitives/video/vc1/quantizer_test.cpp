/*
 * Tests the VC-1 quantisers against a plain division, reference_level, and against worked levels,
 * then checks which coefficients a call may touch and which arguments it refuses. The quantisers
 * work in place, so expected values are taken beforehand and blocks are refilled between uses.
 * Strides are in bytes: 16 for a packed row of eight int16_t.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "primitives/video/vc1/quantizer.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;

/// The definition: the quotient toward zero, after the dead zone.
int16_t reference_level(int coefficient, int step, bool dead_zone) {
    // The magnitude is an int, so -32768 becomes 32768 without overflow. Dividing it and restoring
    // the sign treats both signs alike. With a dead zone and a step of 10, 15 loses 5 and gives 1,
    // while 14 leaves 9 and gives 0.
    int magnitude = std::abs(coefficient);
    if (dead_zone) magnitude = std::max(magnitude - step / 2, 0);
    return static_cast<int16_t>(coefficient < 0 ? -(magnitude / step) : magnitude / step);
}

TEST(Vc1Quantizer, WorkedLevels) {
    struct Case {
        int coefficient, step;
        bool dead_zone;
        int level;
    };
    for (const auto& [coefficient, step, dead_zone, level] :
         {Case{-1, 2, false, 0}, Case{-2, 2, false, -1}, Case{3, 2, false, 1}, Case{-3, 2, false, -1},
          Case{32767, 3, false, 10922}, Case{-32768, 3, false, -10922}, Case{19, 19, false, 1}, Case{20, 19, false, 1},
          Case{-38, 19, false, -2}, Case{55 * 300, 55, false, 300}, Case{4, 10, true, 0}, Case{14, 10, true, 0},
          Case{15, 10, true, 1}, Case{-15, 10, true, -1}, Case{0, 10, true, 0}, Case{-32768, 62, true, -528}}) {
        support::for_each_variant([&] {
            int16_t block[64] = {};
            // Index 9 is the second row and column, so the coefficient isn't the DC.
            block[9] = static_cast<int16_t>(coefficient);
            const auto quantize = dead_zone ? quantize_nonuniform_vc1_s16 : quantize_uniform_vc1_s16;
            // The largest magnitude at the largest step is (32768 - 31) / 62, which is 528 and a
            // remainder of 1.
            ASSERT_EQ(quantize(block, 16, step, {8, 8}), PrimitiveStatus::kOk);
            EXPECT_EQ(block[9], level) << coefficient << " / " << step;
        });
    }
}

TEST(Vc1Quantizer, EveryStepIsExactOnEveryCoefficient) {
    for (int step = kLeastVc1QuantizerStep; step <= kLargestVc1QuantizerStep; ++step) {
        for (const bool dead_zone : {false, true}) {
            for (int coefficient = -32768; coefficient <= 32767; coefficient += 64) {
                int16_t block[16] = {};
                for (int i = 0; i < 16; ++i)
                    block[i] = static_cast<int16_t>(std::clamp(coefficient + i, -32768, 32767));
                int16_t expected[16];
                // Computed before the call, which overwrites `block`. The stride of 8 bytes packs
                // rows of four.
                for (int i = 0; i < 16; ++i) expected[i] = reference_level(block[i], step, dead_zone);
                (dead_zone ? quantize_nonuniform_vc1_s16 : quantize_uniform_vc1_s16)(block, 8, step, {4, 4});
                ASSERT_TRUE(std::equal(block, block + 16, expected)) << step << " " << coefficient;
            }
        }
    }
}

TEST(Vc1Quantizer, BlocksShapesAndRefusals) {
    support::expect_variants_agree([](Trial& trial) {
        const auto block = trial.plane<int16_t>(8, 8);
        const int step = trial.between(2, 62);
        for (const QuantizerBlockSize size : {QuantizerBlockSize{8, 4}, QuantizerBlockSize{4, 8}}) {
            // The plane's stride counts samples, hence the factor of 2. The calls share one block,
            // so a later one gets the levels that an earlier one left.
            trial.record(quantize_uniform_vc1_s16(block.data, 2 * static_cast<int>(block.stride), step, size));
            trial.record(quantize_nonuniform_vc1_s16(block.data, 2 * static_cast<int>(block.stride), step, size));
        }
        trial.record(quantize_uniform_intra_8x8_vc1_s16(block.data, 2 * static_cast<int>(block.stride), step));
        trial.record(quantize_nonuniform_intra_8x8_vc1_s16(block.data, 2 * static_cast<int>(block.stride), step));
    });

    int16_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(1000 + i);
    ASSERT_EQ(quantize_uniform_vc1_s16(block, 16, 10, {8, 4}), PrimitiveStatus::kOk);
    EXPECT_EQ(block[31], 103);   // Quantised: the fourth row.
    EXPECT_EQ(block[32], 1032);  // Left alone: the fifth.
    // Without the exemption of the DC, the second call would turn 100 into (100 - 5) / 10 = 9.
    ASSERT_EQ(quantize_nonuniform_intra_8x8_vc1_s16(block, 16, 10), PrimitiveStatus::kOk);
    EXPECT_EQ(block[0], 100);  // The DC, as it was after the first call.
    // Filled again, since the calls above have changed the coefficients.
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(1000 + i);
    ASSERT_EQ(quantize_uniform_vc1_s16(block, 16, 2, {4, 8}), PrimitiveStatus::kOk);
    // Index 59 is the last of the four columns in the bottom row, and 60 is its neighbour outside
    // the block.
    EXPECT_EQ(block[59], 1059 / 2);
    EXPECT_EQ(block[60], 1060);  // Right of the width.

    struct Refusal {
        bool null_block;
        int step, width, height;
        PrimitiveStatus status;
    };
    // 1 and 63 lie just outside the steps 2 and 62 that the cases above accept. The last case has
    // three errors and must report the null pointer.
    for (const auto& [null_block, step, width, height, status] :
         {Refusal{false, 1, 8, 8, PrimitiveStatus::kBadQuantiser},
          Refusal{false, 63, 8, 8, PrimitiveStatus::kBadQuantiser},
          Refusal{false, 10, 16, 8, PrimitiveStatus::kBadSize}, Refusal{false, 10, 8, 2, PrimitiveStatus::kBadSize},
          Refusal{true, 63, 16, 8, PrimitiveStatus::kNullPointer}}) {
        int16_t untouched[64] = {5, 6};
        EXPECT_EQ(quantize_uniform_vc1_s16(null_block ? nullptr : untouched, 16, step, {width, height}), status);
        // A refusal must come before any writing: at step 10 the 5 would already have become 0.
        EXPECT_EQ(untouched[0], 5);
    }
    EXPECT_EQ(quantize_uniform_intra_8x8_vc1_s16(nullptr, 16, 10), PrimitiveStatus::kNullPointer);
}

}  // namespace
}  // namespace kvx
