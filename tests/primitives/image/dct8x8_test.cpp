// The 8x8 transforms against their defining sums in double precision.
#include "primitives/image/dct8x8.h"

#include <gtest/gtest.h>

#include <numbers>

#include "support/variants.h"

namespace kvx {
namespace {

using Block = std::array<int16_t, 64>;
using Exact = std::array<double, 64>;

/// [8k + n]
const Exact kBasis = [] {
    // Row k holds frequency k sampled at the eight points n. The factors, sqrt(1/8) for k = 0 and
    // 1/2 for the others, make the rows orthonormal, so the inverse matrix is just the transpose.
    // That is why one table serves both directions in exact_transform.
    Exact basis;
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            basis[8 * k + n] = std::sqrt(k ? 0.25 : 0.125) * std::cos((2 * n + 1) * k * std::numbers::pi / 16);
    return basis;
}();

// Works as two identical passes: each transforms every row and writes its result as a column, so
// the second pass covers the other axis and also turns the block the right way round again. For
// the inverse only the two indices into kBasis change places. Nothing is rounded here; callers
// that need integers go through rounded.
Exact exact_transform(const Block& block, bool inverse) {
    Exact values;
    std::copy(block.begin(), block.end(), values.begin());
    for (int pass = 0; pass < 2; ++pass) {
        // A new zeroed block for each pass: the innermost loop accumulates into it while values is
        // still being read.
        Exact transposed{};
        for (int row = 0; row < 8; ++row)
            for (int o = 0; o < 8; ++o)
                for (int i = 0; i < 8; ++i)
                    transposed[8 * o + row] += values[8 * row + i] * kBasis[inverse ? 8 * i + o : 8 * o + i];
        values = transposed;
    }
    return values;
}

// Clamps before the cast, so that the cast can't leave the range of int16_t. The default bounds
// are those of 12-bit coefficients; sample comparisons pass their own. std::round takes halves
// away from zero: 2.5 becomes 3 and -2.5 becomes -3.
Block rounded(const Exact& values, double low = -2048, double high = 2047) {
    Block block;
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(std::clamp(std::round(values[i]), low, high));
    return block;
}

Block random_block(support::Trial& random, int low, int high) {
    Block block;
    for (int16_t& value : block) value = static_cast<int16_t>(random.between(low, high));
    return block;
}

// Random samples go through the exact forward transform and are rounded to coefficients; then the
// exact inverse and the one under test both start from those same coefficients. With 10000 blocks
// of 64 samples the limits come to 4480 for the sum of squares, 960 for the sum of errors and 150
// for the error sum of one position.
TEST(Idct8x8, MeetsTheAccuracyOfIeee1180) {
    constexpr int kBlocks = 10000;
    for (const auto& [low, high] : {std::pair{-256, 255}, {-5, 5}, {-300, 300}}) {
        // Constructed inside the loop, so each range starts from the same random state whatever
        // ran before it.
        support::Trial random(1);
        std::array<int, 64> errors{}, squares{};
        for (int trial = 0; trial < kBlocks; ++trial) {
            Block block = rounded(exact_transform(random_block(random, low, high), false));
            const Block expected = rounded(exact_transform(block, true), -256, 255);
            // Overwrites the coefficients, so the expected samples have to be computed first.
            idct8x8_s16_inplace(block.data());
            for (int i = 0; i < 64; ++i) {
                const int error = std::clamp<int>(block[i], -256, 255) - expected[i];
                // FAIL leaves the test at once. Errors that get past it are -1, 0 or 1, which
                // keeps each sum within 640000 and so well inside an int.
                if (std::abs(error) > 1) FAIL() << "error " << error;
                errors[i] += error;
                squares[i] += error * error;
            }
        }
        EXPECT_LE(std::accumulate(squares.begin(), squares.end(), 0), 0.007 * 64 * kBlocks);
        EXPECT_LE(std::abs(std::accumulate(errors.begin(), errors.end(), 0)), 0.0015 * 64 * kBlocks);
        // Checked for each position because opposite biases cancel in the total: +200 at one
        // position and -200 at another add up to 0.
        for (int error : errors) EXPECT_LE(std::abs(error), 0.015 * kBlocks);
    }
}

// Pins exact outputs, including how halves fall, where the accuracy test would let a difference of
// one pass.
TEST(Idct8x8, RoundsKnownBlocksExactly) {
    const auto inverse_of = [](int position, int16_t value) {
        Block block{};
        block[position] = value;
        idct8x8_s16_inplace(block.data());
        return block;
    };
    EXPECT_EQ(inverse_of(0, 0), Block{});
    // A DC of 100 means 100 / 8 = 12.5 everywhere, a tie that rows 3 and 4 resolve to 12 and the
    // other rows to 13. The ramp is 17.68 * cos((2n + 1) * pi / 16), which gives 17.34, 14.70,
    // 9.82 and 3.45, then the same values negated.
    const Block flat = inverse_of(0, 100), ramp = inverse_of(1, 100), bowl = inverse_of(2, 200);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(flat[i], i / 8 == 3 || i / 8 == 4 ? 12 : 13);
        EXPECT_EQ(ramp[i], (std::array{17, 15, 10, 3, -3, -10, -15, -17}[i % 8]));
    }
    // The third sample is -13.53 exactly, yet -13 is expected. This pins the transform's own
    // rounding in row 0, not the nearest integer.
    EXPECT_EQ(std::vector<int>(&bowl[0], &bowl[8]), (std::vector{33, 14, -13, -33, -33, -13, 14, 33}));
}

TEST(Idct8x8, PartialAndByteFormsEqualTheFullTransform) {
    support::Trial random(1);
    for (int trial = 0; trial < 50; ++trial) {
        // Noise fills the whole block, also outside the corner. The partial forms get it as it is
        // and the full transform gets a copy with the rest zeroed, so equal results show that the
        // partial forms ignore the coefficients outside their corner.
        const Block block = random_block(random, -300, 300);
        for (int corner : {2, 4}) {
            Block full = block, partial = block;
            for (int i = 0; i < 64; ++i)
                if (i / 8 >= corner || i % 8 >= corner) full[i] = 0;
            uint8_t from_corner[64], from_full[64];
            (corner == 2 ? idct8x8_s16_2x2_to_u8_level : idct8x8_s16_4x4_to_u8_level)(block.data(), from_corner, 8, 128,
                                                                                      16, 235);
            idct8x8_s16_to_u8_level(full.data(), from_full, 8, 128, 16, 235);
            ASSERT_TRUE(std::ranges::equal(from_corner, from_full));
            // Runs in place, so it must come after the byte form above has read the coefficients
            // from full.
            idct8x8_s16_inplace(full.data());
            (corner == 2 ? idct8x8_s16_inplace_2x2 : idct8x8_s16_inplace_4x4)(partial.data());
            ASSERT_EQ(partial, full);
        }
        Block full;
        uint8_t plain[64], shifted[64], added[64], prediction[64];
        for (uint8_t& sample : prediction) sample = static_cast<uint8_t>(random.between(0, 255));
        // The adding form reads its prediction from the buffer that it writes to. The copy leaves
        // prediction intact for the expected sums below.
        std::copy_n(prediction, 64, added);
        idct8x8_s16(block.data(), full.data());
        idct8x8_s16_to_u8(block.data(), plain, 8);
        idct8x8_s16_to_u8_level(block.data(), shifted, 8, 128, 16, 235);
        idct8x8_s16_add_to_u8(block.data(), added, 8);
        // The word output is the common base. For a word of 250 over a prediction of 20, plain is
        // 250, shifted is 378 limited to 235, and added is 270 limited to 255.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(plain[i], std::clamp<int>(full[i], 0, 255));
            ASSERT_EQ(shifted[i], std::clamp(full[i] + 128, 16, 235));
            ASSERT_EQ(added[i], std::clamp(prediction[i] + full[i], 0, 255));
        }
    }
}

TEST(Idct8x8, LoneDcGivesFlatRowsOfTheFullTransformForEveryValue) {
    // The counter is an int because an int16_t could never exceed INT16_MAX, and the loop wouldn't
    // end.
    for (int dc = INT16_MIN; dc <= INT16_MAX; ++dc) {
        Block full{static_cast<int16_t>(dc)};
        idct8x8_s16_inplace(full.data());
        // One value for each row is enough: a lone DC is constant along a row, and only the
        // rounding differs between rows, as with the 12s and 13s of a DC of 100.
        const std::array<int16_t, 8> rows = idct8x8_dc_rows(static_cast<int16_t>(dc));
        for (int i = 0; i < 64; ++i) ASSERT_EQ(full[i], rows[i / 8]) << "DC " << dc << ", sample " << i;
    }
}

TEST(Idct8x8, ReducedFormsGiveTheMeansOfNeighbours) {
    support::Trial random(1);
    for (int trial = 0; trial < 200; ++trial) {
        const Block block = rounded(exact_transform(random_block(random, -128, 127), false));
        const Exact samples = exact_transform(block, true);
        // A group of 2 reduces the block to 4 x 4 means of 2 x 2 samples, and a group of 4 to 2 x
        // 2 means of 4 x 4 samples.
        for (const auto& [group, reduce] : {std::pair{2, &idct8x8_s16_half}, {4, &idct8x8_s16_quarter}}) {
            const int size = 8 / group;
            Exact means{};
            // Sample 27 lies in row 3, column 3. With groups of 2 it counts towards mean 3 / 2 * 4
            // + 3 / 2 = 5, the second of the second row.
            for (int i = 0; i < 64; ++i) means[i / 8 / group * size + i % 8 / group] += samples[i] / (group * group);
            Block reduced = block;
            reduce(reduced.data(), reduced.data());
            // The means lie packed at the start of the block, and everything after them must still
            // hold the original coefficients. The tolerance is half a unit for rounding plus a
            // little slack.
            for (int i = 0; i < 64; ++i) ASSERT_NEAR(reduced[i], i < size * size ? means[i] : block[i], 0.6);
        }
    }
}

TEST(Fdct8x8, IsWithinOneAlsoOnExtremePatterns) {
    std::vector<Block> blocks;
    support::Trial random(1);
    for (int trial = 0; trial < 1000; ++trial) blocks.push_back(random_block(random, -256, 255));
    // For each coefficient, the residuals that make it largest and smallest.
    for (int k = 0; k < 128; ++k) {
        Block& block = blocks.emplace_back();
        // k % 64 / 8 is the vertical frequency and k % 8 the horizontal one, so k = 10 aims at row
        // 1, column 2, and k = 74 at the same coefficient with the signs reversed. The largest
        // size reached is 8 * 256 = 2048, for a block of all -256, so the clamp in rounded doesn't
        // hide anything.
        for (int i = 0; i < 64; ++i)
            block[i] = (kBasis[k % 64 / 8 * 8 + i / 8] * kBasis[k % 8 * 8 + i % 8] > 0) == (k < 64) ? 255 : -256;
    }
    for (Block& block : blocks) {
        const Block expected = rounded(exact_transform(block, false));
        fdct8x8_s16_inplace(block.data());
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(block[i], expected[i], 1);
    }
    // A single sample of 100 gives 35.36 times the first column of kBasis. Frequencies 0 and 4
    // come to exactly 12.5 and must round up to 13.
    const uint8_t impulse[64] = {100};
    Block result;
    fdct8x8_u8_to_s16(impulse, 8, result.data());
    EXPECT_EQ(std::vector<int>(&result[0], &result[8]), (std::vector{13, 17, 16, 15, 13, 10, 7, 3}));
}

TEST(Dct8x8, FloatFormsEqualTheDefiningSums) {
    support::Trial random(1);
    const Block block = random_block(random, -1000, 1000);
    for (bool inverse : {false, true}) {
        std::vector<float> values(block.begin(), block.end());
        (inverse ? idct8x8_f32 : fdct8x8_f32)(values.data(), values.data());
        const Exact exact = exact_transform(block, inverse);
        // Coefficients of samples up to 1000 can reach 8000, where neighbouring floats are about
        // 0.00049 apart, so the tolerance is about one such step.
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(values[i], exact[i], 5e-4);
    }
}

TEST(Fdct8x8, OfADifferenceIsTheTransformOfTheDifference) {
    support::expect_variants_agree([](support::Trial& trial) {
        const auto source = trial.plane<uint8_t>(8, 8), prediction = trial.plane<uint8_t>(20, 8);
        const std::span<int16_t> difference = trial.array<int16_t>(64), expected = trial.array<int16_t>(64),
                                 result = trial.array<int16_t>(64);
        // The difference lies between -255 and 255, so it is exact in 16 bits, and the combined
        // form has to match bit for bit.
        for (int i = 0; i < 64; ++i)
            difference[i] = static_cast<int16_t>(source.at(i % 8, i / 8) - prediction.at(i % 8, i / 8));
        fdct8x8_s16(difference.data(), 8, expected.data());
        fdct8x8_u8_difference_to_s16(source.data, source.stride, prediction.data, prediction.stride, result.data());
        EXPECT_TRUE(std::ranges::equal(result, expected));
    });
}

TEST(Fdct8x8, OfTwoBlocksIsTheTransformOfEach) {
    support::expect_variants_agree([](support::Trial& trial) {
        const auto samples = trial.plane<uint8_t>(40, 8);
        // The second block starts at 13, directly beside the first, or at 31, apart from it and
        // ending one sample before the row does. Both layouts must give the same transforms.
        const uint8_t* const from[] = {samples.data + 5, samples.data + (trial.between(0, 1) ? 13 : 31)};
        const std::span<int16_t> pair = trial.array<int16_t>(128), each = trial.array<int16_t>(128);
        // The outputs are swapped on purpose: the first block goes to the upper half, so a form
        // that took the two outputs as consecutive would be caught. The loop below uses the same
        // order with 64 - 64 * block.
        int16_t* const to[] = {pair.data() + 64, pair.data()};
        fdct8x8_u8_pair_to_s16(from, samples.stride, to);
        for (int block = 0; block < 2; ++block)
            fdct8x8_u8_to_s16(from[block], samples.stride, each.data() + 64 - 64 * block);
        EXPECT_TRUE(std::ranges::equal(pair, each));
    });
}

TEST(Fdct8x8, OfTwoDifferencesIsTheTransformOfEach) {
    support::expect_variants_agree([](support::Trial& trial) {
        // Neighbours in one plane, or blocks of two planes with the same strides.
        const auto sources = trial.plane<uint8_t>(16, 8), predictions = trial.plane<uint8_t>(40, 8);
        const bool neighbours = trial.between(0, 1);
        const uint8_t* const source[] = {sources.data, sources.data + 8};
        // The sources always touch, while the second prediction either touches the first at 11 or
        // stands apart at 29.
        const uint8_t* const prediction[] = {predictions.data + 3, predictions.data + (neighbours ? 11 : 29)};
        const std::span<int16_t> pair = trial.array<int16_t>(128), each = trial.array<int16_t>(128);
        int16_t* const to[] = {pair.data() + 64, pair.data()};
        fdct8x8_u8_difference_pair_to_s16(source, sources.stride, prediction, predictions.stride, to);
        for (int block = 0; block < 2; ++block) {
            fdct8x8_u8_difference_to_s16(source[block], sources.stride, prediction[block], predictions.stride,
                                         each.data() + 64 - 64 * block);
        }
        EXPECT_TRUE(std::ranges::equal(pair, each));
    });
}

// The body has no expectations of its own. It only runs each form on drawn input, and
// expect_variants_agree does the comparing.
TEST(Dct8x8, VariantsAgreeOnLegalAndHostileBlocks) {
    support::expect_variants_agree([](support::Trial& trial) {
        // Gives blocks from -256 to 255 in one case and the whole range of int16_t in the other,
        // where intermediate sums are far larger than real residuals cause.
        const auto limit = static_cast<int16_t>(trial.between(0, 1) ? 255 : 32767);
        // Asks for 65 values and skips the first, so the block starts two bytes past the start of
        // its array and forms can't count on the array's alignment.
        const auto block = [&] { return trial.array<int16_t>(65, -limit - 1, limit).data() + 1; };
        const auto words = trial.plane<int16_t>(8, 8, -limit - 1, limit);
        const auto bytes = trial.plane<uint8_t>(8, 8), shifted = trial.plane<uint8_t>(8, 8),
                   added = trial.plane<uint8_t>(8, 8);
        fdct8x8_s16(words.data, words.stride, block());
        fdct8x8_u8_to_s16(bytes.data, bytes.stride, block());
        idct8x8_s16_strided(block(), words.data, words.stride);
        idct8x8_s16_to_u8(block(), bytes.data, bytes.stride);
        // The upper bound is drawn from 0 up and may lie below the lower bound of 16. The variants
        // must agree there too.
        idct8x8_s16_to_u8_level(block(), shifted.data, shifted.stride, limit / 2, 16, trial.between(0, 255));
        idct8x8_s16_add_to_u8(block(), added.data, added.stride);
        const auto corner = trial.plane<uint8_t>(8, 8), quarter = trial.plane<uint8_t>(8, 8);
        idct8x8_s16_4x4_to_u8_level(block(), corner.data, corner.stride, limit / 2, 16, trial.between(0, 255));
        idct8x8_s16_2x2_to_u8_level(block(), quarter.data, quarter.stride, 128, 0, 255);
        idct8x8_s16_4x4(block(), block());
        idct8x8_s16_inplace_2x2(block());
    });
}

}  // namespace
}  // namespace kvx
