/*
 * Checks the kernels that turn coefficients into samples: scaling, DC transforms, inverse
 * transforms and the lossless bypass. Single-block transforms are compared with a matrix product;
 * kernels for a macroblock or a pair are compared with the single-block ones. Kernels that add a
 * residual also clear its coefficients, so expected values and copies are taken before the call,
 * and the zeros are counted after it.
 */
#include "blocks.h"

namespace kvx::h264::dsp {
namespace {

template <typename Sample>
class H264Residual : public testing::Test {};
TYPED_TEST_SUITE(H264Residual, SampleTypes);

/// The basis functions, times 8.
constexpr int kBasis4[4][4] = {{8, 8, 8, 8}, {8, 4, -4, -8}, {8, -8, -8, 8}, {4, -8, 8, -4}};
// Rows are frequencies and columns are sample positions. The factor 8 keeps fractions whole: 3
// stands for 3/8 and 10 for 5/4.
constexpr int kBasis8[8][8] = {{8, 8, 8, 8, 8, 8, 8, 8},     {12, 10, 6, 3, -3, -6, -10, -12},
                               {8, 4, -4, -8, -8, -4, 4, 8}, {10, -3, -12, -6, 6, 12, 3, -10},
                               {8, -8, -8, 8, 8, -8, -8, 8}, {6, -12, 3, 10, -10, -3, 12, -6},
                               {4, -8, 8, -4, -4, 8, -8, 4}, {3, -6, 10, -12, 12, -10, 6, -3}};

/// With multiples of 64 no shift loses a bit, so the transform is a matrix product.
template <typename Sample, int Size>
void check_transform(Trial& trial, typename ResidualKernels<Sample>::AddBlock add, const int (&basis)[Size][Size],
                     int non_zero) {
    const auto coefficients = trial.array<Coefficient<Sample>>(Size * Size, 0, 0);
    // Only the first non_zero coefficients are filled; with 1 the block has just its DC, the only
    // input for which the _dc kernels equal the full product.
    for (int k = 0; k < non_zero; ++k) coefficients[k] = static_cast<int16_t>(64 * trial.between(-3, 3));
    const auto dst = random_block<Sample>(trial, Size, Size);
    const auto expected = tabulate(Size, Size, [&](int x, int y) {
        int sum = 0;
        // Dividing by 64 cancels the two factors of 8 in the basis. A lone DC of 64 gives 1 * 8 *
        // 8 = 64, and (64 + 32) >> 6 adds 1 to each sample.
        for (int k = 0; k < Size * Size; ++k) sum += coefficients[k] / 64 * basis[k / Size][y] * basis[k % Size][x];
        return std::clamp(dst(x, y) + ((sum + 32) >> 6), 0, kWhite<Sample>);
    });
    add(dst, coefficients.data(), kDepth<Sample>);
    EXPECT_EQ(samples_of(dst, Size, Size), expected);
    EXPECT_EQ(std::ranges::count(coefficients, 0), Size * Size);
}

TYPED_TEST(H264Residual, TransformsEqualTheMatrixProduct) {
    expect_variants_agree([](Trial& trial) {
        const auto& residual = kernels<TypeParam>().residual;
        check_transform<TypeParam>(trial, residual.add4x4, kBasis4, 16);
        check_transform<TypeParam>(trial, residual.add4x4_dc, kBasis4, 1);
        check_transform<TypeParam>(trial, residual.add8x8, kBasis8, 64);
        check_transform<TypeParam>(trial, residual.add8x8_dc, kBasis8, 1);
    });
}

TYPED_TEST(H264Residual, VariantsAgreeEvenWhereCoefficientsOverflow) {
    using Coeff = Coefficient<TypeParam>;
    // There are no expected values here, just agreement between the variants. The lower bound is
    // -limit - 1, so the second pass covers the full range of the type, where sums overflow; 500
    // keeps to moderate values.
    for (const Coeff limit : {Coeff{500}, std::numeric_limits<Coeff>::max()}) {
        expect_variants_agree([&](Trial& trial) {
            const auto& residual = kernels<TypeParam>().residual;
            // Each call draws a fresh array of 256, enough for the largest kernel below, so that
            // no kernel sees coefficients another has cleared.
            const auto levels = [&] { return trial.array<Coeff>(256, -limit - 1, limit).data(); };
            for (const auto add : {residual.add4x4, residual.add4x4_dc, residual.add8x8, residual.add8x8_dc})
                add(random_block<TypeParam>(trial, 8, 8), levels(), kDepth<TypeParam>);
            residual.add8x8_pair(random_block<TypeParam>(trial, 16, 8), levels(), kDepth<TypeParam>);
            for (const auto dc : {residual.luma_dc, residual.chroma_dc[kChroma420], residual.chroma_dc[kChroma422]})
                dc(levels(), levels(), trial.between(1, 1 << 29));
        });
    }
}

// Compares a kernel for many blocks with add4x4 applied to each block in turn. The count selects
// the layout: 16 blocks are luma, 4 or 8 are chroma in rows of two.
template <typename Sample>
void check_macroblock(Trial& trial, typename ResidualKernels<Sample>::AddBlocks add, int count, bool with_dc) {
    const auto coded = static_cast<unsigned>(trial.between(0, (1 << count) - 1));
    const auto blocks = trial.array<Coefficient<Sample>>(16 * count, -900, 900);
    // Blocks whose bit is clear lose their coefficients, but with_dc keeps the first one. The
    // kernel must then still add that DC although the mask doesn't announce the block.
    for (int k = 0; k < count; ++k)
        if (!(coded >> k & 1)) std::ranges::fill(blocks.subspan(16 * k + with_dc, 16 - with_dc), 0);
    const auto dst = random_block<Sample>(trial, 16, 16), expected = random_block<Sample>(trial, 16, 16);
    for (int y = 0; y < 16; ++y) std::copy_n(dst.row(y), 16, expected.row(y));

    std::vector copy(blocks.begin(), blocks.end());
    // Running add4x4 on all blocks is a valid reference, since a block of zeros adds nothing.
    for (int k = 0; k < count; ++k) {
        const auto block = count == 16 ? expected.at(luma4x4_x(k), luma4x4_y(k)) : expected.at(k % 2 * 4, k / 2 * 4);
        kernels<Sample>().residual.add4x4(block, &copy[16 * k], kDepth<Sample>);
    }
    add(dst, blocks.data(), coded, kDepth<Sample>);
    // Chroma fills just the left 8 columns, but the whole 16x16 area is compared to catch writes
    // beyond it.
    EXPECT_EQ(samples_of(dst, 16, 16), samples_of(expected, 16, 16));
    EXPECT_EQ(std::ranges::count(blocks, 0), 16 * count);
}

TYPED_TEST(H264Residual, MacroblocksEqualTheirBlocksOneByOne) {
    expect_variants_agree([](Trial& trial) {
        const auto& residual = kernels<TypeParam>().residual;
        check_macroblock<TypeParam>(trial, residual.add_luma, 16, false);
        check_macroblock<TypeParam>(trial, residual.add_luma_with_dc, 16, true);
        check_macroblock<TypeParam>(trial, residual.add_chroma[kChroma420], 4, true);
        check_macroblock<TypeParam>(trial, residual.add_chroma[kChroma422], 8, true);
    });
}

TYPED_TEST(H264Residual, APairOf8x8BlocksEqualsEachInTurn) {
    expect_variants_agree([](Trial& trial) {
        const auto& residual = kernels<TypeParam>().residual;
        const auto blocks = trial.array<Coefficient<TypeParam>>(128, -900, 900);
        const auto dst = random_block<TypeParam>(trial, 16, 8), expected = random_block<TypeParam>(trial, 16, 8);
        for (int y = 0; y < 8; ++y) std::copy_n(dst.row(y), 16, expected.row(y));

        std::vector copy(blocks.begin(), blocks.end());
        // The pair lies side by side, with the coefficients of the right block 64 after those of
        // the left.
        residual.add8x8(expected, copy.data(), kDepth<TypeParam>);
        residual.add8x8(expected.at(8, 0), copy.data() + 64, kDepth<TypeParam>);
        residual.add8x8_pair(dst, blocks.data(), kDepth<TypeParam>);
        EXPECT_EQ(samples_of(dst, 16, 8), samples_of(expected, 16, 8));
        EXPECT_EQ(std::ranges::count(blocks, 0), 128);
    });
}

/// value * 2^shift, rounded half up as the standard's two cases do.
int shifted(int value, int shift) {
    // Multiplying avoids a left shift of a negative value. On the way down halves go up for either
    // sign: with shift -1, 5 becomes 3 and -5 becomes -2.
    return shift >= 0 ? value * (1 << shift) : (value + (1 << (-shift - 1))) >> -shift;
}

TYPED_TEST(H264Residual, ScalingMatchesTheTwoCasesOfTheStandard) {
    using Coeff = Coefficient<TypeParam>;
    for_each_variant([] {
        const auto& residual = kernels<TypeParam>().residual;
        // The trial starts anew inside the loop, so each variant gets the same weights and levels.
        Trial trial(1);
        for (int qp = 0; qp <= 51; ++qp) {
            const auto weights = trial.array<uint8_t>(64, 1, 20);
            // Levels and weights are small so that results fit 16 bits: the largest at QP 51 is 4
            // * 20 * 23 << 4 = 29440.
            const auto levels = trial.array<Coeff>(64, -4, 4);
            Coeff scaled[64];
            residual.dequantise4x4(scaled, levels.data(), make_scales4x4(weights.data(), qp));
            // The shift changes sign at QP 24 for 4x4 blocks and at QP 36 for 8x8 blocks; below
            // that the result is rounded, so the loop over QP covers both cases.
            for (int k = 0; k < 16; ++k)
                ASSERT_EQ(scaled[k],
                          shifted(levels[k] * weights[k] * norm_adjust4x4(qp % 6, k / 4, k % 4), qp / 6 - 4));
            residual.dequantise8x8(scaled, levels.data(), make_scales8x8(weights.data(), qp));
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ(scaled[k],
                          shifted(levels[k] * weights[k] * norm_adjust8x8(qp % 6, k / 8, k % 8), qp / 6 - 6));
        }
    });
}

TYPED_TEST(H264Residual, DcTransformsSpreadALevelOverTheBlocks) {
    const auto& residual = kernels<TypeParam>().residual;
    const std::vector<uint8_t> weights(16, 17);
    // Feeds one level of 3 through a DC kernel and gathers the first coefficient of each block, 16
    // apart, which is where the kernel puts its results.
    const auto transform = [&](auto kernel, int count, int position, int qp) {
        Coefficient<TypeParam> levels[16] = {}, blocks[256] = {};
        levels[position] = 3;
        kernel(blocks, levels, make_scales4x4(weights.data(), qp)[0]);
        return tabulate(count, 1, [&](int k, int) { return blocks[16 * k]; });
    };
    for (int qp = 0; qp <= 51; ++qp) {
        const int product = 3 * 17 * norm_adjust4x4(qp % 6, 0, 0);
        // The negative value is rounded by itself because halves go up: at QP 24 the product is
        // 510, which gives 128, while -510 gives -127.
        const int p = shifted(product, qp / 6 - 6), n = shifted(-product, qp / 6 - 6);
        // The level sits in row 2, column 1, so its signs are + - - + downwards and + + - -
        // across. The results come in block index order, not in raster order, which is why they
        // change in pairs.
        EXPECT_EQ(transform(residual.luma_dc, 16, 4 * 2 + 1, qp),
                  (std::vector{p, p, n, n, n, n, p, p, n, n, p, p, p, p, n, n}));
        EXPECT_EQ(transform(residual.chroma_dc[kChroma422], 8, 2 * 3 + 1, qp), (std::vector{p, n, n, p, p, n, n, p}));
        // For 4:2:0 the shift drops the remainder without rounding: at QP 0, 510 >> 5 is 15 and
        // -510 >> 5 is -16.
        const int up = product << qp / 6 >> 5, down = -(product << qp / 6) >> 5;
        EXPECT_EQ(transform(residual.chroma_dc[kChroma420], 4, 1, qp), (std::vector{up, down, up, down}));
    }
}

TYPED_TEST(H264Residual, LosslessResidualsAccumulateAcrossTheWholeArea) {
    struct Area {
        BypassArea area;
        // The index of the level for sample (1, 2). It is 2 * 4 + 1 = 9 where levels are stored in
        // 4x4 blocks, even in a larger area, and 2 * 8 + 1 = 17 in an 8x8 block.
        int width, height, level_at_1_2;
    };
    for (const Area& test : {Area{kBypass4x4, 4, 4, 9}, Area{kBypass8x8, 8, 8, 17}, Area{kBypass16x16, 16, 16, 9},
                             Area{kBypassChroma420, 8, 8, 9}, Area{kBypassChroma422, 8, 16, 9}}) {
        for (const auto direction : {Accumulation::kNone, Accumulation::kVertical, Accumulation::kHorizontal}) {
            Trial trial(1);
            const auto dst = random_block<TypeParam>(trial, test.width, test.height, 100, 100);
            Coefficient<TypeParam> levels[256] = {};
            levels[test.level_at_1_2] = -7;
            // The last level belongs to the bottom right sample in each of these layouts, and is
            // large enough to force a clip to white.
            levels[test.width * test.height - 1] = 30000;
            kernels<TypeParam>().residual.add_bypass[test.area](dst, levels, direction, kDepth<TypeParam>);
            EXPECT_EQ(samples_of(dst, test.width, test.height), tabulate(test.width, test.height, [&](int x, int y) {
                          if (x == test.width - 1 && y == test.height - 1) return kWhite<TypeParam>;
                          // An accumulated level carries on to the far edge of the area, past the
                          // borders of its 4x4 blocks: horizontally through the rest of row 2,
                          // vertically through the rest of column 1.
                          const bool in_x = direction == Accumulation::kHorizontal ? x >= 1 : x == 1;
                          const bool in_y = direction == Accumulation::kVertical ? y >= 2 : y == 2;
                          return in_x && in_y ? 93 : 100;
                      }));
            EXPECT_EQ(std::ranges::count(levels, 0), 256);
        }
    }
}

}  // namespace
}  // namespace kvx::h264::dsp
