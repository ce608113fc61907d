/*
 * Tests the row filters, the 3x3 derivative filter and the bilinear window sampler on small inputs
 * whose results can be worked out by hand or by a direct formula. The filter tests concentrate on
 * what replaces samples beyond an edge and on how sums are scaled, rounded and narrowed. The
 * sampler tests compare window cells with exact interpolation. For the form that reuses partial
 * sums between rows, they also state where results must match bit for bit and where they may only
 * come close.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "primitives/vision/derivative_filter.h"
#include "primitives/vision/window_sampler.h"
#include "support/signals.h"

namespace kvx::vision {
namespace {

using enum BorderType;
using Row = std::vector<int16_t>;

// The first smoothed value shows the rules apart, with weights 1, 4, 6, 4, 1 on 10, 20, 30. The
// two samples before the row are 7, 7 for kConstant, 10, 10 for kReplicate, 20, 30 for kWrap, 30,
// 20 for kMirror and 20, 10 for kMirrorRepeat. The last gives 20 + 40 + 60 + 80 + 30 = 230. The 7
// matters to kConstant alone.
TEST(RowFilter, ExtendsARowByEachBorderRule) {
    constexpr uint8_t kSamples[] = {10, 20, 30};
    const std::tuple<BorderType, Row, Row, int> cases[] = {
        {kConstant, {205, 294, 305}, {13, 20, -13}, 130},    {kReplicate, {220, 320, 420}, {10, 20, 10}, 160},
        {kWrap, {310, 320, 330}, {-10, 20, -10}, 160},       {kMirror, {280, 320, 360}, {0, 20, 0}, 160},
        {kMirrorRepeat, {230, 320, 410}, {10, 20, 10}, 160},
    };
    for (const auto& [type, smoothed, differences, lone_sample] : cases) {
        Row result(3);
        filter_row(kSamples, result, kBinomial5, {type, 7});
        EXPECT_EQ(result, smoothed);
        filter_row(kSamples, result, kDifference3, {type, 7});
        EXPECT_EQ(result, differences);
        // The output's length sets the row's length, so this is a row of the one sample 10. All
        // rules but kConstant can only repeat it, 16 * 10 = 160; kConstant gives 60 + 10 * 7 =
        // 130.
        filter_row(kSamples, std::span(result).first(1), kBinomial5, {type, 7});
        EXPECT_EQ(result[0], lone_sample);
    }
}

TEST(RowFilter, ScalesSumsByEachRule) {
    const auto convolved = [](const Row& src, const auto& taps, auto scaling, int channels = 1) {
        // convolve_row makes up no border, so the result is shorter by the taps that overhang,
        // counted once per channel.
        Row result(src.size() - (taps.size() - 1) * channels);
        convolve_row(src.data(), result, taps, scaling, channels);
        return result;
    };
    const Row large(3, 20000);
    // The sum of 60000 doesn't fit an int16_t. Scaled saturates it to 32767; Wrapped and ScaledQ14
    // keep the low 16 bits, 60000 - 65536 = -5536.
    EXPECT_EQ(convolved(large, kBox3, Scaled<>{}), Row{32767});
    EXPECT_EQ(convolved(large, kBox3, Wrapped{}), Row{-5536});
    EXPECT_EQ(convolved(large, kBox3, ScaledQ14{16384}), Row{-5536});
    // 8192 is a half in Q14. Here halves go down, 1.5 to 1 and -1.5 to -2, while Scaled below
    // takes them to the even neighbour, 2.5 to 2 and 3.5 to 4.
    EXPECT_EQ(convolved({3, -3, -1}, Row{1}, ScaledQ14{8192}), (Row{1, -2, -1}));
    EXPECT_EQ(convolved({5, 7, -5}, Row{1}, Scaled<>{0.5f}), (Row{2, 4, -2}));
    EXPECT_EQ(convolved({1, 0, 2, 0, 4}, std::array{0.5f, 0.0f, 0.5f}, Scaled<>{}), (Row{2, 0, 3}));
    // With three channels a tap's neighbour is three places on: 1 + 10 * 2 = 21 and 5 + 10 * 6 =
    // 65.
    EXPECT_EQ(convolved({1, 0, 5, 2, 0, 6}, Row{1, 10}, Wrapped{}, 3), (Row{21, 0, 65}));

    Row smoothed(2);
    // The default border repeats the edge: 16 + 64 + 96 + 128 + 32 = 336, and a shift by 4 gives
    // 21. The temporary row lives until the end of the statement, long enough for the call.
    filter_row(Row{16, 32}.data(), smoothed, kBinomial5, {}, Wrapped{4});
    EXPECT_EQ(smoothed, (Row{21, 27}));
    // 50 / 16 = 3.1 and 110 / 16 = 6.9 go to the nearest, 3 and 7.
    filter_row(Row{0, 10}.data(), smoothed, kBinomial5, {}, Scaled<double>{1.0 / 16});
    EXPECT_EQ(smoothed, (Row{3, 7}));
}

TEST(DerivativeFilter, DifferentiatesAPolynomial) {
    // The largest value is 144, at (4, 4), so nothing wraps in a byte. Differences around a point
    // are exact for a quadratic, so the results are the derivatives times the kernel's gain: 32
    // for the Scharr kernels, 8 for first and 4 for second Sobel derivatives.
    uint8_t image[25];
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) image[5 * y + x] = static_cast<uint8_t>(x * x + 3 * x * y + 5 * y * y);
    // At (2, 2): d/dx = 10, d/dy = 26, d2/dx2 = 2, d2/dy2 = 10, d2/dxdy = 3.
    const std::pair<DerivativeKernel, int> cases[] = {{kScharrDx, 320},       {kScharrDy, 832},       {kSobelDx, 80},
                                                      {kSobelDy, 208},        {kSobelDxx, 8},         {kSobelDyy, 40},
                                                      {kSobelNegatedDx, -80}, {kSobelNegatedDxy, -12}};
    for (const auto& [kernel, expected] : cases) {
        Row result(25);
        ASSERT_EQ(filter3x3_u8_s16({image, 5, 5, 5}, {result.data(), 5, 5, 5}, kernel), PrimitiveStatus::kOk);
        // Index 12 is (2, 2), whose neighbours all lie in the image, so the border rule has no
        // say.
        EXPECT_EQ(result[12], expected);
    }
}

TEST(DerivativeFilter, MakesUpOnlyTheRowsThatAreNotInMemory) {
    // The image is the middle three, 10, 30 and 70. The 1 above and the 200 below count only where
    // RowsInMemory says so: kMirror with `below` gives (200 - 30) * 16 in the last row. The image
    // is one column wide, so under kConstant the side columns are 5 as well, and the first row
    // gives 10 * 30 + 6 * 5 - 16 * 5. The case of height 1 gives 0, as its row below matches its
    // row above.
    constexpr uint8_t kColumn[] = {1, 10, 30, 70, 200};
    const std::tuple<BorderType, RowsInMemory, Row> cases[] = {
        {kConstant, {}, {300 + 30 - 80, 600, 80 - 330}},
        {kReplicate, {}, {20 * 16, 60 * 16, 40 * 16}},
        {kWrap, {}, {-40 * 16, 60 * 16, -20 * 16}},
        {kMirror, {.below = true}, {0, 60 * 16, 170 * 16}},
        {kMirrorRepeat, {.above = true}, {29 * 16, 60 * 16, 40 * 16}},
        {kMirror, {.above = true}, {0}},
    };
    for (const auto& [type, in_memory, expected] : cases) {
        Row result(expected.size());
        const int height = static_cast<int>(result.size());
        ASSERT_EQ(filter3x3_u8_s16({kColumn + 1, 1, 1, height}, {result.data(), 1, 1, height}, kScharrDy, {type, 5},
                                   in_memory),
                  PrimitiveStatus::kOk);
        EXPECT_EQ(result, expected);
    }
}

// Samples a 4x3 window around several centres, once with edges repeated and once clipped, and
// compares the cells with interpolation in doubles. `gain` is the factor by which the weights
// scale a sample.
template <typename Weights, typename Sample, typename Cell>
void expect_bilinear_samples(double gain, double tolerance) {
    const auto bytes = support::random_bytes(6 * 5);
    const std::vector<Sample> samples(bytes.begin(), bytes.end());
    const Plane<const Sample> image{samples.data(), 6, 6, 5};
    const auto exact = [&](double x, double y) {
        x = std::clamp(x, 0.0, 5.0), y = std::clamp(y, 0.0, 4.0);
        // Stopping at 4 and 3 keeps the right and lower neighbours inside the 6x5 image. At x = 5
        // the weight is then wholly on the last column.
        const int left = std::min<int>(x, 4), top = std::min<int>(y, 3);
        const auto along = [&](int row) { return std::lerp(image.at(left, row), image.at(left + 1, row), x - left); };
        return gain * std::lerp(along(top), along(top + 1), y - top);
    };
    // These centres put the window wholly inside, over the upper left edges, over the lower right
    // edges, and far outside. 1e30 doesn't fit an int, so a position must be limited before it is
    // converted.
    for (const PointF centre : {PointF{2.3f, 2}, {0.25f, -0.6f}, {5.5f, 3.9f}, {-40.2f, 1.5f}, {2.7f, 1e30f}}) {
        // `clipped` starts at zero, so a cell that kClip skips can be recognised by its 0.
        Cell whole[12], clipped[12] = {};
        sample_window<Weights>(image, Plane<Cell>{whole, 4, 4, 3}, centre, WindowEdges::kReplicate);
        const CellRect inside =
            sample_window<Weights>(image, Plane<Cell>{clipped, 4, 4, 3}, centre, WindowEdges::kClip);
        for (int i = 0; i < 12; ++i) {
            // The centre lies midway between the outer cells, 1.5 columns and 1 row from the
            // first.
            const double x = centre.x - 1.5 + i % 4, y = centre.y - 1.0 + i / 4;
            // The upper bounds are exclusive because a cell needs a neighbour to its right and one
            // below.
            const bool is_inside = x >= 0 && x < 5 && y >= 0 && y < 4;
            EXPECT_NEAR(whole[i], exact(x, y), tolerance);
            EXPECT_EQ(clipped[i], is_inside ? whole[i] : 0);
            EXPECT_EQ(inside.columns.contains(i % 4) && inside.rows.contains(i / 4), is_inside);
        }
    }
}

TEST(WindowSampler, InterpolatesInsideAndRepeatsOrSkipsOutside) {
    expect_bilinear_samples<Q14Weights<7>, uint8_t, int16_t>(128, 7);
    expect_bilinear_samples<Q14Weights<>, uint8_t, uint8_t>(1, 0.55);
    expect_bilinear_samples<Q15Weights, int16_t, int16_t>(1, 0.52);
    expect_bilinear_samples<FloatWeights, uint16_t, uint16_t>(1, 0.501);
    expect_bilinear_samples<FloatWeights, uint8_t, float>(1, 0.001);
    expect_bilinear_samples<FloatWeights, uint16_t, float>(1, 0.001);
    expect_bilinear_samples<FloatWeights, float, float>(1, 0.001);
    // On a whole position 255 comes out 6 below 255 * 128 = 32640, which the tolerance of 7 above
    // admits. Four equal samples reach the full value.
    EXPECT_EQ(Q14Weights<7>(0, 0).between(255, 0, 0, 0), 32634);
    EXPECT_EQ(Q14Weights<7>(0.3f, 0.8f).between(255, 255, 255, 255), 255 * 128);
}

template <typename Sample>
std::vector<float> ratio_window(const std::vector<Sample>& samples, int rows, const RatioWeights& weights,
                                RowPairs pairs) {
    // Six samples across make five cells, and a cell also reads the row below, so `samples` must
    // hold rows + 1 rows.
    std::vector<float> cells(5 * rows);
    sample_window_rows_with_ratio(Plane<const Sample>{samples.data(), 6, 6, rows + 1},
                                  Plane<float>{cells.data(), 5, 5, rows}, weights, pairs);
    return cells;
}

/// Each cell's full sum, (upper left + upper right) + (lower left + lower right).
template <typename Sample>
float direct_cell(const std::vector<Sample>& samples, const RatioWeights& w, int k, int r) {
    const auto at = [&](int x, int y) { return static_cast<float>(samples[6 * y + x]); };
    // The brackets matter: float addition depends on its order, and some callers compare for
    // equality.
    return (at(k, r) * w.top_left + at(k + 1, r) * w.top_right) +
           (at(k, r + 1) * w.bottom_left + at(k + 1, r + 1) * w.bottom_right);
}

RatioWeights ratio_weights(float fx, float fy) {
    // The ratio turns lower weights into upper ones, fy * (1 - fy) / fy = 1 - fy, so a row's lower
    // partial sum can serve as the next row's upper one. fy must not be 0. At 0.2 the ratio is
    // about 4.
    return {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy, (1 - fy) / fy};
}

TEST(WindowSampler, RowsWithARatioAreFullSumsWhereTheyStandAloneAndCloseToThemInPairs) {
    const auto bytes = support::random_bytes(6 * 6);
    const std::vector<uint8_t> u8(bytes.begin(), bytes.end());
    std::vector<uint16_t> u16(bytes.size());
    // 257 spreads the bytes over the whole 16-bit range, 255 * 257 = 65535.
    std::ranges::transform(bytes, u16.begin(), [](uint8_t byte) { return static_cast<uint16_t>(byte * 257); });
    const std::vector<float> f32(bytes.begin(), bytes.end());

    // At fy = 0.5 the ratio is 1 and a pair's second row is its full sum, bit for bit.
    const RatioWeights half = ratio_weights(0.3f, 0.5f);
    const std::vector<float> halves = ratio_window(u16, 4, half, RowPairs::kAlways);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(halves[i], direct_cell(u16, half, i % 5, i / 5)) << i;

    const RatioWeights weights = ratio_weights(0.3f, 0.2f);
    for (const int rows : {1, 2, 3, 4, 5}) {
        const std::vector<float> paired = ratio_window(u8, rows, weights, RowPairs::kAlways);
        // kFromFourRows pairs rows only in calls of four or more, so shorter calls must give the
        // full sums throughout.
        const std::vector<float> kept = ratio_window(u8, rows, weights, RowPairs::kFromFourRows);
        if (rows >= 4) {
            EXPECT_EQ(kept, paired) << rows;
        }
        for (int i = 0; i < 5 * rows; ++i) {
            const int r = i / 5;
            const float direct = direct_cell(u8, weights, i % 5, r);
            // Rows alone: the last of an odd count, and every row of a call of two or three that keeps its rows.
            const bool alone = r == rows - 1 && rows % 2 == 1;
            if (alone) {
                EXPECT_EQ(paired[i], direct) << rows << " rows, cell " << i;
            }
            if (alone || rows < 4) {
                EXPECT_EQ(kept[i], direct) << rows << " rows, cell " << i;
            }
            // A reused sum rounds differently from a full one, so paired rows need only agree to a
            // thousandth, or to 0.001 for small values.
            EXPECT_NEAR(paired[i], direct, 1e-3f * std::max(direct, 1.0f)) << rows << " rows, cell " << i;
        }
    }
    // Bytes are exact as floats, so the sample type must not change a single bit.
    const std::vector<float> from_floats = ratio_window(f32, 3, weights, RowPairs::kAlways);
    EXPECT_EQ(from_floats, ratio_window(u8, 3, weights, RowPairs::kAlways));
    // The second row of a pair: the first's lower partial sum times the ratio, then its own lower partial sum.
    const auto lower = [&](int k, int r) {
        return static_cast<float>(u16[6 * r + k]) * weights.bottom_left +
               static_cast<float>(u16[6 * r + k + 1]) * weights.bottom_right;
    };
    const std::vector<float> pair = ratio_window(u16, 2, weights, RowPairs::kAlways);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(pair[5 + k], lower(k, 1) * weights.ratio + lower(k, 2)) << k;
}

}  // namespace
}  // namespace kvx::vision
