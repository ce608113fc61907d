/*
 * Tests quarter-sample and overlapped prediction, by agreement between variants and by short
 * worked rows. The worked cases pass a stride of 0 for the reference, so one row of samples stands
 * for a picture that is constant down its columns.
 */
#include "primitives/video/prediction/overlapped_prediction.h"
#include "primitives/video/prediction/quarterpel_prediction.h"
#include "support/variants.h"

namespace {

using namespace kvx;
using namespace support;

TEST(QuarterpelPrediction, VariantsAgreeAtEveryPosition) {
    expect_variants_agree(
        [](Trial& trial) {
            for (int position = 0; position < 16; ++position) {
                const auto check = [&](const auto& interpolate, int width, int height) {
                    const auto src = trial.plane<uint8_t>(width + 1, height + 1),
                               dst = trial.plane<uint8_t>(width, height);
                    interpolate(src.data, src.stride, dst.data, dst.stride, position, trial.between(0, 1));
                };
                check(interpolate_quarterpel_8x8_mpeg4_u8, 8, 8);
                check(interpolate_quarterpel_16x8_mpeg4_u8, 16, 8);
                check(interpolate_quarterpel_16x16_mpeg4_u8, 16, 16);
            }
        },
        8);
}

TEST(QuarterpelPrediction, TheFilterMirrorsAtTheEndsOfTheBlock) {
    const uint8_t ramp[] = {0, 10, 20, 30, 40, 50, 60, 70, 80};
    std::array<uint8_t, 8> row;
    // The output stride is 0 too, so the eight equal rows land on one another. At the left end the
    // samples mirror: (20 * (0 + 10) - 6 * (0 + 20) + 3 * (10 + 30) - (20 + 40)) / 32 is about
    // 4.4, which gives 4 where a longer ramp would give 5.
    interpolate_quarterpel_8x8_mpeg4_u8(ramp, 0, row.data(), 0, 2, 0);
    EXPECT_EQ(row, (std::array<uint8_t, 8>{4, 15, 25, 35, 45, 55, 65, 76}));
    // Position 3 averages the half sample with the one on its right, here with halves rounded
    // down: 15 and 20 give 17.
    interpolate_quarterpel_8x8_mpeg4_u8(ramp, 0, row.data(), 0, 3, 1);
    EXPECT_EQ(row, (std::array<uint8_t, 8>{7, 17, 27, 37, 47, 57, 67, 78}));
}

TEST(OverlappedPrediction, EachNeighbourWeighsInOnItsOwnSide) {
    // Black, with white to the right of it where only the left neighbour's vector points.
    uint8_t reference[24] = {}, block[64];
    std::fill(reference + 12, reference + 24, 80);
    // 48 quarter samples are 12 whole ones, as are 24 half samples below. The left neighbour's 80
    // weighs 2/8 in the two nearest columns, 1/8 in the next two and nothing in the right half.
    predict_obmc_8x8_mpeg4_u8(reference, 0, block, 8, {.left = {48, 0}}, 0);
    EXPECT_EQ(std::vector(block + 8, block + 16), (std::vector<uint8_t>{20, 20, 10, 10, 0, 0, 0, 0}));
    predict_obmc_halfpel_8x8_u8(reference, 0, block, 8, {.below = {24, 0}}, 0);
    EXPECT_EQ(std::tuple(block[3 * 8], block[4 * 8], block[7 * 8]), std::tuple(0, 10, 20));
}

}  // namespace
