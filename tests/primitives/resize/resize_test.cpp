/*
 * Holds the resizers to the sums in reference.h, the optimized variants to one another, and the
 * results to an outside scaler. The broad tests run through for_each_case, which combines filter,
 * layout and factors, and pass a formula for one sample to expect_block, which also checks that
 * everything outside the result still has its fill value. Other tests pin what the broad ones
 * can't show: when shortcuts are chosen, which status wins when several apply, how ties and
 * overflow come out, and that a resizer used again keeps nothing of the picture before.
 */
#include <gtest/gtest.h>

#include <random>

#include "primitives/resize/plane_resize.h"
#include "primitives/resize/repeating_groups.h"
#include "primitives/resize/resampler.h"
#include "primitives/resize/row_arithmetic.h"
#include "primitives/resize/shift_resize.h"
#include "primitives/resize/whole_taps.h"
#include "reference.h"
#include "support/judge.h"
#include "support/variants.h"

namespace kvx {
namespace {

using enum Interpolation;
using enum PrimitiveStatus;

constexpr Interpolation kAllKinds[] = {kNearest,         kLinear,      kCubic, kCubicBSpline,
                                       kCubicCatmullRom, kCubicB05C03, kSuper, kLanczos};
// {3, 4} is three channels in steps of four samples, so each fourth sample has to stay untouched.
constexpr PixelLayout kLayouts[] = {{1}, {2}, {3}, {3, 4}, {4}};
// Horizontal and vertical factors differ in most pairs, so that swapped axes would show. 0.5 and
// 0.25 divide evenly, 0.71 and 0.37 don't, 1 keeps the size and the last pair enlarges.
constexpr std::pair<double, double> kFactors[] = {{0.5, 0.25}, {0.71, 0.37}, {0.13, 0.9}, {0.6, 1}, {1, 1}, {1.7, 2.3}};
constexpr int kUntouched = 77;

/// Has no slack, so that the address sanitizer sees every stray access.
template <typename T>
struct Picture {
    Picture(int width, int height, T value = kUntouched) : width(width), samples(width * height, value) {}
    Picture(int width, std::vector<T> values) : width(width), samples(std::move(values)) {}
    // Takes the height from the number of samples, so they must fill whole rows. The plane points
    // into samples and is valid only while this picture lives unchanged.
    Plane<T> plane() { return {samples.data(), width, width, static_cast<int>(samples.size()) / width}; }

    int width;
    std::vector<T> samples;
};

template <typename T>
Picture<T> noise(int width, int height) {
    Picture<T> picture(width, height);
    std::minstd_rand random(1);
    // Spans the range of int16_t. The cast keeps the low bits for unsigned types, and floats
    // become whole numbers of up to 32768 in size. The constant seed gives the same picture on
    // every run.
    for (T& sample : picture.samples) sample = static_cast<T>(static_cast<int>(random() % 65536) - 32768);
    return picture;
}

/// Expects `exact(x, y, channel)` in the block, and nothing written elsewhere.
template <typename T, typename Exact>
void expect_block(Plane<T> result, PixelLayout layout, ImageRect block, Interpolation kind, Exact exact) {
    // Linear results of 16-bit samples get a tolerance of 1 for two roundings. Other integer
    // results get the half unit of one rounding and 0.05 of slack.
    const bool rounded_twice = kind == kLinear && sizeof(T) == 2;
    const double tolerance = std::is_floating_point_v<T> ? 0.05 : rounded_twice ? 1 : 0.55;
    for (int y = 0; y < result.height; ++y) {
        for (int i = 0; i < result.width; ++i) {
            const int x = i / layout.step, channel = i % layout.step;
            // With three channels in steps of four, sample 7 is channel 3 of pixel 1 and so counts
            // as unwritten even inside the block.
            const bool written = x >= block.x && x < block.x + block.width && y >= block.y &&
                                 y < block.y + block.height && channel < layout.channels;
            ASSERT_NEAR(result.at(i, y), written ? exact(x, y, channel) : kUntouched, tolerance) << i << ", " << y;
        }
    }
}

template <typename Check>
void for_each_case(std::span<const Interpolation> kinds, std::span<const PixelLayout> layouts, Check check) {
    for (const Interpolation kind : kinds) {
        for (const PixelLayout layout : layouts) {
            for (const auto& [x_factor, y_factor] : kFactors) {
                if (kind == kSuper && (x_factor > 1 || y_factor > 1)) continue;  // It only keeps or reduces.
                SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", " << layout.channels
                                                << " in " << layout.step << ", factor " << x_factor);
                // A fatal assertion inside check ends only that call, so the remaining
                // combinations still run.
                check(kind, layout, x_factor, y_factor);
            }
        }
    }
}

template <typename T>
class Resize : public testing::Test {};
using SampleTypes = testing::Types<uint8_t, uint16_t, int16_t, float>;
TYPED_TEST_SUITE(Resize, SampleTypes);

TYPED_TEST(Resize, ShiftResizeEqualsTheDefiningSum) {
    using T = TypeParam;
    // One resizer serves all the cases in turn, so anything wrongly kept from one combination
    // would spoil the next.
    ShiftResizer<T> resizer;
    for_each_case(kAllKinds, kLayouts, [&](Interpolation kind, PixelLayout layout, double x_factor, double y_factor) {
        auto src = noise<T>(24 * layout.step, 12);
        Picture<T> dst(45 * layout.step, 30);
        // A factor of 0.5 goes with whole shifts, which puts sample centres exactly between source
        // pixels. The other factors get fractional shifts.
        const double x_shift = x_factor == 0.5 ? 2 : 1.3, y_shift = x_factor == 0.5 ? 1 : 0.8;
        // The source region is deliberately larger than the picture and has to be cut down to 24 x
        // 12.
        const ShiftResize request{{0, 0, 99, 99}, {0, 0, 45, 30}, x_factor, y_factor, x_shift, y_shift, kind, layout};
        ASSERT_EQ(resizer.resize(src.plane(), dst.plane(), request), kOk);

        const auto nearest = [](double edge) { return static_cast<int>(std::lround(edge)); };
        // Edges are rounded, not sizes. At a factor of 0.71 the block runs from 1.3 to 18.34, so
        // from 1 to 18, and is 17 wide. The top is 1 in both cases, as 1 and 0.8 round to it.
        const ImageRect block{nearest(x_shift), 1, nearest(24 * x_factor + x_shift) - nearest(x_shift),
                              nearest(12 * y_factor + y_shift) - 1};
        const auto weights = [&](int i, double factor, double shift, int length) {
            // Maps a sample's centre back to the source, where pixel i has its centre at i. With
            // factor 0.5 and shift 2, sample 2 maps to 0.5, midway between pixels 0 and 1. The
            // 1e-10 keeps such ties on the lower pixel for kNearest whatever the division's
            // rounding does.
            const double position = (i + 0.5 - shift) / factor - 0.5 - (kind == kNearest ? 1e-10 : 0);
            return reference::weights_at(kind, position, 1 / factor, 0, length - 1, std::is_integral_v<T>);
        };
        expect_block(dst.plane(), layout, block, kind, [&](int x, int y, int channel) {
            return reference::sample(src.plane(), layout.step, channel, weights(x, x_factor, x_shift, 24),
                                     weights(y, y_factor, y_shift, 12));
        });
    });
}

TYPED_TEST(Resize, PlaneResizeEqualsTheDefiningSum) {
    using T = TypeParam;
    constexpr Interpolation kKinds[] = {kNearest, kLinear, kCubic, kSuper, kLanczos};
    for_each_case(kKinds, kLayouts, [&](Interpolation kind, PixelLayout layout, double x_factor, double y_factor) {
        auto src = noise<T>(24 * layout.step, 12);
        // The source is read bottom up, and the reference sums go through the same flipped plane.
        const Plane<T> bottom_up = src.plane().flipped();
        Picture<T> dst(30 * layout.step, 30);
        ASSERT_EQ(resize_plane<T>(bottom_up, dst.plane(), {{3, 0, 99, 11}, x_factor, y_factor, kind}, layout), kOk);

        const reference::CornerAxis columns{24, 3, 21, x_factor}, rows{12, 0, 11, y_factor};
        // Sizes round down here: 21 * 0.71 = 14.91 gives 14. At 1.7 the block would be 35 wide,
        // and the destination cuts it off at 30.
        const ImageRect block{0, 0, static_cast<int>(21 * x_factor), static_cast<int>(11 * y_factor)};
        expect_block(dst.plane(), layout, block, kind, [&](int x, int y, int channel) {
            return reference::sample(bottom_up, layout.step, channel, columns.weights(kind, x, std::is_integral_v<T>),
                                     rows.weights(kind, y, std::is_integral_v<T>));
        });
    });
}

TEST(Packed422Resize, LumaAndChromaFollowTheirOwnGrids) {
    constexpr Interpolation kKinds[] = {kNearest, kLinear, kCubic, kSuper};
    constexpr PixelLayout kPixels[] = {{2}};
    for_each_case(kKinds, kPixels, [&](Interpolation kind, PixelLayout layout, double x_factor, double y_factor) {
        auto src = noise<uint8_t>(2 * 40, 12);
        Picture<uint8_t> dst(2 * 51, 30);
        ASSERT_EQ(resize_packed422_u8(src.plane(), dst.plane(), {{2, 1, 38, 11}, x_factor, y_factor, kind}), kOk);

        // Chroma has half as many positions, so its axis halves the length, start and region: 20,
        // 1 and 19 against 40, 2 and 38. Rows are common to both.
        const reference::CornerAxis luma{40, 2, 38, x_factor}, chroma{20, 1, 19, x_factor}, rows{12, 1, 11, y_factor};
        // The width is made even so that no chroma pair is split: at 1.7 it is 64, limited to 51
        // and then cut to 50.
        const ImageRect block{0, 0, std::min(static_cast<int>(38 * x_factor), 51) & ~1,
                              static_cast<int>(11 * y_factor)};
        expect_block(dst.plane(), layout, block, kind, [&](int x, int y, int channel) {
            const reference::Weights vertical = rows.weights(kind, y, true);
            if (channel == 0) return reference::sample(src.plane(), 2, 0, luma.weights(kind, x, true), vertical);
            // A pair of pixels takes four bytes, with luma at 0 and 2 and chroma at 1 and 3. Each
            // chroma component therefore has a step of 4, and both pixels of a pair share position
            // x / 2.
            return reference::sample(src.plane(), 4, x % 2 ? 3 : 1, chroma.weights(kind, x / 2, true), vertical);
        });
    });
}

TEST(ShiftResize, VariantsAgreeAtAnySizeAndFactor) {
    support::expect_variants_agree(
        [](support::Trial& trial) {
            const PixelLayout layout = kLayouts[trial.between(0, 4)];
            const int width = trial.between(1, 150), height = trial.between(1, 12);
            const int new_width = trial.between(1, 70), new_height = trial.between(1, 12);
            const auto src = trial.plane<uint8_t>(width * layout.step, height);
            for (const Interpolation kind : {kNearest, kLinear, kCubic, kLanczos}) {
                // The factors come from the sizes, so the result fills the destination. The 1.0
                // keeps the division from being done in integers.
                const ShiftResize request{{0, 0, width, height},
                                          {0, 0, new_width, new_height},
                                          1.0 * new_width / width,
                                          1.0 * new_height / height,
                                          0,
                                          0,
                                          kind,
                                          layout};
                const auto dst = trial.plane<uint8_t>(new_width * layout.step, new_height);
                EXPECT_EQ(ShiftResizer<uint8_t>().resize(src, dst, request), kOk);
            }
        },
        200);
}

// Ratios whose taps repeat within eight samples, so that most of a row takes the path for repeating groups.
TEST(ShiftResize, VariantsAgreeWhereTheTapsRepeat) {
    // Each pair is source to destination. The widths below are built from a multiple of the second
    // number, so the ratio holds exactly: 48 samples at 3:2 come from 72.
    constexpr std::pair<int, int> kRatios[] = {{3, 2}, {2, 1}, {5, 4}, {4, 1}, {8, 7}};
    support::expect_variants_agree(
        [&](support::Trial& trial) {
            const auto [from, to] = kRatios[trial.between(0, std::size(kRatios) - 1)];
            const int new_width = to * trial.between(24, 60), width = new_width / to * from;
            const int height = trial.between(4, 9);
            const auto src = trial.plane<uint8_t>(width, height);
            const auto dst = trial.plane<uint8_t>(new_width, height);
            // Horizontal shifts run in quarters from 0 to 0.75, which moves the phase of the taps
            // but not their repetition. The vertical factor of 1 leaves the horizontal pass as
            // what varies.
            const ShiftResize request{{0, 0, width, height},
                                      {0, 0, new_width, height},
                                      1.0 * new_width / width,
                                      1,
                                      trial.between(0, 3) * 0.25,
                                      0,
                                      kCubic};
            EXPECT_EQ(ShiftResizer<uint8_t>().resize(src, dst, request), kOk);
        },
        100);
}

// A whole picture's resize maps the centres with an offset of 0; one of a quarter of a source pixel moves the odd
// samples' taps two on from the even ones' at 3:2.
TEST(RepeatingGroups, CoverAllButTheEdgesOfARatioThatRepeats) {
    // The ranges are half open and count groups of eight samples: 1280 samples are 160 groups, and
    // 1 to 159 leaves out the first and the last. The paired bounds count samples, 32 to 1248 of
    // the same 1280, and are 0 where odd_shift is 0. In the last case a single group qualifies.
    const struct {
        int width, new_width;
        double offset;
        size_t first, end;
        bool in_one_window;
        int odd_shift;
        size_t paired_first, paired_end;
    } cases[] = {{1920, 1280, 0, 1, 159, true, 1, 32, 1248},
                 {1920, 1280, 0.25, 1, 159, true, 2, 32, 1248},
                 {960, 640, 0.25, 1, 79, true, 2, 32, 608},
                 {1280, 640, 0.5, 0, 79, false, 0, 0, 0},
                 {1920, 1440, 1.0 / 6, 90, 91, true, 0, 0, 0}};
    for (const auto& [width, new_width, offset, first, end, in_one_window, odd_shift, paired_first, paired_end] :
         cases) {
        SCOPED_TRACE(testing::Message() << width << " to " << new_width << ", offset " << offset);
        const resize::CentreMapping mapping{width, 1.0 * width / new_width, offset, 0, new_width};
        const resize::AxisPlan plan = resize::plan_axis(mapping, kCubic);
        std::vector<int> offsets(4 * new_width);
        std::vector<float> weights(4 * new_width);
        // The finder takes both arrays apart from the plan and in their own orders:
        // gathered_position places the offsets, while the weights go tap by tap, with tap t of
        // sample i at t * new_width + i.
        for (int i = 0; i < new_width; ++i) {
            for (int t = 0; t < 4; ++t) {
                offsets[resize::gathered_position(4, new_width, i, t)] = plan.at(i)[t].index;
                weights[t * new_width + i] = static_cast<float>(plan.at(i)[t].weight);
            }
        }
        const resize::RepeatingGroups run =
            resize::find_repeating_groups(resize::ByteGather(offsets, width), weights.data(), new_width, new_width);
        EXPECT_EQ(run.first, first);
        EXPECT_EQ(run.end, end);
        EXPECT_EQ(run.in_one_window, in_one_window);
        EXPECT_EQ(run.odd_shift, odd_shift);
        EXPECT_EQ(run.paired_first, paired_first);
        EXPECT_EQ(run.paired_end, paired_end);
    }
}

// Integer sums stand in for the float passes only where those are exact: where byte multiplies sum two taps' products
// within 16 bits, the rows' sums span 16 bits, and the vertical pass's sums stay within single precision's integers.
TEST(WholeTaps, AreTakenOnlyWhereBothPassesAreExact) {
    using Weights = std::array<float, 4>;
    // The cubic's weights a quarter of the way between two pixels. In 128ths they are whole and
    // add up to 128.
    constexpr Weights kQuarterOn = {-7 / 128.f, 105 / 128.f, 35 / 128.f, -5 / 128.f};
    // 0.3 * 128 isn't whole, and 1 becomes 128, which a signed byte can't hold. 127 and 2 give 255
    // * 129 = 32895, past 32767, and their negatives pass -32768. Alternating 127s keep each pair
    // small, but the row's sum spans 2 * 254 * 255 = 129540, more than 16 bits. Four halves just
    // fit, with 32640 for a pair and 65280 for the row.
    const struct {
        Weights columns, rows;
        bool whole;
    } cases[] = {{kQuarterOn, kQuarterOn, true},
                 {{-8 / 128.f, 72 / 128.f, 72 / 128.f, -8 / 128.f}, kQuarterOn, true},
                 {{0.3f, 0.7f, 0, 0}, kQuarterOn, false},
                 {kQuarterOn, {0.3f, 0.7f, 0, 0}, false},
                 {{1, 0, 0, 0}, kQuarterOn, false},
                 {{127 / 128.f, 2 / 128.f, 0, 0}, kQuarterOn, false},
                 {{0, 0, -127 / 128.f, -2 / 128.f}, kQuarterOn, false},
                 {{127 / 128.f, -127 / 128.f, 127 / 128.f, -127 / 128.f}, kQuarterOn, false},
                 {{0.5f, 0.5f, 0.5f, 0.5f}, kQuarterOn, true},
                 {{0.5f, 0.5f, 0.5f, 0.5f}, {127 / 128.f, 127 / 128.f, 127 / 128.f, 127 / 128.f}, false}};
    // In the last case the columns fit, but rows of four 127s bring the sum to 65280 * 508 =
    // 33162240, past 2^24, up to which single precision holds every integer.
    for (const auto& [columns, rows, whole] : cases) {
        SCOPED_TRACE(testing::Message() << columns[0] << " " << columns[1] << " " << columns[2] << " " << columns[3]
                                        << ", rows " << rows[0] << " " << rows[1] << " " << rows[2] << " " << rows[3]);
        // Two samples, the second with all weights 0.
        std::vector<float> runs(8, 0);
        // The weights lie tap by tap over two samples, so the first sample's are at the even
        // places.
        for (int t = 0; t < 4; ++t) runs[2 * t] = columns[t];
        resize::AxisPlan row_plan{4, {}};
        for (int t = 0; t < 4; ++t) row_plan.taps.push_back({t, rows[t]});
        const std::optional<resize::WholeTaps> planned = resize::plan_whole_taps(runs.data(), 2, row_plan);
        ASSERT_EQ(planned.has_value(), whole);
        // Testing whole in the condition keeps the loop from reading planned when it is empty.
        for (int t = 0; t < 4 && whole; ++t) EXPECT_EQ(planned->weights[t], columns[t] * 128);
    }
}

TEST(ShiftResize, AKeptPlanForgetsTheLastPicture) {
    ShiftResizer<uint8_t> resizer;
    // The request stays the same while the picture changes. The second picture differs only in its
    // samples, so rows kept from the first would give 10 in place of 200. The third is smaller, so
    // a plan made for four pixels no longer suits it.
    for (const auto& [size, value] : {std::pair<int, uint8_t>{4, 10}, {4, 200}, {2, 90}}) {
        Picture<uint8_t> src(size, size, value), dst(4, 4);
        ASSERT_EQ(resizer.resize(src.plane(), dst.plane(), {{0, 0, 2, 2}, {0, 0, 4, 4}, 2, 2}), kOk);
        EXPECT_EQ(dst.samples, std::vector(16, value));
    }
}

TEST(ShiftResize, SetupFindsTheBlockAndAFilterThatFits) {
    ResizeGeometry geometry;
    // The region's place in the source counts: x starts at 10 * 1.5 - 5 = 10, and y at 20 * 1.5 +
    // 3.25 = 33.25, which rounds to 33. The lower edge of 93.25 rounds to 93, hence a height of
    // 60.
    ShiftResize request{{10, 20, 30, 40}, {0, 0, 200, 200}, 1.5, 1.5, -5, 3.25, kLanczos};
    ASSERT_EQ(resize_setup({100, 100}, request, geometry), kOk);
    EXPECT_EQ(geometry.block, (ImageRect{10, 33, 45, 60}));
    // With blending the block holds only the rows that are covered in full, from 34 up to 93,
    // which leaves 59.
    request.edge_blend = EdgeBlend::kOverDestination;
    ASSERT_EQ(resize_setup({100, 100}, request, geometry), kOk);
    EXPECT_EQ(geometry.block, (ImageRect{10, 34, 45, 59}));

    // Moves the region to the left edge, so that it still meets the narrow sources below.
    request.source_region.x = request.x_shift = 0;
    // Lanczos needs six source pixels and cubic four. A narrower source falls back to the next
    // smaller filter instead of failing.
    for (const auto& [width, kind] : {std::pair{6, kLanczos}, {5, kCubic}, {4, kCubic}, {3, kLinear}}) {
        ASSERT_EQ(resize_setup({width, 100}, request, geometry), kOk);
        EXPECT_EQ(geometry.interpolation, kind);
    }
    ASSERT_EQ(resize_setup({4, 4}, {{0, 0, 4, 4}, {0, 0, 9, 9}, 1, 1, 0.5, 0.5}, geometry), kOk);
    EXPECT_EQ(geometry.block, (ImageRect{0, 0, 5, 5})) << "centres on an edge belong to the block";
}

TEST(ShiftResize, PartlyCoveredPixelsAreBlendedByCoverage) {
    // The 2 x 2 picture shifted by 0.25 and 0.5 covers the columns by 0.75, 1, 0.25 and 0 and the
    // rows by 0.5, 1 and 0.5. The first pixel is covered by 0.375: 200 * 0.375 = 75 over zero, and
    // 100 + 100 * 0.375 = 137.5, rounded to 138, over a destination of 100. The last column isn't
    // covered and keeps its 100.
    const std::pair<EdgeBlend, std::vector<uint8_t>> cases[] = {
        {EdgeBlend::kOverZero, {75, 100, 25, 100, 150, 200, 50, 100, 75, 100, 25, 100}},
        {EdgeBlend::kOverDestination, {138, 150, 113, 100, 175, 200, 125, 100, 138, 150, 113, 100}},
    };
    for (const auto& [mode, expected] : cases) {
        Picture<uint8_t> src(2, 2, 200), dst(4, 3, 100);
        const ShiftResize request{{0, 0, 2, 2}, {0, 0, 4, 3}, 1, 1, 0.25, 0.5, kLanczos, {}, mode};
        ASSERT_EQ(ShiftResizer<uint8_t>().resize(src.plane(), dst.plane(), request), kOk);
        EXPECT_EQ(dst.samples, expected);
    }
}

TEST(ShiftResize, RefusesBadRequestsWithoutWriting) {
    constexpr ImageRect kAll{0, 0, 8, 8};
    // Some requests break two rules to fix the order of the checks: a factor of 0 with an unknown
    // kind reports the factor. A shift of 1e30 is a valid number but far beyond an int, and has to
    // end as nothing to do.
    const std::pair<ShiftResize, PrimitiveStatus> cases[] = {
        {{{-1, 0, 8, 8}, kAll}, kBadSize},
        {{kAll, {1, 0, 8, 8}}, kBadSize},
        {{kAll, kAll, 0, 1, 0, 0, Interpolation{3}}, kBadResizeFactor},
        {{kAll, kAll, NAN}, kBadResizeFactor},
        {{kAll, kAll, 1, 1, INFINITY}, kBadResizeFactor},
        {{kAll, kAll, 0.5, 1.5, 0, 0, kSuper}, kBadResizeFactor},
        {{kAll, kAll, 1, 1, 0, 0, Interpolation{3}}, kBadInterpolation},
        {{kAll, kAll, 1, 1, 0, 0, kCubic, {5}}, kBadChannelCount},
        {{{8, 0, 8, 8}, kAll}, kRegionOutsideImage},
        {{kAll, kAll, 1, 1, 1e30}, kNothingToDo},
        {{kAll, kAll, 1, 1, 0, -100}, kNothingToDo},
    };
    Picture<uint8_t> src(8, 8, 1), dst(8, 8);
    for (const auto& [request, status] : cases)
        EXPECT_EQ(ShiftResizer<uint8_t>().resize(src.plane(), dst.plane(), request), status);
    EXPECT_EQ(ShiftResizer<uint8_t>().resize({}, dst.plane(), {kAll, kAll}), kNullPointer);
    EXPECT_EQ(std::ranges::count(dst.samples, kUntouched), 64);
}

TEST(PlaneResize, RefusesBadRequestsWithoutWriting) {
    constexpr ImageRect kAll{0, 0, 8, 8};
    // The first status is for plain planes and the second for packed 4:2:2. They part where the
    // packed form checks its region before the NAN factor, blames the factor and not the kind for
    // an enlarging box, and turns down Lanczos before it sees that 8 * 0.06 = 0.48 leaves no
    // sample.
    const std::tuple<PlaneResize, PrimitiveStatus, PrimitiveStatus> cases[] = {
        {{{0, 0, 0, 8}}, kBadSize, kBadSize},
        {{{0, 8, 8, 8}, 0}, kRegionOutsideImage, kRegionOutsideImage},
        {{{1, 0, 2, 8}, NAN}, kBadResizeFactor, kBadSize},
        {{kAll, 1, 1, kCubicBSpline}, kBadInterpolation, kBadInterpolation},
        {{kAll, 1.5, 1, kSuper}, kBadInterpolation, kBadResizeFactor},
        {{kAll, 1, 0.06, kLanczos}, kEmptyResult, kBadInterpolation},
        {{kAll, 0.06, 1}, kEmptyResult, kEmptyResult},
    };
    Picture<uint8_t> src(16, 8, 1), dst(16, 8);
    for (const auto& [request, status, packed_status] : cases) {
        EXPECT_EQ(resize_plane<uint8_t>(src.plane(), dst.plane(), request), status);
        EXPECT_EQ(resize_packed422_u8(src.plane(), dst.plane(), request), packed_status);
    }
    EXPECT_EQ(std::ranges::count(dst.samples, kUntouched), 128);
}

TEST(ResizeLimits, FootprintsLargerThanATinySourceStayInsideIt) {
    for (const Interpolation kind : {kNearest, kLinear, kCubic, kSuper, kLanczos}) {
        for (int size = 1; size <= 9; ++size) {
            Picture<uint8_t> src(size, size, 200), corner(1, 1), centre(1, 1);
            const ImageRect all{0, 0, size, size};
            // Half a sample of extent still yields one sample, while the 0.48 of the test before
            // was an empty result.
            EXPECT_EQ(resize_plane<uint8_t>(src.plane(), corner.plane(), {all, 0.5 / size, 0.5 / size, kind}), kOk);
            // A factor of 1e-12 makes a footprint of 1e12 source pixels, more than an int can
            // count. The block is still one pixel, because its centre at 0.5 lies on the edge. As
            // the source is constant, any weights that add up to 1 must give 200.
            const ShiftResize request{all, {0, 0, 1, 1}, 1e-12, 1e-12, 0.5, 0.5, kind};
            EXPECT_EQ(ShiftResizer<uint8_t>().resize(src.plane(), centre.plane(), request), kOk);
            EXPECT_EQ(corner.samples[0], 200);
            EXPECT_EQ(centre.samples[0], 200);
        }
    }
}

TEST(PlaneResize, AveragesRoundHalvesUpAndCopyAtFactorOne) {
    Picture<uint8_t> src(4, {10, 20, 30, 41}), half(2, 1), copy(4, 1);
    // The second pair averages (30 + 41) / 2 = 35.5 and has to give 36.
    ASSERT_EQ(resize_plane<uint8_t>(src.plane(), half.plane(), {{0, 0, 4, 1}, 0.5, 1, kSuper}), kOk);
    EXPECT_EQ(half.samples, (std::vector<uint8_t>{15, 36}));
    ASSERT_EQ(resize_plane<uint8_t>(src.plane(), copy.plane(), {{0, 0, 4, 1}, 1, 1, kSuper}), kOk);
    EXPECT_EQ(copy.samples, src.samples);
}

template <typename T>
std::vector<T> box_means(std::vector<T> samples, double area_factor) {
    // One box of all four samples of a 2 x 2 picture.
    const resize::AxisPlan pair{2, {{0, 1}, {1, 1}}};
    // Both taps have a weight of 1 on either axis, so the box's plain sum is scaled by area_factor
    // alone: 0.25 gives the mean, and 0.5 doubles it to force an overflow.
    const auto resampler = resize::Resampler<T>::create({kSuper, pair, pair, 2, area_factor});
    Picture<T> src(2, std::move(samples)), dst(1, 1);
    resampler->run(src.plane(), dst.plane(), {1});
    return dst.samples;
}

// 80000 * 0.5 = 40000 doesn't fit int16_t and wraps to 40000 - 65536 = -25536; for uint16_t 120000
// wraps to 54464. Bytes saturate instead, 400 to 255. Ties go away from zero: -10 / 4 = -2.5 gives
// -3, and 1.5 gives 2.
TEST(BoxResampler, SixteenBitMeansWrapRatherThanSaturate) {
    EXPECT_EQ(box_means<int16_t>({20000, 20000, 20000, 20000}, 0.25), std::vector<int16_t>{20000});
    EXPECT_EQ(box_means<int16_t>({-3, -3, -3, -1}, 0.25), std::vector<int16_t>{-3});
    EXPECT_EQ(box_means<int16_t>({20000, 20000, 20000, 20000}, 0.5), std::vector<int16_t>{-25536});
    EXPECT_EQ(box_means<int16_t>({-20000, -20000, -20000, -20000}, 0.5), std::vector<int16_t>{25536});
    EXPECT_EQ(box_means<uint16_t>({1, 1, 1, 2}, 0.25), std::vector<uint16_t>{1});
    EXPECT_EQ(box_means<uint16_t>({1, 1, 2, 2}, 0.25), std::vector<uint16_t>{2});
    EXPECT_EQ(box_means<uint16_t>({60000, 60000, 60000, 60000}, 0.5), std::vector<uint16_t>{54464});
    EXPECT_EQ(box_means<uint8_t>({200, 200, 200, 200}, 0.5), std::vector<uint8_t>{255});
}

TEST(ShiftResize, IsCloseToAnIndependentScaler) {
    const struct {
        Interpolation kind;
        std::string flags;
        int width, height, tolerance;
    } cases[] = {{kLinear, "bilinear", 200, 150, 3},
                 {kCubic, "bicubic", 200, 150, 3},
                 {kLanczos, "lanczos", 200, 150, 3},
                 {kSuper, "area", 48, 24, 1},
                 {kSuper, "area", 60, 50, 1}};
    // The blur takes out sharp detail, where filters that differ slightly in their kernels would
    // drift apart by more than the tolerances.
    const std::string source = "-f lavfi -i testsrc2=s=96x72 -frames:v 1 -f rawvideo -vf format=gray,gblur=sigma=2";
    Picture<uint8_t> src(96, support::ffmpeg(source + " -"));
    for (const auto& [kind, flags, width, height, tolerance] : cases) {
        const auto expected = support::ffmpeg(source + ",scale=" + std::to_string(width) + ":" +
                                              std::to_string(height) + ":flags=" + flags + "+accurate_rnd -");
        Picture<uint8_t> dst(width, height);
        const ShiftResize request{{0, 0, 96, 72}, {0, 0, width, height}, width / 96.0, height / 72.0, 0, 0, kind};
        ASSERT_EQ(ShiftResizer<uint8_t>().resize(src.plane(), dst.plane(), request), kOk);
        // Fatal, because the loop below uses the size of expected to index dst as well.
        ASSERT_EQ(dst.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(dst.samples[i], expected[i], tolerance) << flags << i;
    }
}

}  // namespace
}  // namespace kvx
