/*
 * Checks intra block reconstruction against a reference built level by level: dequantise for the
 * 63 levels behind the DC, dc_step_size for the DC, then the scalar 8x8 transform. Both results
 * replace their levels in place and must agree exactly.
 */
#include "primitives/video/vc1/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/vc1/coding/residual.h"
#include "primitives/video/vc1/definitions.h"

namespace kvx::vc1 {
namespace {

TEST(Vc1Residual, AnIntraBlockDequantisesEachLevelAsAlone) {
    for (int step = 2; step <= 62; step += 2) {
        for (const bool uniform : {false, true}) {
            // Each block holds 64 consecutive levels, the last one 32704 to 32767, so one step and
            // mode meets each int16_t value once.
            for (int first = INT16_MIN; first <= INT16_MAX; first += 64) {
                alignas(16) int16_t block[64], expected[64] = {};
                for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(first + i);
                for (int i = 1; i < 64; ++i) expected[i] = dequantise(block[i], step, uniform);
                // Halving the step gives 1 to 31 here; the cast keeps the product's low 16 bits.
                expected[0] = static_cast<int16_t>(block[0] * dc_step_size(step >> 1));
                scalar::transform<8, 8, false>(expected);
                reconstruct_intra_block(kernels(), block, step, uniform);
                ASSERT_TRUE(std::ranges::equal(block, expected)) << step << " " << first;

                // A block of a DC alone may say so.
                alignas(16) int16_t dc_alone[64] = {static_cast<int16_t>(first)}, dc_told[64] = {dc_alone[0]};
                reconstruct_intra_block(kernels(), dc_alone, step, uniform);
                reconstruct_intra_block(kernels(), dc_told, step, uniform, false);
                ASSERT_TRUE(std::ranges::equal(dc_alone, dc_told)) << step << " " << first;
            }
        }
    }
}

}  // namespace
}  // namespace kvx::vc1
