/*
 * Checks the intra-prediction kernels in two ways. At 8 bits, predict() runs one kernel inside a
 * picture whose neighbours form a known ramp, and the result is compared with numbers worked out
 * by hand. For all sample types, the fixture further down walks the whole kernel table, first
 * without neighbours and then with each set of them.
 */
#include "blocks.h"

namespace kvx::h264::dsp {
namespace {

constexpr Neighbours kEverything = kAllSides | kAboveRight;

/// p[-1, -1] is 100; the samples rise by 8 along the top and fall by 4 down the left side.
Block<uint8_t> ramp_picture(Trial& trial) {
    // The origin moves to (1, 1) so that row and column -1 exist. The row above then ends at x =
    // 15, enough for the samples above right of an 8x8 block, and the values stay between 36 and
    // 228.
    const auto block = random_block<uint8_t>(trial, 17, 17).at(1, 1);
    for (int i = 0; i <= 16; ++i) {
        block(i - 1, -1) = static_cast<uint8_t>(100 + 8 * i);
        block(-1, i - 1) = static_cast<uint8_t>(100 - 4 * i);
    }
    return block;
}

std::vector<int> predict(IntraKernels<uint8_t>::Predict kernel, Neighbours available, int width, int height) {
    Trial trial(1);
    const auto block = ramp_picture(trial);
    // The kernel predicts in place, with its neighbours in the same picture it writes to. The
    // trial is declared here because the block is just a view of samples and doesn't keep them
    // alive.
    kernel(block, block, available, 8);
    return samples_of(block, width, height);
}

TEST(H264IntraPrediction, EachModeOf4x4FollowsItsDirection) {
    // Four samples above add up to 480 and four on the left to 360, so the mean mode gives (840 +
    // 4) >> 3 = 105. The fourth entry ends in 162 because the last sample above right counts three
    // times: (156 + 3 * 164 + 2) >> 2.
    const std::vector<int> expected[kIntraNxNModes] = {
        tabulate(4, 4, [](int x, int) { return 108 + 8 * x; }),
        tabulate(4, 4, [](int, int y) { return 96 - 4 * y; }),
        std::vector(16, 105),
        {116, 124, 132, 140, 124, 132, 140, 148, 132, 140, 148, 156, 140, 148, 156, 162},
        {101, 108, 116, 124, 96, 101, 108, 116, 92, 96, 101, 108, 88, 92, 96, 101},
        {104, 112, 120, 128, 101, 108, 116, 124, 96, 104, 112, 120, 92, 101, 108, 116},
        {98, 101, 108, 116, 94, 96, 98, 101, 90, 92, 94, 96, 86, 88, 90, 92},
        {112, 120, 128, 136, 116, 124, 132, 140, 120, 128, 136, 144, 124, 132, 140, 148},
        {94, 92, 90, 88, 90, 88, 86, 85, 86, 85, 84, 84, 84, 84, 84, 84},
    };
    for (int mode = 0; mode < kIntraNxNModes; ++mode)
        EXPECT_EQ(predict(kernels<uint8_t>().intra.luma4x4[mode], kEverything, 4, 4), expected[mode]) << mode;
}

TEST(H264IntraPrediction, TheEdgeFilterOf8x8DependsOnTheCorners) {
    const auto& modes = kernels<uint8_t>().intra.luma8x8;
    EXPECT_EQ(predict(modes[kIntraVertical], kEverything, 8, 1), (std::vector{108, 116, 124, 132, 140, 148, 156, 164}));
    // Without the corner the first sample stands in for it, (3 * 108 + 116 + 2) >> 2 = 110 instead
    // of 108; without the samples above right the last becomes 162 instead of 164.
    EXPECT_EQ(predict(modes[kIntraVertical], kAbove, 8, 1), (std::vector{110, 116, 124, 132, 140, 148, 156, 162}));
    EXPECT_EQ(predict(modes[kIntraHorizontal], kLeft, 1, 8), (std::vector{95, 92, 88, 84, 80, 76, 72, 69}));
}

TEST(H264IntraPrediction, PlanePredictionContinuesARamp) {
    const auto& intra = kernels<uint8_t>().intra;
    // The same formula yields the neighbours at x = -1 and y = -1, and its values stay within 44
    // and 224, so no clipping hides an error.
    const auto ramp = [](int x, int y) { return 104 + 8 * x - 4 * y; };
    EXPECT_EQ(predict(intra.luma16x16[kIntra16x16Plane], kAllSides, 16, 16), tabulate(16, 16, ramp));
    EXPECT_EQ(predict(intra.chroma[kChroma420][kIntraChromaPlane], kAllSides, 8, 8), tabulate(8, 8, ramp));
    EXPECT_EQ(predict(intra.chroma[kChroma422][kIntraChromaPlane], kAllSides, 8, 16), tabulate(8, 16, ramp));
}

// Each case lists the four 4x4 blocks in raster order. With both sides, the first and last blocks
// average them, (120 + 90) / 2 = 105 and (152 + 74) / 2 = 113, while the second takes the samples
// above and the third those to the left. A block falls back to the side it has, and to 128 if it
// has none.
TEST(H264IntraPrediction, ChromaDcPrefersTheNearerSide) {
    // The means are 120 and 152 above, and 90 and 74 to the left.
    const std::pair<Neighbours, std::array<int, 4>> cases[] = {
        {kAbove | kLeft, {105, 152, 74, 113}},
        {kAbove, {120, 152, 120, 152}},
        {kLeft, {90, 90, 74, 74}},
        {kAbove | kLeftUpperHalf, {105, 152, 120, 152}},
        {kLeftLowerHalf, {128, 128, 74, 74}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(predict(kernels<uint8_t>().intra.chroma[kChroma420][kIntraChromaDc], test.first, 8, 8),
                  tabulate(8, 8, [&](int x, int y) { return test.second[y / 4 * 2 + x / 4]; }));
    }
}

TEST(H264IntraPrediction, BlocksNotYetDecodedAreNoNeighbours) {
    std::vector<int> without_above_right;
    for (int i = 0; i < 16; ++i)
        if (!has(kNeighbours4x4[kEverything][i], kAboveRight)) without_above_right.push_back(i);
    // Blocks 3 and 11 have a later block above right; for 7, 13 and 15 that place lies in the next
    // macroblock.
    EXPECT_EQ(without_above_right, (std::vector{3, 7, 11, 13, 15}));
    // The lower left 8x8 block has no left side here, but its corner sample belongs to the upper
    // half, which is available.
    EXPECT_EQ(block_neighbours(kLeftUpperHalf, 0, 8, 8), kAbove | kAboveLeft | kAboveRight);
    EXPECT_EQ(block_neighbours(kAboveRight, 8, 0, 8), kLeft | kAboveRight);
}

template <typename Sample>
class H264IntraKernels : public testing::Test {
protected:
    /// Calls visit(kernel) for all kernels of the variant in use.
    static void for_each_kernel(auto visit) {
        const auto& intra = kernels<Sample>().intra;
        std::ranges::for_each(intra.luma4x4, visit);
        std::ranges::for_each(intra.luma8x8, visit);
        std::ranges::for_each(intra.luma16x16, visit);
        for (const auto& layout : intra.chroma) std::ranges::for_each(layout, visit);
    }
};
TYPED_TEST_SUITE(H264IntraKernels, SampleTypes);

TYPED_TEST(H264IntraKernels, WithoutNeighboursNothingIsReadAndAllIsGrey) {
    for_each_variant([&] {
        this->for_each_kernel([](auto kernel) {
            TypeParam dst[16 * 16];
            // The null picture turns a read of any neighbour into a crash. Grey is 255 / 2 + 1 =
            // 128 at 8 bits.
            kernel({dst, 16}, {nullptr, 0}, 0, kDepth<TypeParam>);
            EXPECT_EQ(samples_of(Block<TypeParam>{dst, 16}, 4, 4), std::vector(16, kWhite<TypeParam> / 2 + 1));
        });
    });
}

TYPED_TEST(H264IntraKernels, VariantsAgreeForEverySetOfNeighbours) {
    expect_variants_agree(
        [&](Trial& trial) {
            const auto picture = random_block<TypeParam>(trial, 17, 17).at(1, 1);
            const auto dst = random_block<TypeParam>(trial, 16, 16);
            for (Neighbours available = 0; available <= kEverything; ++available) {
                std::array<uint32_t, 16 * 16> history{};
                this->for_each_kernel([&](auto kernel) {
                    kernel(dst, picture, available, kDepth<TypeParam>);
                    // The whole 16x16 area is folded in after each kernel, so a write outside a
                    // smaller block shows up as well. Multiplying by 31 makes the order of the
                    // results count, and the unsigned sum may wrap.
                    for (int i = 0; i < 16 * 16; ++i) history[i] = 31 * history[i] + dst(i % 16, i / 16);
                });
                trial.record(history);
            }
        },
        12);
}

}  // namespace
}  // namespace kvx::h264::dsp
