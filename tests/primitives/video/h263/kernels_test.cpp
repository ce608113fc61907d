#include "primitives/video/h263/coefficients.h"
#include "primitives/video/h263/quantisation.h"
#include "primitives/video/h263/resampling.h"
#include "primitives/video/metrics/block_activity.h"
#include "support/variants.h"

namespace {

using namespace kvx;
using namespace support;
using Samples = std::vector<uint8_t>;

TEST(H263Quantiser, VariantsAgree) {
    expect_variants_agree([](Trial& trial) {
        for (int quant = kMinQuant; quant <= kMaxQuant; ++quant) {
            CoefficientBlock block;
            std::ranges::copy(trial.array<int16_t>(64, -2048, 2047), block.begin());
            CoefficientBlock levels = block;
            trial.record(quantize_uniform_8x8_s16(levels, quant, trial.between(-15, 23), trial.between(0, 2047)));
            trial.record(levels);
            dequantize_uniform_8x8_s16(block, quant, quant % 3 ? kMaxCoefficient : kMaxUnclippedCoefficient);
            trial.record(block);
        }
    });
}

TEST(H263Coefficients, ABadBlockLeavesTheReaderWhereItWas) {
    const Samples kBad[] = {
        {0x06, 0x00, 0x00},                    // An escape with level 0
        {0x06, 0x02, 0x00},                    // and with -128
        {0x06, 0xFC, 0x04, 0x1C, 0x00, 0x10},  // An event behind position 63
        {0x80},                                // No last event
    };
    for (const Samples& bytes : kBad) {
        BitReader bits(bytes);
        CoefficientBlock block;
        EXPECT_FALSE(decode_block_coeffs_h263_s16(bits, block, H263Escape::kBaseline));
        EXPECT_EQ(bits.position(), 0u);
    }
}

TEST(H263Blocks, DifferencesAndScansPlaceEveryValue) {
    const uint16_t low[8] = {}, high[8] = {65535};
    int16_t differences[64];
    EXPECT_EQ(diff_block_4x4_u16(low, 0, high, 0, differences, 4), 4 * 65535);
    CoefficientBlock block;
    inverse_scan_8x8_s16(differences, block, 4, kAlternateVerticalScan);
    EXPECT_EQ(std::tuple(block[0], block[1], count_zero_coeffs_s16(block)), std::tuple(1, 1, 62));
}

TEST(H263Resampling, DoublingAndHalvingWeighTheNearestSamples) {
    const Samples two = {0, 100}, square = {1, 2, 3, 4};
    Samples wide(4), large(8), single(1);
    upsample_scalable_h263_u8({two.data(), 2, 2, 1}, {wide.data(), 4, 4, 1});
    EXPECT_EQ(wide, (Samples{0, 25, 75, 100}));
    upsample_2x_fill_h263_u8({two.data(), 2, 2, 1}, {large.data(), 4, 4, 2}, 0, 16);
    EXPECT_EQ(large, (Samples{7, 23, 60, 63, 7, 23, 60, 63}));
    for (const int rounding : {0, 1}) {
        downsample_2x_h263_u8({square.data(), 2, 2, 2}, {single.data(), 1, 1, 1}, rounding);
        EXPECT_EQ(single[0], 2 + rounding);
    }
    const int16_t residual[64] = {-5};
    int16_t enlarged[256];
    upsample_block_8x8_h263_s16(residual, 8, enlarged, 16);
    EXPECT_EQ(std::tuple(enlarged[0], enlarged[1], enlarged[17]), std::tuple(-5, -3, -2));
}

TEST(H263Resampling, AGeneralHalvingEqualsTheSpecialOne) {
    Trial trial(1);
    const auto src = trial.plane<uint8_t>(24, 20), general = trial.plane<uint8_t>(12, 10),
               special = trial.plane<uint8_t>(12, 10);
    downsample_2x_h263_u8(src, special, 1);
    for (const bool is_chroma : {false, true}) {
        resample_reference_h263_u8(src, general, is_chroma, {}, 1, std::nullopt);
        for (int y = 0; y < 10; ++y) EXPECT_TRUE(std::ranges::equal(general.samples(y), special.samples(y))) << y;
    }
}

}  // namespace
