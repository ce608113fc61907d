/*
 * Checks the encoder's kernels for transform and quantisation, half-sample interpolation, halving
 * and sums of absolute differences. A quantiser made from QP and rounding goes into a kernel
 * together with a scan; the kernel writes levels in raster order and returns a mask of the
 * non-zero ones in scanning order. Some results are compared with worked numbers, others with a
 * slower route through the block metrics or the decoder's own intra kernels. Where no expected
 * value exists, the variants are run on the same trial data and have to agree.
 */
#include "primitives/video/h264enc/encoder_kernels.h"

#include <gmock/gmock.h>

#include "primitives/video/h264/kernels.h"
#include "primitives/video/metrics/block_metrics.h"
#include "support/variants.h"

namespace kvx::h264::dsp {
namespace {

using support::Trial;

// The zigzag scan of frames (ISO/IEC 14496-10 Table 8-13).
constexpr ScanOrder4x4 kZigzag({0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15});

/// A scan that each trial draws at random.
ScanOrder4x4 random_scan(Trial& trial) {
    std::array<uint8_t, 16> scan;
    for (int i = 0; i < 16; ++i) scan[i] = static_cast<uint8_t>(i);
    // Each step swaps a position with one at or before it, so the scan stays a permutation and
    // names each coefficient once.
    for (int i = 15; i > 0; --i) std::swap(scan[i], scan[trial.between(0, i)]);
    return ScanOrder4x4(scan);
}

TEST(H264EncoderKernels, QuantiseTheWorkedBlocks) {
    // A stride of 0 repeats the row four times. The differences 3, 1, -1, -3 transform to 14, 0
    // and 2 beside a DC of 0, times 4 for the equal rows; the coefficients 56 and 8 become levels
    // 14 and 2.
    const uint8_t ramp[] = {13, 11, 9, 7}, flat[] = {10, 10, 10, 10};
    std::array<Level, 16> levels{};
    support::for_each_variant([&] {
        // Levels at the raster positions 1 and 3 lie at the scanning positions 1 and 6.
        const auto mask = encoder_kernels<uint8_t>().transform_quant_4x4(
            {ramp, 0}, {flat, 0}, make_quantizer_4x4(0, kIntraRounding), kZigzag, levels.data());
        EXPECT_EQ(levels, (std::array<Level, 16>{0, 14, 0, 2}));
        EXPECT_EQ(mask, 0b100'0010u);
    });

    std::array<int32_t, 16> dc;
    // Sixteen equal values have only a DC, 16 * 16 = 256, which is level 1 at QP 28. The 14 and 2
    // left in the array by the block above have to be overwritten with zeros.
    dc.fill(16);
    EXPECT_TRUE(quant_luma_dc_h264(dc.data(), levels.data(), make_quantizer_luma_dc(28)));
    EXPECT_EQ(levels, (std::array<Level, 16>{1}));
    // Filled again, larger: the 4:2:0 kernel takes the first four values, with a sum of 640, and
    // the 4:2:2 kernel below the first eight.
    dc.fill(160);
    quant_chroma420_dc_h264(dc.data(), levels.data(), make_quantizer_chroma420_dc(26, kInterRounding));
    EXPECT_EQ(levels, (std::array<Level, 16>{6}));
    // Twice the sum gives 9 and not 12, because the standard quantises the DC of 4:2:2 chroma with
    // a QP three higher.
    quant_chroma422_dc_h264(dc.data(), levels.data(), make_quantizer_chroma422_dc(26, kIntraRounding));
    EXPECT_EQ(levels, (std::array<Level, 16>{9}));

    const std::vector<uint8_t> flat_weights(64, 16);
    // A magnitude of 4 is a little less than one step: intra rounding lifts it to a level, inter
    // rounding drops it to 0. The sign is put back after the magnitude is quantised, so -4 gives
    // -1.
    EXPECT_EQ(make_quantizer_8x8(flat_weights.data(), 0, kIntraRounding)(-4, 0), -1);
    EXPECT_EQ(make_quantizer_8x8(flat_weights.data(), 0, kInterRounding)(4, 0), 0);
}

TEST(H264EncoderKernels, QuantiserVariantsAgreeAtEveryQp) {
    support::expect_variants_agree(
        [](Trial& trial) {
            const auto& kernels = encoder_kernels<uint8_t>();
            const auto a = trial.plane<uint8_t>(8, 8), b = trial.plane<uint8_t>(8, 8);
            const Block<const uint8_t> source{a.data, a.stride}, prediction{b.data, b.stride};
            // Differences of a few steps, which leave some blocks with no level but 0.
            const auto c = trial.plane<uint8_t>(8, 8, 0, 6), d = trial.plane<uint8_t>(8, 8, 0, 6);
            const Block<const uint8_t> near_source{c.data, c.stride}, near_prediction{d.data, d.stride};
            const uint8_t* weights = trial.array<uint8_t>(64, 6, 40).data();
            const auto rounding = static_cast<Rounding>(trial.between(0, 1));
            // A random scan exposes a variant that builds its mask for one fixed order.
            const ScanOrder4x4 scan = random_scan(trial);
            for (int qp = 0; qp <= 51; ++qp) {
                // One array holds the levels of four calls: 16 for the single block, then 64 each
                // for the four blocks, the 8x8 block and the near blocks. The offsets 0, 16, 80
                // and 144 keep them apart, though the calls come in another order.
                Level* levels = trial.array<Level>(16 + 64 + 64 + 64).data();
                trial.record(
                    kernels.transform_quant_4x4(source, prediction, make_quantizer_4x4(qp, rounding), scan, levels));
                trial.record(kernels.transform_quant_four_4x4(source, prediction, make_quantizer_ac(qp, rounding), scan,
                                                              levels + 16, trial.array<int32_t>(4).data()));
                trial.record(kernels.transform_quant_four_4x4(near_source, near_prediction,
                                                              make_quantizer_4x4(qp, rounding), scan, levels + 144,
                                                              trial.array<int32_t>(4).data()));
                trial.record(kernels.transform_quant_8x8(source, prediction, make_quantizer_8x8(weights, qp, rounding),
                                                         levels + 80));
                // The DC coefficients of four 4x4 blocks of 8-bit samples.
                trial.record(kernels.quant_chroma420_dc(trial.array<int32_t>(4, -16 * 255, 16 * 255).data(),
                                                        trial.array<Level>(4).data(),
                                                        make_quantizer_chroma420_dc(qp, rounding)));
                // Of sixteen, for a 16x16 luma prediction.
                trial.record(kernels.quant_luma_dc(trial.array<int32_t>(16, -16 * 255, 16 * 255).data(),
                                                   trial.array<Level>(16).data(), make_quantizer_luma_dc(qp)));
            }
        },
        12);
}

// A difference at the first sample of a block is the one that gives a coefficient four times the block's sum of
// absolute differences, so the quantiser's limit is the largest such difference that leaves every level zero.
TEST(H264EncoderKernels, ZeroSumLimitIsTheLargestSumWithoutLevels) {
    for (const bool ac : {false, true}) {
        for (const Rounding rounding : {kIntraRounding, kInterRounding}) {
            for (int qp = 0; qp <= 51; ++qp) {
                // The two quantisers need limits of their own, since the one for AC leaves the DC
                // coefficient out of the levels.
                const Quantizer quantizer = ac ? make_quantizer_ac(qp, rounding) : make_quantizer_4x4(qp, rounding);
                SCOPED_TRACE(testing::Message() << "qp " << qp << " rounding " << rounding << " ac " << ac);
                ASSERT_GE(quantizer.zero_sum_limit, 1);
                // The limit itself must leave no level and the next difference must leave one,
                // which pins the limit from both sides.
                for (const int difference : {quantizer.zero_sum_limit, quantizer.zero_sum_limit + 1}) {
                    // 8-bit samples can't differ by more than 255, so at high QPs the upper case,
                    // or both, drops out.
                    if (difference > 255) continue;
                    for (const int sign : {1, -1}) {
                        std::array<uint8_t, 64> source{}, prediction{};
                        // With a stride of 8 these are the first samples of the four 4x4 blocks.
                        // Putting the difference into the source or the prediction sets its sign.
                        for (const int corner : {0, 4, 32, 36}) (sign > 0 ? source : prediction)[corner] = difference;
                        support::for_each_variant([&] {
                            // Both arrays start uninitialised, so the kernel has to write all the
                            // zeros itself, even if it finds early that no level remains.
                            std::array<Level, 64> levels;
                            std::array<int32_t, 4> dc;
                            const LevelMask mask = encoder_kernels<uint8_t>().transform_quant_four_4x4(
                                {source.data(), 8}, {prediction.data(), 8}, quantizer, kZigzag, levels.data(),
                                dc.data());
                            EXPECT_EQ(mask == 0, difference == quantizer.zero_sum_limit);
                            EXPECT_EQ(std::ranges::count(levels, 0) == 64, mask == 0);
                            // The DC of a block is the sum of its differences, here a single one.
                            // It has to be written also when the mask is 0, as the caller still
                            // needs it for a DC transform of its own.
                            EXPECT_THAT(dc, testing::Each(sign * difference));
                        });
                    }
                }
            }
        }
    }
}

// Rows that start 32 columns in are aligned as a reference's are, and may be written past the caches; 16 columns in
// they aren't.
TEST(H264EncoderKernels, HalfSampleVariantsAgree) {
    for (const int left : {16, 32}) {
        for (const bool past_caches : {false, true}) {
            support::expect_variants_agree([=](Trial& trial) {
                // Six spare rows leave three above and three below the two that are filtered,
                // which covers the reach of the six taps.
                constexpr int kWidth = 1056, kRows = 2, kPlaneRows = kRows + 6;
                // Four planes of equal size lie one below the other: the source first, then room
                // for three outputs. The kernel gets the distance between them as kPlaneRows
                // strides. The extra 63 columns leave a margin on both sides for either value of
                // left.
                const auto planes = trial.plane<uint8_t>(kWidth + 63, 4 * kPlaneRows);
                // Nothing is returned or recorded; the result is what the kernel leaves in the
                // trial's planes.
                encoder_kernels<uint8_t>().interpolate_half_sample_rows(
                    {planes.row(3) + left, planes.stride}, kPlaneRows * planes.stride, kWidth, kRows, 8, past_caches);
            });
        }
    }
}

// Each sample of the half-size block is the rounded mean of the rounded means of the two columns of its 2x2 group.
TEST(H264EncoderKernels, HalvingTakesTheMeanOfTheColumnMeans) {
    support::expect_variants_agree([](Trial& trial) {
        const auto source = trial.plane<uint8_t>(16, 16), half = trial.plane<uint8_t>(8, 8);
        encoder_kernels<uint8_t>().halve_16x16({source.data, source.stride}, {half.data, half.stride});
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Rounding twice is part of the contract: the two rows are averaged within each
                // column first, then the two columns.
                const auto column = [&](int c) { return (source.row(2 * y)[c] + source.row(2 * y + 1)[c] + 1) >> 1; };
                EXPECT_EQ(half.row(y)[x], (column(2 * x) + column(2 * x + 1) + 1) >> 1) << x << ", " << y;
            }
        }
    });
    // Of 1020 and three of 1023 at 10 bits: 1022 and 1023 between the columns, then 1023, where one rounding of the
    // mean of all four would give 1022.
    std::array<uint16_t, 256> source;
    // White-ish 1023 fills the block except at even rows and columns, so each 2x2 group has its
    // single 1020 at the top left.
    for (int i = 0; i < 256; ++i) source[i] = i / 16 % 2 == 0 && i % 2 == 0 ? 1020 : 1023;
    std::array<uint16_t, 64> half{};
    encoder_kernels<uint16_t>().halve_16x16({source.data(), 16}, {half.data(), 8});
    EXPECT_TRUE(std::ranges::all_of(half, [](uint16_t sample) { return sample == 1023; }));
}

// Each position of the ring is the mean of its two blocks, as the block metric measures it for a pair apart.
TEST(H264EncoderKernels, QuarterRingVariantsAgreeWithTheMeansOfTheirPairs) {
    support::expect_variants_agree([](Trial& trial) {
        // The height is 2, 4, 8 or 16, but the five blocks stay 16 rows apart whatever it is.
        const int height = 2 << trial.between(0, 3);
        const auto source = trial.plane<uint8_t>(16, height), blocks = trial.plane<uint8_t>(16, 5 * 16);
        QuarterRing<uint8_t> ring;
        // The ring holds just pointers, so its five blocks have to share one stride.
        for (int k = 0; k < 5; ++k) ring[k] = blocks.row(16 * k);
        const std::span<int> sads = trial.array<int>(8);
        encoder_kernels<uint8_t>().quarter_ring_sads_16(source.data, source.stride, ring, blocks.stride, height,
                                                        sads.data());
        const BlockMetrics<uint8_t>& metrics = block_metric_table<uint8_t>().of(16, height);
        for (int i = 0; i < 8; ++i) {
            // The table of positions is the link between an index in sads and the two blocks
            // averaged there; kernel and table have to keep the same order.
            const QuarterRingPosition& position = kQuarterRingPositions[i];
            EXPECT_EQ(sads[i], metrics.sad_of_average(source.data, source.stride, ring[position.first],
                                                      ring[position.second], blocks.stride))
                << "position " << i << ", height " << height;
        }
    });
}

// Each sum is that of the decoder's prediction of the mode, at 8 and 10 bits; for 4x4 blocks with or without the
// samples above right.
TEST(H264EncoderKernels, IntraSadsAreThoseOfTheDecodersPredictions) {
    // The sample argument is there for its type alone; its value isn't used.
    const auto check = [](Trial& trial, auto sample, int bit_depth) {
        using Sample = decltype(sample);
        const auto high = static_cast<Sample>((1 << bit_depth) - 1);
        // Predictions are packed, so the block size doubles as their stride.
        const auto sad = [](Block<const Sample> a, const std::vector<Sample>& b, int size) {
            return block_metric_table<Sample>().of(size, size).sad(a.data, a.stride, b.data(), size);
        };
        // The block at (1, 1) of a picture wide enough for the neighbours above right.
        const auto picture = trial.plane<Sample>(33, 17, 0, high), source = trial.plane<Sample>(16, 16, 0, high);
        const Block<const Sample> block{picture.row(1) + 1, picture.stride}, original{source.data, source.stride};
        const IntraKernels<Sample>& intra = kernels<Sample>().intra;

        const Neighbours available = kAllSides | (trial.between(0, 1) ? kAboveRight : 0);
        const std::span<int> sads = trial.array<int>(kIntraNxNModes);
        // No bit depth is passed: with all sides present, 4x4 predictions are means of neighbours
        // and can't leave the range. The plane mode of 16x16 can, so the call for those blocks
        // takes the depth to clip by.
        encoder_kernels<Sample>().intra4x4_sads(original, block, available, sads.data());
        for (int mode = 0; mode < kIntraNxNModes; ++mode) {
            // Each mode predicts into a buffer of its own, so the picture and its neighbours stay
            // the same for the next mode.
            std::vector<Sample> prediction(16);
            intra.luma4x4[mode]({prediction.data(), 4}, block, available, bit_depth);
            EXPECT_EQ(sads[mode], sad(original, prediction, 4)) << "4x4 mode " << mode << ", available " << available;
        }

        const std::span<int> sads_16x16 = trial.array<int>(kIntra16x16Modes);
        encoder_kernels<Sample>().intra16x16_sads(original, block, bit_depth, sads_16x16.data());
        for (int mode = 0; mode < kIntra16x16Modes; ++mode) {
            std::vector<Sample> prediction(256);
            intra.luma16x16[mode]({prediction.data(), 16}, block, kAllSides, bit_depth);
            EXPECT_EQ(sads_16x16[mode], sad(original, prediction, 16)) << "16x16 mode " << mode;
        }
    };
    support::expect_variants_agree([&](Trial& trial) { check(trial, uint8_t{}, 8); });
    support::expect_variants_agree([&](Trial& trial) { check(trial, uint16_t{}, 10); });
}

TEST(H264EncoderKernels, BlockSadsOfAMacroblockAreThoseOfItsBlocksByIndex) {
    support::expect_variants_agree([](Trial& trial) {
        const auto source = trial.plane<uint8_t>(16, 16), prediction = trial.plane<uint8_t>(16, 16);
        const std::span<int> sads = trial.array<int>(16);
        encoder_kernels<uint8_t>().sads_4x4_of_16x16({source.data, source.stride}, {prediction.data, prediction.stride},
                                                     sads.data());
        for (int index = 0; index < 16; ++index) {
            // Indices follow the coding order of the blocks and not the raster: index 2 is at (0,
            // 4), below block 0, and index 4 at (8, 0).
            const int x = luma4x4_x(index), y = luma4x4_y(index);
            EXPECT_EQ(sads[index], block_metric_table<uint8_t>().of(4, 4).sad(&source.row(y)[x], source.stride,
                                                                              &prediction.row(y)[x], prediction.stride))
                << "block " << index;
        }
    });
}

}  // namespace
}  // namespace kvx::h264::dsp
