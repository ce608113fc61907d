/*
 * Checks the MPEG-2 and MPEG-1 quantisers, the block statistics and the sparse inverse transform.
 * Fixed blocks pin down rounding, saturation and mismatch control, and trial blocks are passed
 * through quantiser and dequantiser in turn to compare the variants. The quantisers and
 * dequantisers work in place, so each block holds the previous step's output and the order of
 * calls matters.
 */
#include "primitives/video/mpeg2/block_statistics.h"
#include "primitives/video/mpeg2/quantizer.h"
#include "primitives/video/mpeg2/sparse_idct.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;
using Block = std::array<int16_t, 64>;

TEST(Mpeg2Quantizer, TruncatesAndSaturates) {
    support::for_each_variant([] {
        Block block = {1234, 2040, -31};
        // The intra form leaves the first coefficient alone and truncates the others toward zero:
        // 2040 / 8 is 255 and -31 / 8 becomes -3.
        EXPECT_EQ(quant_intra_mpeg2_s16(block.data(), 8, nullptr), 2);
        EXPECT_EQ(block, (Block{1234, 255, -3}));
        block = {-5, 1, 32000};
        // The inter form quantises the first coefficient too: -5 / 2 becomes -2, 1 / 2 becomes 0,
        // and 16000 is capped at 2047.
        EXPECT_EQ(quant_inter_mpeg2_s16(block.data(), 2, nullptr), 2);
        EXPECT_EQ(block, (Block{-2, 0, 2047}));
    });
}

TEST(Mpeg2Quantizer, InverseControlsMismatchOrMakesOdd) {
    support::for_each_variant([] {
        // Without a matrix, level 3 at scale 4 becomes (2 * 3 + 1) * 4 / 2 = 14 and -2 becomes
        // -10, while -2000 saturates at -2048. Their sum, -2044, is even, so the last coefficient
        // is changed to 1.
        Block block = {3, -2, -2000}, expected = {14, -10, -2048};
        expected[63] = 1;
        dequantize_inter_8x8_mpeg2_s16(block.data(), 4, nullptr);
        EXPECT_EQ(block, expected);
        // MPEG-1 makes each value odd instead: 14 and -10 move one step toward zero, to 13 and -9.
        block = {3, -2, 2000};
        dequantize_inter_8x8_mpeg1_s16(block.data(), 4, nullptr);
        EXPECT_EQ(block, (Block{13, -9, 2047}));
        // The sum is already odd, so the last coefficient must stay 0.
        block = {1023};
        dequantize_intra_8x8_mpeg2_s16(block.data(), 4, mpeg2::kDefaultIntraMatrix.data());
        EXPECT_EQ(block, (Block{1023}));
    });
}

TEST(Mpeg2Kernels, VariantsAgree) {
    support::expect_variants_agree([](Trial& trial) {
        const int scale = trial.between(1, 112);
        const auto matrix = trial.array<int16_t>(64, 1, 255);
        const auto reciprocals = trial.array<float>(64, 1.0f / 255, 1);
        for (const auto& quantize : {quant_intra_mpeg2_s16, quant_inter_mpeg2_s16}) {
            for (const auto& dequantize : {dequantize_intra_8x8_mpeg2_s16, dequantize_inter_8x8_mpeg2_s16,
                                           dequantize_intra_8x8_mpeg1_s16, dequantize_inter_8x8_mpeg1_s16}) {
                const auto block = trial.array<int16_t>(64, -2047, 2047);
                // The quantised levels left in the block feed the mask and then the dequantiser,
                // which so gets input in its usual form. The reciprocal table is passed in some
                // trials and left null in others.
                trial.record(quantize(block.data(), scale, trial.between(0, 1) ? reciprocals.data() : nullptr));
                trial.record(nonzero_mask_8x8_s16(block.data()));
                dequantize(block.data(), scale, matrix.data());
            }
        }
        // Levels and coefficients of the whole 16-bit range.
        for (const auto& quantize : {quant_intra_mpeg2_s16, quant_inter_mpeg2_s16})
            trial.record(
                quantize(trial.array<int16_t>(64).data(), scale, trial.between(0, 1) ? reciprocals.data() : nullptr));
        for (const auto& dequantize : {dequantize_intra_8x8_mpeg2_s16, dequantize_inter_8x8_mpeg2_s16,
                                       dequantize_intra_8x8_mpeg1_s16, dequantize_inter_8x8_mpeg1_s16})
            dequantize(trial.array<int16_t>(64).data(), scale, matrix.data());
        const auto source = trial.plane<uint8_t>(16, 16), reference = trial.plane<uint8_t>(17, 17);
        trial.record(compute_sum_variance_8x8_u8(source.data, source.stride));
        trial.record(compute_difference_sum_variance_8x8_u8(source.data, source.stride, reference.data,
                                                            reference.stride, trial.array<int16_t>(64).data()));
        for (const auto& measure :
             {compute_residual_variance_halfpel_16x8_u8, compute_residual_variance_halfpel_16x16_u8}) {
            // Cleared first so that an entry a kernel does not write still compares equal when the
            // whole array is recorded.
            std::array<BlockStatistics, 4> blocks{};
            measure(source.data, source.stride, reference.data, reference.stride, 4 * trial.between(0, 3),
                    blocks.data());
            trial.record(blocks);
        }
    });
}

TEST(SparseIdct, ReadsColumnsAndOnlyAsFarAsTold) {
    Block block = {1024, 300};
    std::array<uint8_t, 64> full, corner;
    idct8x8_sparse_s16_to_u8(block.data(), full.data(), 8, 63);
    // The first coefficient gives 1024 / 8 = 128 and the second adds a wave of about 52. It is 180
    // at both ends of the top row and 76 at the bottom, so index 1 varies down the rows:
    // coefficients are stored column by column.
    EXPECT_EQ((std::array{full[0], full[7], full[56]}), (std::array<uint8_t, 3>{180, 180, 76}));
    block[4] = block[32] = 500;
    // With a last argument of 9 the values just set at 4 and 32 must leave no trace, so the output
    // equals the earlier one.
    idct8x8_sparse_s16_to_u8(block.data(), corner.data(), 8, 9);
    EXPECT_EQ(corner, full);
    block[0] = 15;
    // With 0 the first coefficient alone counts, although index 1 still holds 300. 15 / 8 loses
    // its fraction, and all 64 samples are 1.
    idct8x8_sparse_s16_to_u8(block.data(), corner.data(), 8, 0);
    EXPECT_EQ(std::ranges::count(corner, 1), 64);
}

}  // namespace
}  // namespace kvx
