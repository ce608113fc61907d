/*
 * Checks plane copies and conversions, point operations, the zigzag order, deinterlacing and alpha
 * compositing against written-out tables or a plain integer model of each sample. The small cases
 * view flat vectors through two_rows, so that comparing the whole vector also shows whether the
 * sample after each row was left alone. The larger ones draw planes from support::Trial and
 * recompute the expected samples one at a time. Several tests feed the result of one call into the
 * next, so their statements can't be reordered freely.
 */
#include "primitives/image/planes.h"

#include <gtest/gtest.h>

#include <numeric>

#include "primitives/image/composite.h"
#include "primitives/image/deinterlace.h"
#include "primitives/image/point_operations.h"
#include "primitives/image/zigzag.h"
#include "support/variants.h"

namespace kvx {
namespace {

using enum PrimitiveStatus;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<int16_t>;

/// Two rows, each followed by one sample that belongs to neither.
template <typename T>
Plane<T> two_rows(std::vector<T>& samples) {
    // Half the vector is the stride and one less is the width: 6 samples make rows of 2, and 14
    // make rows of 6, which is two pixels of three channels. The plane points into the vector,
    // which must outlive it and keep its size.
    const int stride = static_cast<int>(samples.size() / 2);
    return {samples.data(), stride, stride - 1, 2};
}

TEST(Planes, CopyFillAndInterleaveLeaveTheGapsAlone) {
    Bytes a = {1, 2, 0, 3, 4, 0}, b(6, 9), c(6, 9), packed(14, 9);
    // The flipped source is read from its last row up, so 3, 4 comes first. The 9s mark the gaps
    // of the destination and must survive.
    EXPECT_EQ(copy_plane_u8(two_rows(a).flipped(), two_rows(b)), kOk);
    EXPECT_EQ(b, (Bytes{3, 4, 9, 1, 2, 9}));
    EXPECT_EQ(set_plane_u8(7, two_rows(c)), kOk);
    EXPECT_EQ(c, (Bytes{7, 7, 9, 7, 7, 9}));
    EXPECT_EQ(interleave_planes_u8c3({two_rows(a), two_rows(b), two_rows(c)}, two_rows(packed)), kOk);
    EXPECT_EQ(packed, (Bytes{1, 3, 7, 2, 4, 7, 9, 3, 1, 7, 4, 2, 7, 9}));
    EXPECT_EQ(set_plane_u8c3({1, 2, 3}, two_rows(packed)), kOk);
    EXPECT_EQ(packed, (Bytes{1, 2, 3, 1, 2, 3, 9, 1, 2, 3, 1, 2, 3, 9}));

    // Three refusals: rows of 2 samples against rows of 6, a width of 6 that four channels don't
    // divide, and a missing fourth plane. The last reports the null pointer although the width
    // doesn't fit four channels either.
    EXPECT_EQ(copy_plane_u8(two_rows(a), two_rows(packed)), kBadSize);
    EXPECT_EQ(set_plane_u8c4({}, two_rows(packed)), kBadSize);
    EXPECT_EQ(interleave_planes_u8c4({two_rows(a), two_rows(b), two_rows(c), {}}, two_rows(packed)), kNullPointer);
}

TEST(Planes, NarrowingSaturates) {
    Words words = {-1, 255, 0, 256, -32768, 0};
    std::vector<uint16_t> unsigned_words = {254, 256, 0, 65535, 0, 0};
    Bytes bytes(6, 9);
    // Negative words become 0 and words above 255 become 255. In the unsigned case below, 65535
    // must become 255 and not be taken for -1.
    convert_s16_to_u8_sat(two_rows(words), two_rows(bytes));
    EXPECT_EQ(bytes, (Bytes{0, 255, 9, 255, 0, 9}));
    convert_u16_to_u8_sat(two_rows(unsigned_words), two_rows(bytes));
    convert_u8_to_s16(two_rows(bytes), two_rows(words));
    EXPECT_EQ(words, (Words{254, 255, 0, 255, 0, 0}));
    // A bottom-up source, which copy_plane_u8 accepts, is refused here because of its step.
    EXPECT_EQ(convert_u8_to_s16(two_rows(bytes).flipped(), two_rows(words)), kBadStep);
}

TEST(Planes, AllocationPadsRowsAndRefusesOverflow) {
    // Widths of 32 and 33 give steps of 32 and 64. 65536 rows of samples by 65537 is 2^32 + 65536
    // bytes, which would wrap to 65536 in 32 bits; the step is still reported, but no memory.
    // INT32_MAX can't be padded within an int, so even the step is 0.
    const struct {
        int width, height, step;
        bool allocated;
    } cases[] = {
        {32, 1, 32, true}, {33, 2, 64, true}, {5, 0, 0, false}, {65536, 65537, 65536, false}, {INT32_MAX, 1, 0, false}};
    for (const auto& expected : cases) {
        // Starts at a value that no case expects, so a call that fails without setting the step is
        // noticed.
        int step = -1;
        EXPECT_EQ(alloc_plane_u8(expected.width, expected.height, step) != nullptr, expected.allocated);
        EXPECT_EQ(step, expected.step);
    }
}

TEST(PointOperations, ScaleMaskLimitAndMeasure) {
    Words words = {5, -3, 9, 32767, -32768, 9};
    // Subtracts 2 and halves, with ties going to the even neighbour: 3 / 2 gives 2, -5 / 2 gives
    // -2 and 32765 / 2 gives 16382. For -32768 the difference of -32770 must not saturate before
    // it is halved to -16385.
    sub_const_scale_s16_inplace(2, two_rows(words), 1);
    EXPECT_EQ(words, (Words{2, -2, 9, 16382, -16385, 9}));
    // 16382 + 20000 exceeds the range and stops at 32767.
    add_const_scale_s16_inplace(20000, two_rows(words), 0);
    EXPECT_EQ(words, (Words{20002, 19998, 9, 32767, 3615, 9}));
    int16_t min = 0, max = 0;
    min_max_plane_s16(two_rows(words), &min, &max);
    // The minimum is 3615 and not 9, so the gaps weren't measured. The plus signs turn the int16_t
    // values into ints to match the expected pair.
    EXPECT_EQ(std::pair(+min, +max), std::pair(3615, 32767));

    std::vector<uint16_t> samples = {0x0234, 0x9000, 0xFFFF, 0, 0x1000, 0xFFFF};
    // Values above 4095 become 4095, so 0x9000 and 0x1000 both turn into 0x0FFF, and the mask then
    // makes that 0xFF0. The 0xFFFF gaps stay out of both steps.
    threshold_plane_u16_inplace(two_rows(samples), 4095, Comparison::kGreater);
    and_const_u16_inplace(0xFF0, two_rows(samples));
    EXPECT_EQ(samples, (std::vector<uint16_t>{0x230, 0xFF0, 0xFFFF, 0, 0xFF0, 0xFFFF}));
    // The plane is empty as well, so this also fixes that the mode is checked before the pointer.
    EXPECT_EQ(threshold_plane_u16_inplace({}, 0, Comparison{1}), kUnsupportedMode);
}

TEST(Zigzag, GivesEachPositionItsScanIndex) {
    Words scanned(64), natural(64);
    // Each scanned value is its own index, so the reordered block shows directly which scan index
    // lands at each position: the third place of the first row is the sixth in the scan.
    std::iota(scanned.begin(), scanned.end(), 0);
    zigzag_to_natural_8x8(scanned.data(), natural.data());
    EXPECT_EQ(Words(natural.begin(), natural.begin() + 8), (Words{0, 1, 5, 6, 14, 15, 27, 28}));
    EXPECT_EQ(Words(natural.begin() + 56, natural.end()), (Words{35, 36, 48, 49, 57, 58, 62, 63}));
}

TEST(Deinterlace, MedianTakesTheMiddleSample) {
    support::Trial trial(1);
    // 37 samples are no multiple of 8, 16 or 32, so a row can't be handled by whole vectors of
    // those sizes alone.
    const auto a = trial.plane<uint8_t>(37, 2), b = trial.plane<uint8_t>(37, 2), c = trial.plane<uint8_t>(37, 2);
    const auto dst = trial.plane<uint8_t>(37, 2);
    ASSERT_EQ(median3_planes_u8({a, b, c}, dst), kOk);
    for (int x = 0; x < 37; ++x) {
        std::array three = {a.at(x, 1), b.at(x, 1), c.at(x, 1)};
        std::sort(three.begin(), three.end());
        EXPECT_EQ(dst.at(x, 1), three[1]);
    }
}

// Away from the edges the taps are 1, -4, 7, 8, 7, -4, 1 around the odd row. A tap that falls
// outside moves to the nearest row of the same parity: for row 7, row 6 collects 7 + 7 + 1 = 15
// and row 7 keeps 8 - 4 = 4. The taps for a row always add up to 16, hence the shift by 4 after
// adding 8.
TEST(Deinterlace, FilterFoldsItsTapsAtTheEdges) {
    // Of the rows 1, 3, 5 and 7.
    constexpr int kTaps[4][8] = {
        {8, 4, 7, -4, 1, 0, 0, 0}, {1, -4, 7, 8, 7, -4, 1, 0}, {0, 0, 1, -4, 7, 8, 8, -4}, {0, 0, 0, 0, 1, -4, 15, 4}};
    // At 0 no sample is limited and at 40000 every one is. 1020 is 4 * 255, the largest odd-row
    // sum that rows 1 and 7 can have, where the comparison being strict matters.
    for (int threshold : {0, 300, 1020, 40000}) {
        support::Trial trial(threshold == 1020 ? 4 : 1);
        const auto src = trial.plane<uint8_t>(37, 8), dst = trial.plane<uint8_t>(37, 8);
        ASSERT_EQ(deinterlace_filter_u8(src, dst, threshold), kOk);
        for (int y = 1; y < 8; y += 2) {
            for (int x = 0; x < 37; ++x) {
                int by_field[2] = {};
                for (int row = 0; row < 8; ++row) by_field[row % 2] += kTaps[y / 2][row] * src.at(x, row);
                int expected = std::clamp((by_field[0] + by_field[1] + 8) >> 4, 0, 255);
                // Row 7 has no row below it, so row 6 stands on both sides, and a limited sample
                // there simply becomes a copy of row 6.
                const auto [low, high] = std::minmax(src.at(x, y - 1), src.at(x, std::min(y + 1, 6)));
                if (std::abs(by_field[1]) < threshold) expected = std::clamp<int>(expected, low, high);
                ASSERT_EQ(dst.at(x, y), expected) << x << ", " << y << " threshold " << threshold;
                ASSERT_EQ(dst.at(x, y - 1), src.at(x, y - 1));
            }
        }
        EXPECT_EQ(deinterlace_filter_u8(src, dst.window(0, 0, 37, 6), 0), kBadSize);
    }
}

/// Porter and Duff's fractions of A and B that an operator keeps.
int composited(int code, int a, int alpha_a, int b, int alpha_b) {
    // Codes 0 to 5 take plain colours and multiply them by their alpha first; codes 6 to 11 use
    // the same fractions on colours already multiplied. For code 0 with 200 at alpha 128 over 100
    // at alpha 255, a becomes 100, b keeps 100 * 127 / 255 = 49, and the result is 149. Each
    // division rounds down by itself, so merging them would change results.
    const int keep_a[] = {255, alpha_b, 255 - alpha_b, alpha_b, 255 - alpha_b, 255};
    const int keep_b[] = {255 - alpha_a, 0, 0, 255 - alpha_a, 255 - alpha_a, 255};
    if (code < 6) a = a * alpha_a / 255, b = b * alpha_b / 255;
    return std::min(255, a * keep_a[code % 6] / 255 + b * keep_b[code % 6] / 255);
}

TEST(Composite, EveryOperationFollowsPorterAndDuff) {
    constexpr int kPixels = 53, kBytes = 4 * kPixels;
    for (int code = 0; code < 12; ++code) {
        SCOPED_TRACE(code);
        const CompositeOperation operation{code};
        support::Trial trial(code + 1);
        const auto a = trial.plane<uint8_t>(kBytes, 2), b = trial.plane<uint8_t>(kBytes, 2);
        const auto dst = trial.plane<uint8_t>(kBytes, 2);
        const uint8_t *row_a = a.row(1), *row_b = b.row(1);
        // dst starts as a copy of b and is then both second operand and destination, which makes
        // this the in-place case.
        copy_plane_u8(b, dst);
        ASSERT_EQ(alpha_composite_u8c4(a, dst, dst, operation), kOk);

        Bytes constant(kBytes), constant_pixels(kBytes, 9), planar(kBytes), alphas(kBytes);
        composite_const_row_u8(operation, row_a, 100, row_b, 200, constant.data(), kBytes);
        composite_const_row_u8c4(operation, row_a, 100, row_b, 200, constant_pixels.data(), kPixels);
        composite_planes_row_u8(operation, row_a, a.data, row_b, b.data, planar.data(), kBytes);
        composite_alpha_row_u8(operation, row_a, row_b, alphas.data(), kBytes);
        for (int i = 0; i < kBytes; ++i) {
            // Alpha goes through the same fractions as an already multiplied colour, hence code +
            // 6. Where code % 6 is 3 the result is b's alpha itself, since the two rounded-down
            // parts can fall short: 100 and 100 give 39 + 60 = 99.
            const int alpha = code % 6 == 3 ? row_b[i] : composited(code + 6, row_a[i], row_a[i], row_b[i], row_b[i]);
            ASSERT_EQ(dst.at(i, 1),
                      i % 4 == 3 ? alpha : composited(code, row_a[i], row_a[i | 3], row_b[i], row_b[i | 3]));
            ASSERT_EQ(constant[i], composited(code, row_a[i], 100, row_b[i], 200));
            // The form for pixels leaves each fourth byte alone, so it keeps the 9 it started
            // with.
            ASSERT_EQ(constant_pixels[i], i % 4 == 3 ? 9 : constant[i]);
            ASSERT_EQ(planar[i], composited(code, row_a[i], a.data[i], row_b[i], b.data[i]));
            ASSERT_EQ(alphas[i], alpha);
        }
        EXPECT_EQ(alpha_composite_u8c4(a, b, dst, CompositeOperation{12}), kBadCompositeOperation);
    }
}

TEST(Composite, PremultiplicationRoundsDown) {
    Bytes all(256), products(256);
    std::iota(all.begin(), all.end(), 0);
    for (int alpha = 0; alpha < 256; ++alpha) {
        multiply_const_row_u8(all.data(), products.data(), alpha, 256);
        for (int x = 0; x < 256; ++x) ASSERT_EQ(products[x], x * alpha / 255);
    }
    Bytes pixel = {255, 200, 1, 128};
    // 200 * 128 / 255 is 100.39 and becomes 100. The constant alpha of 51 then gives 25, 20, 0 and
    // is stored as the new alpha. The last call squares a single byte, 25 * 25 / 255 = 2, and
    // leaves the 20 as it is.
    premultiply_row_u8c4(pixel.data(), pixel.data(), 1);
    EXPECT_EQ(pixel, (Bytes{128, 100, 0, 128}));
    premultiply_const_row_u8c4(pixel.data(), pixel.data(), 51, 1);
    multiply_rows_u8(pixel.data(), pixel.data(), pixel.data(), 1);
    EXPECT_EQ(pixel, (Bytes{2, 20, 0, 51}));
}

}  // namespace
}  // namespace kvx
