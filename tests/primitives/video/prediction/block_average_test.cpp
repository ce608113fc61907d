/*
 * Checks the 8x8 and 16x16 block copies and averages, first with one worked mean and then by
 * running the variants on the same drawn planes.
 */
#include "primitives/video/prediction/block_average.h"

#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;

// The destination is both an operand and the result. The mean of 255 and 0 is 127.5, so 128 shows
// that a half goes up.
TEST(BlockAverage, RoundsHalvesUp) {
    std::vector<uint8_t> src(64, 255), dst(64, 0);
    average_into_8x8_u8(src.data(), 8, dst.data(), 8);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 128));
}

TEST(BlockAverage, VariantsAgree) {
    for (const auto& primitive : {copy_block_8x8_u8, copy_block_16x16_u8, average_into_8x8_u8, average_into_16x16_u8}) {
        support::expect_variants_agree([&](Trial& trial) {
            // A 17th column leaves 16 to read from column 1, which puts the source off the plane's
            // own start.
            const auto src = trial.plane<uint8_t>(17, 16), dst = trial.plane<uint8_t>(16, 16);
            primitive(src.data + 1, src.stride, dst.data, dst.stride);
        });
    }
    for (const auto& primitive : {average_blocks_8x8_u8, average_blocks_16x16_u8}) {
        support::expect_variants_agree([&](Trial& trial) {
            const auto a = trial.plane<uint8_t>(16, 16), b = trial.plane<uint8_t>(40, 16);
            const auto dst = trial.plane<uint8_t>(16, 16);
            primitive(a.data, a.stride, b.data + 3, b.stride, dst.data, dst.stride);
        });
    }
}

}  // namespace
}  // namespace kvx
