/*
 * Checks H.263 quantisation, coefficient coding and picture resampling. Some tests trace small
 * examples by hand, and others draw random input and compare two ways of computing the same
 * result: different variants of a kernel, an encoder followed by its decoder, or a special
 * resampler and the general one. To find stray reads, a resampler runs twice on one picture whose
 * surroundings change between the runs, and the results must match. Random input comes from a
 * seeded `Trial`, so a failing round can be repeated.
 */
#include "primitives/video/h263/coefficients.h"
#include "primitives/video/h263/quantisation.h"
#include "primitives/video/h263/resampling.h"
#include "primitives/video/metrics/block_activity.h"
#include "support/coefficient_blocks.h"
#include "support/variants.h"

namespace {

using namespace kvx;
using namespace support;
using Samples = std::vector<uint8_t>;

TEST(H263Quantiser, VariantsAgree) {
    // The body must draw the same values for each variant, since the recorded results are then
    // compared. It therefore must not let a kernel's result decide what is drawn next.
    expect_variants_agree([](Trial& trial) {
        for (int quant = kMinQuant; quant <= kMaxQuant; ++quant) {
            CoefficientBlock block;
            std::ranges::copy(trial.array<int16_t>(64, -2048, 2047), block.begin());
            // Quantisation overwrites its block, so it works on a copy and the dequantiser still
            // gets the full random range.
            CoefficientBlock levels = block;
            trial.record(quantize_uniform_8x8_s16(levels, quant, trial.between(-15, 23), trial.between(0, 2047)));
            trial.record(levels);
            // Every third quantiser runs without the usual clipping limit, so both limits are
            // exercised.
            dequantize_uniform_8x8_s16(block, quant, quant % 3 ? kMaxCoefficient : kMaxUnclippedCoefficient);
            trial.record(block);
        }
    });
}

TEST(H263Coefficients, ABadBlockLeavesTheReaderWhereItWas) {
    // An escape is 0000011, then a last flag, six bits of run and eight of level. In the third
    // entry the first event has run 63 and level 1, which fills position 63; the second has run 0
    // and so would land on 64. The -128 is refused because the test asks for the baseline escape.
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
        // A failed read must not consume bits, so that a caller can go on from the start of the
        // block.
        EXPECT_EQ(bits.position(), 0u);
    }
}

TEST(H263Coefficients, DenseBlocksSurviveEveryCode) {
    for (const CoefficientBlock& block : dense_blocks(1000)) {
        CoefficientBlock intra_levels = block;
        // The intra DC has a fixed-length code of its own instead of an event. Level 128 is the
        // special case: H.263 does not use the code 128 and writes 255 in its place.
        intra_levels[0] = 128;
        // The three blocks follow each other without alignment, so a decoder that reads one bit
        // too many or too few spoils the next block.
        BitWriter writer;
        encode_intra_block_h263_s16(intra_levels, writer);
        encode_inter_block_coeffs_h263_s16(block, writer);
        encode_block_coeffs_h263_s16(block, writer, kAlternateHorizontalScan);
        BitReader bits(writer.bytes());
        CoefficientBlock intra, inter, advanced;
        ASSERT_TRUE(decode_intra_block_h263_s16(bits, intra, true, H263Escape::kExtended));
        ASSERT_TRUE(decode_block_coeffs_h263_s16(bits, inter, H263Escape::kExtended));
        ASSERT_TRUE(decode_block_coeffs_scan_h263_s16(bits, advanced, H263Escape::kExtended, kAlternateHorizontalScan));
        ASSERT_EQ(intra, intra_levels);
        ASSERT_EQ(inter, block);
        ASSERT_EQ(advanced, block);
        ASSERT_EQ(bits.position(), writer.position());
    }
}

TEST(H263Blocks, DifferencesAndScansPlaceEveryValue) {
    // Only the first sample of `high` is set, and with a stride of 0 each of the four rows reads
    // it again.
    const uint16_t low[8] = {}, high[8] = {65535};
    int16_t differences[64];
    // The sum counts the full magnitude of 65535 per row, but the stored difference 0 - 65535
    // wraps to 1 in 16 bits. The ones land at 0, 4, 8 and 12.
    EXPECT_EQ(diff_block_4x4_u16(low, 0, high, 0, differences, 4), 4 * 65535);
    CoefficientBlock block;
    // The 4 is the last scan position to be read, inclusive, so just the ones at 0 and 4 are
    // placed. The alternate vertical scan puts position 4 at block[1], which leaves 62 zeros.
    inverse_scan_8x8_s16(differences, block, 4, kAlternateVerticalScan);
    EXPECT_EQ(std::tuple(block[0], block[1], count_zero_coeffs_s16(block)), std::tuple(1, 1, 62));
}

TEST(H263Resampling, DoublingAndHalvingWeighTheNearestSamples) {
    const Samples two = {0, 100}, square = {1, 2, 3, 4};
    Samples wide(4), large(8), single(1);
    // Just the width doubles here. The second sample is (3 * 0 + 100) / 4 = 25, and the outer ones
    // take the edge sample alone.
    upsample_scalable_h263_u8({two.data(), 2, 2, 1}, {wide.data(), 4, 4, 1});
    EXPECT_EQ(wide, (Samples{0, 25, 75, 100}));
    // Samples outside the source count as 16. The first result is (9 * 0 + 3 * 16 + 3 * 16 + 16) /
    // 16 = 7, and the second is (9 * 0 + 3 * 100 + 3 * 16 + 16) / 16 = 22.75, rounded to 23.
    upsample_2x_fill_h263_u8({two.data(), 2, 2, 1}, {large.data(), 4, 4, 2}, 0, 16);
    EXPECT_EQ(large, (Samples{7, 23, 60, 63, 7, 23, 60, 63}));
    // The mean of the square is 2.5, so the rounding setting alone decides between 2 and 3.
    for (const int rounding : {0, 1}) {
        downsample_2x_h263_u8({square.data(), 2, 2, 2}, {single.data(), 1, 1, 1}, rounding);
        EXPECT_EQ(single[0], 2 + rounding);
    }
    // The corner is kept, while its neighbours get 3 * -5 / 4 = -3.75 and 9 * -5 / 16 = -2.8,
    // which come out as -3 and -2: negative residuals round differently from samples.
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
    // Without a warp the chroma setting must make no difference, so both runs are held against the
    // same halved picture.
    for (const bool is_chroma : {false, true}) {
        resample_reference_h263_u8(src, general, is_chroma, {}, 1, std::nullopt);
        for (int y = 0; y < 10; ++y) EXPECT_TRUE(std::ranges::equal(general.samples(y), special.samples(y))) << y;
    }
}

/// A random picture amid samples that change from one pass of a resampler to the next: passes that agree read nothing
/// around the picture.
class SurroundedPicture {
public:
    // The source samples stay in the trial's memory, so the trial must outlive the picture.
    explicit SurroundedPicture(Trial& trial)
        : width(trial.between(1, 40)),
          height(trial.between(1, 30)),
          source_(trial.array<uint8_t>(static_cast<size_t>(width) * height)),
          samples_(static_cast<size_t>(stride_) * (height + 2 * kMargin)) {}

    /// What `pass` makes of the picture amid 0s and amid 255s: a resampler's result as `Samples`.
    template <typename Pass>
    std::array<Samples, 2> amid_either(Pass pass) {
        // Both passes share one buffer. The braces evaluate from left to right, so the first pass
        // is finished before the second call of `amid` overwrites it, and a pass must return its
        // own samples rather than a view.
        return {pass(amid(0)), pass(amid(255))};
    }

    /// The picture, every sample around it `around`.
    Plane<uint8_t> amid(uint8_t around) {
        // Rewrites the whole buffer, which also changes what planes from earlier calls show.
        std::ranges::fill(samples_, around);
        // For a width of 10 the stride is 26, and the picture starts at 8 * 26 + 8 = 216.
        const Plane<uint8_t> inner{samples_.data() + kMargin * stride_ + kMargin, stride_, width, height};
        for (int y = 0; y < height; ++y) std::ranges::copy(source_.subspan(y * width, width), inner.row(y));
        return inner;
    }

    // Declared ahead of the private members, because those are initialised from these sizes in the
    // order of declaration.
    const int width, height;

private:
    // A stray read of up to eight samples stays inside the buffer, where it shows up as a
    // difference between the passes.
    static constexpr int kMargin = 8;
    const int stride_ = width + 2 * kMargin;
    const std::span<uint8_t> source_;
    Samples samples_;
};

/// The settings that each resampler takes, at random.
struct Resampling {
    // The members are initialised in the order of declaration, which fixes the order of the draws.
    // About half the time there is no fill value.
    explicit Resampling(Trial& trial)
        : is_chroma(trial.between(0, 1)),
          rounding(trial.between(0, 1)),
          fill(trial.between(0, 1) ? std::optional(static_cast<uint8_t>(trial.between(0, 255))) : std::nullopt) {}

    bool is_chroma;
    int rounding;
    std::optional<uint8_t> fill;
};

/// A picture of `width` by `height` that `make` writes.
template <typename Make>
Samples made(int width, int height, Make make) {
    // The rows are packed without gaps, so two results can be compared as plain vectors.
    Samples samples(static_cast<size_t>(width) * height);
    make(Plane<uint8_t>{samples.data(), width, width, height});
    return samples;
}

// Doubling weighs the nearest samples 9:3:3:1 as the general resampler does without a warp, and reads nothing around
// the source.
TEST(H263Resampling, DoublingEqualsTheGeneralResampling) {
    Trial trial(3);
    for (int round = 0; round < 200; ++round) {
        SurroundedPicture picture(trial);
        const Resampling settings(trial);
        // Each dimension is doubled or kept on its own, so all four combinations can occur.
        const int wide = trial.between(0, 1), high = trial.between(0, 1);
        const int width = picture.width, height = picture.height;
        const auto doubled = picture.amid_either([&](Plane<const uint8_t> source) {
            return made(2 * width, 2 * height, [&](Plane<uint8_t> result) {
                upsample_2x_fill_h263_u8(source, result, settings.rounding, settings.fill);
            });
        });
        const auto scaled = picture.amid_either([&](Plane<const uint8_t> source) {
            return made(width << wide, height << high,
                        [&](Plane<uint8_t> result) { upsample_scalable_h263_u8(source, result); });
        });
        const Samples general = made(2 * width, 2 * height, [&](Plane<uint8_t> result) {
            resample_reference_h263_u8(picture.amid(0), result, settings.is_chroma, {}, settings.rounding,
                                       settings.fill);
        });
        // The first comparison checks the values, and the one below it that they do not depend on
        // the surroundings.
        EXPECT_EQ(doubled[0], general) << round;
        EXPECT_EQ(doubled[0], doubled[1]) << round;
        EXPECT_EQ(scaled[0], scaled[1]) << round;
    }
}

// The samples of a warped reference whose neighbours all lie inside the source are interpolated without clamping; a
// mistake in finding them reads the samples around the source.
TEST(H263Resampling, AWarpReadsNothingAroundTheSource) {
    Trial trial(7);
    for (int round = 0; round < 200; ++round) {
        SurroundedPicture picture(trial);
        ReferenceWarp warp{.sixteenth_accuracy = trial.between(0, 1) == 1};
        // Three displacements in four are small, so that much of the result falls inside the
        // source. The others reach up to 4000 and can move the reference far outside it.
        for (int16_t& displacement : warp.displacements)
            displacement =
                static_cast<int16_t>(trial.between(0, 3) ? trial.between(-40, 40) : trial.between(-4000, 4000));
        const Resampling settings(trial);
        // The size is drawn independently of the source, so the resampler has to enlarge as well
        // as reduce.
        const int dst_width = trial.between(1, 48), dst_height = trial.between(1, 36);
        const auto results = picture.amid_either([&](Plane<const uint8_t> source) {
            return made(dst_width, dst_height, [&](Plane<uint8_t> result) {
                resample_reference_h263_u8(source, result, settings.is_chroma, warp, settings.rounding, settings.fill);
            });
        });
        EXPECT_EQ(results[0], results[1]) << round;
    }
}

}  // namespace
