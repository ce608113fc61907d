/*
 * Checks the MPEG-4 coefficient codes, quantisers, global motion warp and deblocking filter. The
 * coefficient tests write blocks with a BitWriter and read them back with a BitReader in the same
 * order, in both the reversible and the ordinary codes, so a wrong code length also upsets
 * whatever follows it. The other tests use small inputs whose results can be worked out from the
 * numbers in the test.
 */
#include "primitives/video/mpeg4/coefficients.h"
#include "primitives/video/mpeg4/post_filters.h"
#include "primitives/video/mpeg4/quantisation.h"
#include "primitives/video/mpeg4/warping.h"
#include "support/coefficient_blocks.h"
#include "support/variants.h"

namespace {

using namespace kvx;
using namespace support;

TEST(Mpeg4Coefficients, EveryEventSurvivesEveryCode) {
    for (const bool reversible : {false, true}) {
        for (int position = 0; position < 63; ++position) {
            for (const int level : {1, -2, 3, 7, -13, 25, 28, -54, 55, 2047, -2047}) {
                CoefficientBlock block{}, intra, inter;
                // Places the level twice, at the chosen scan position and at the end, so one block
                // holds both an event with more to follow and a last event. The gap between them
                // runs from 62 zeros down to none, which is why position stops at 62.
                block[kZigzag8x8[position]] = block[63] = static_cast<int16_t>(level);
                BitWriter writer;
                encode_intra_block_coeffs_mpeg4_s16(block, writer, reversible, false, kZigzagScan);
                encode_inter_block_coeffs_mpeg4_s16(block, writer, reversible, kZigzagScan);
                encode_intra_dc_mpeg4(level, writer, reversible);
                BitReader bits(writer.bytes());
                ASSERT_TRUE(decode_intra_coeffs_mpeg4_s16(bits, intra, reversible, false, kZigzagScan) &&
                            intra == block);
                ASSERT_TRUE(decode_inter_coeffs_mpeg4_s16(bits, inter, reversible, kZigzagScan) && inter == block);
                // The DC differential was written last, so reading it correctly also shows that
                // both blocks before it were consumed to the exact bit.
                ASSERT_EQ(decode_dc_differential_mpeg4_s16(bits, reversible), level);
            }
        }
    }
}

TEST(Mpeg4Coefficients, DenseBlocksSurviveEveryCodeAndAreCountedAsWritten) {
    for (const bool reversible : {false, true}) {
        for (const Scan* scan : {&kZigzagScan, &kAlternateVerticalScan}) {
            for (const CoefficientBlock& block : dense_blocks(2047)) {
                BitWriter writer;
                BitCounter counter;
                encode_intra_block_coeffs_mpeg4_s16(block, writer, reversible, true, *scan);
                encode_inter_block_coeffs_mpeg4_s16(block, writer, reversible, *scan);
                encode_intra_block_coeffs_mpeg4_s16(block, counter, reversible, true, *scan);
                encode_inter_block_coeffs_mpeg4_s16(block, counter, reversible, *scan);
                // BitCounter takes the same calls as the writer and must arrive at the same
                // length.
                ASSERT_EQ(counter.position(), writer.position());
                BitReader bits(writer.bytes());
                CoefficientBlock intra, inter, ac = block;
                // With the fourth argument true the intra coder leaves out the first coefficient,
                // so the decoded block has 0 there.
                ac[0] = 0;
                ASSERT_TRUE(decode_intra_coeffs_mpeg4_s16(bits, intra, reversible, true, *scan));
                ASSERT_TRUE(decode_inter_coeffs_mpeg4_s16(bits, inter, reversible, *scan));
                ASSERT_EQ(intra, ac);
                ASSERT_EQ(inter, block);
                ASSERT_EQ(bits.position(), writer.position());
            }
        }
    }
}

TEST(Mpeg4Coefficients, LevelsReconstructedAsTheyAreReadEqualTheDequantisedBlock) {
    for (const bool reversible : {false, true}) {
        for (const CoefficientBlock& block : dense_blocks(2047)) {
            BitWriter writer;
            encode_inter_block_coeffs_mpeg4_s16(block, writer, reversible, kZigzagScan);
            for (const int quant : {1, 2, 7, 16, 31}) {
                // Both readers start at the beginning of the same bits. One decodes and then
                // dequantises in a second pass, the other reconstructs each level while reading;
                // values and final position must agree.
                BitReader plain(writer.bytes()), fused(writer.bytes());
                CoefficientBlock expected, reconstructed;
                ASSERT_TRUE(decode_inter_coeffs_mpeg4_s16(plain, expected, reversible, kZigzagScan));
                dequant_inter_mpeg4_s16(expected, {}, quant);
                ASSERT_TRUE(
                    decode_inter_coeffs_uniform_mpeg4_s16(fused, reconstructed, reversible, kZigzagScan, quant));
                ASSERT_EQ(reconstructed, expected) << quant;
                ASSERT_EQ(fused.position(), plain.position());
            }
        }
    }
}

TEST(Mpeg4Quantiser, DeepSamplesHaveWiderCoefficientsAndMatricesControlMismatch) {
    CoefficientBlock block = {{20000, -1250}};
    const Mpeg4QuantSpec deep = {.bits_per_pixel = 12};
    quant_inter_mpeg4_s16(block, deep, 100);
    // Half the quantiser is taken off before dividing by twice its value: (20000 - 50) / 200
    // truncates to 99, and (1250 - 50) / 200 is exactly 6.
    EXPECT_EQ(std::tuple(block[0], block[1]), std::tuple(99, -6));
    dequant_inter_mpeg4_s16(block, deep, 100);
    // For an even quantiser the result is quant * (2 * level + 1) - 1, so 99 gives 19899 and 6
    // gives 1299. The first is far above 2047 and survives because the spec asks for 12 bits.
    EXPECT_EQ(std::tuple(block[0], block[1]), std::tuple(19899, -1299));

    block = {{10}};
    // The DC level is scaled by 8 to 80. That sum is even, so mismatch control sets the last
    // coefficient to 1.
    dequant_intra_mpeg4_s16(block, {kDefaultIntraMatrixMpeg4}, 4, false);
    EXPECT_EQ(std::tuple(block[0], block[63]), std::tuple(80, 1));
}

TEST(Mpeg4Warping, APerspectiveTakesEachCornerToItsPoint) {
    // Each sample tells its own column.
    std::vector<uint8_t> columns(200), luma(65 * 33), chroma(32 * 16);
    for (int x = 0; x < 200; ++x) columns[x] = static_cast<uint8_t>(x);
    // The trajectory is in half samples and cumulative. Top left moves by 20 / 2 = 10, top right
    // by (20 + 8) / 2 = 14 to 78, bottom left by (20 - 6) / 2 = 7, and bottom right by (20 + 8 - 6
    // + 30) / 2 = 26 to 90.
    const GmcWarpSpec warp({.trajectory = {{{20, 0}, {8, 2}, {-6, 0}, {30, 4}}},
                            .warping_points = 4,
                            .accuracy = 3,
                            .static_sprite = true,
                            .width = 64,
                            .height = 32});
    // A stride of 0 makes all 200 source rows the same line, so vertical motion cannot show in the
    // samples. The output is 65 by 33 so that the corners at column 64 and row 32 are themselves
    // sampled.
    warp.warp_luma({columns.data(), 0, 200, 200}, {luma.data(), 65, 65, 33}, 0, 0);
    EXPECT_EQ(std::tuple(luma[0], luma[64], luma[32 * 65], luma[32 * 65 + 64]), std::tuple(10, 78, 7, 90));
    warp.warp_chroma({columns.data(), 0, 200, 200}, {chroma.data(), 32, 32, 16}, 0, 0);
    // Chroma has half the resolution, so each sample should come from half the column of the luma
    // sample at twice its position, give or take 1 for rounding.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_NEAR(chroma[32 * y + x], luma[2 * y * 65 + 2 * x] / 2.0, 1);
}

TEST(Mpeg4PostFilters, ASmallStepIsSmoothedAndARealEdgeStays) {
    using Line = std::array<uint8_t, 10>;
    // The step of 16 is not below 2 * 8, so quant 8 leaves it as a real edge; it is below 2 * 9 =
    // 18, so quant 9 smooths it.
    for (const int quant : {8, 9}) {
        std::array<Line, 8> lines;
        lines.fill({0, 0, 0, 0, 0, 16, 16, 16, 16, 16});
        // The unfiltered line is copied before the filter runs, as the filter changes the lines in
        // place.
        const Line expected = quant == 8 ? lines[0] : Line{0, 1, 2, 4, 6, 10, 12, 14, 15, 16};
        // The pointer is to the first sample right of the edge, and the stride of 10 is the size
        // of one line. Checking the eighth line shows that the filter covers the full height.
        deblock_vertical_edge_mpeg4_u8(reinterpret_cast<uint8_t*>(&lines) + 5, 10, quant, {});
        EXPECT_EQ(lines[7], expected);
    }
}

}  // namespace
