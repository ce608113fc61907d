/*
 * Compares the variants of the VC-1 kernel table on transforms, quantisation, block output,
 * interpolation and deblocking. Inputs are drawn afresh in the ranges given, with extra cases for
 * sparse blocks that may take shortcuts. One test compares with a formula instead and runs through
 * all 65536 values of a lone DC.
 */
#include "primitives/video/vc1/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "support/variants.h"

namespace kvx::vc1 {
namespace {

using support::Trial;

TEST(Vc1Kernels, VariantsAgreeOnBlocks) {
    support::expect_variants_agree([](Trial& trial) {
        for (const Transform transform : {k8x8, k8x4, k4x8, k4x4}) {
            kernels().inverse_transform[transform](trial.array<int16_t>(64).data());
            kernels().forward_transform[transform](trial.array<int16_t>(64, -255, 255).data());
        }
        // The last argument is either 0 or half the step, so both kinds of quantisation run at
        // steps 2 to 62.
        for (int step = 2; step <= 62; ++step)
            trial.record(kernels().quantise(trial.array<int16_t>(64, -16384, 16384).data(), step,
                                            step / 2 * trial.between(0, 1)));
        const auto target = trial.plane<uint8_t>(8, 8);
        // Values up to 400 either way don't fit a byte, so storing the block has to narrow them.
        kernels().put_block(trial.array<int16_t>(64, -400, 400).data(), 128, target.data, target.stride);
    });
}

// Most coded blocks have only their DC, or only levels in the upper left quarter, which the vector forms treat apart.
TEST(Vc1Kernels, VariantsAgreeOnSparseBlocks) {
    support::expect_variants_agree([](Trial& trial) {
        // 1 leaves only the DC and 4 the whole upper left quarter. 5 goes one row and column
        // beyond it, where a shortcut for the quarter would lose levels.
        for (const int reach : {1, 2, 4, 5}) {
            const std::span<int16_t> block = trial.array<int16_t>(64);
            for (int i = 0; i < 64; ++i)
                if (i % 8 >= reach || i / 8 >= reach) block[i] = 0;
            kernels().inverse_transform[k8x8](block.data());
        }
    });
}

TEST(Vc1Kernels, AnInverseOfOnlyTheDcIsTheSaturatedDc) {
    support::for_each_variant([] {
        // The counter is an int because an int16_t could never pass INT16_MAX and end the loop.
        // The block is built anew for each value, as the transform works in place.
        for (int dc = INT16_MIN; dc <= INT16_MAX; ++dc) {
            alignas(16) int16_t block[64] = {static_cast<int16_t>(dc)};
            kernels().inverse_transform[k8x8](block);
            const int16_t expected = inverse_transform_dc_saturated(dc);
            ASSERT_TRUE(std::ranges::all_of(block, [&](int16_t sample) { return sample == expected; })) << dc;
            // The shortcut of inter blocks, which doesn't saturate, agrees wherever the first pass doesn't either.
            if (std::abs(dc) < 21845) {
                // The first pass scales a DC by 1.5 and rounds. 21844 gives 32766, which an
                // int16_t holds, but 21845 gives 32768, which it doesn't.
                ASSERT_EQ(expected, inverse_transform_dc(dc));
            }
        }
    });
}

TEST(Vc1Kernels, VariantsAgreeOnFilters) {
    support::expect_variants_agree([](Trial& trial) {
        const auto source = trial.plane<uint8_t>(40, 19);
        for (int position = 0; position < 16; ++position) {
            for (const int size : {4, 8, 16}) {
                const auto target = trial.plane<uint8_t>(size, size);
                // Blocks of 4 always take the bilinear filter; the larger ones draw one of the
                // two.
                const auto filter =
                    size == 4 || trial.between(0, 1) ? kernels().interpolate_bilinear : kernels().interpolate_bicubic;
                // Starting at (1, 1) leaves a row and column before the block and two rows after
                // the largest one, 1 + 16 + 2 = 19, for the bicubic taps.
                filter({&source.at(1, 1), source.stride, target.data, target.stride, position % 4, position / 4, size,
                        size, trial.between(0, 1)});
            }
            const auto edge = trial.plane<uint8_t>(8, 8, 100, 130);
            // The edge runs through the middle, with four samples on either side. The second
            // filter works on what the first one left, so a difference in the first carries on.
            kernels().deblock_horizontal_edge(edge.row(4), edge.stride, trial.between(1, 31), position % 4);
            kernels().deblock_vertical_edge(edge.data + 4, edge.stride, trial.between(1, 31), position / 4);
        }
    });
}

}  // namespace
}  // namespace kvx::vc1
