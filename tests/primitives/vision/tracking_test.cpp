/*
 * Checks image pyramids and the point tracker that runs on them. The pyramid tests compare sizes,
 * kernels and pixels with worked values or with `smoothed_at`, a plain model in double precision.
 * The flow tests draw a brightness function into a `Scene`, once in place and once moved, and ask
 * the tracker to find the known shift between the two pyramids. A point brings its starting guess
 * in `to`, where the tracker also leaves its answer.
 */
#include <gtest/gtest.h>

#include "primitives/vision/optical_flow.h"
#include "support/signals.h"

namespace kvx::vision {
namespace {

using enum PrimitiveStatus;

// Sizes halve and round up: 5x3, 3x2, 2x1, 1x1. So only three of the ten levels asked for are
// made, and the last has a scale of 1/8.
TEST(Pyramid, LevelsShrinkDownToOneSample) {
    ImagePyramid pyramid;
    ASSERT_EQ(pyramid.init({5, 3}, 10), kOk);
    ASSERT_EQ(pyramid.top_level(), 3);
    EXPECT_EQ(pyramid.size(1), (ImageSize{3, 2}));
    EXPECT_EQ(pyramid.scale(3), 0.125);
    // Going down and up again must give a range that holds the original length, however the rate
    // rounds. Lengths start at 2 because one sample can't become fewer.
    for (const float rate : {1.1f, 1.5f, 2.5f, 10.0f}) {
        for (int length = 2; length < 50; ++length) {
            ImageSize coarser, smallest, largest;
            ASSERT_EQ(pyramid_level_size_down({length, 1}, rate, coarser), kOk);
            ASSERT_EQ(pyramid_level_size_up(coarser, rate, smallest, largest), kOk);
            EXPECT_TRUE(coarser.width < length && smallest.width <= length && length <= largest.width);
        }
    }
    EXPECT_EQ(pyramid.init({0, 3}, 1), kBadSize);
    EXPECT_EQ(pyramid.init({1 << 20, 1 << 20}, 1), kBadSize);
    EXPECT_EQ(pyramid.init({5, 3}, 0), kBadArgument);
    EXPECT_EQ(pyramid.init({5, 3}, 1, NAN), kBadArgument);
    EXPECT_EQ(pyramid.init({5, 3}, 1, 2, std::array<int16_t, 4>{}), kBadArgument);
}

// The first half and the middle decide: 1, 4, 6 mirrors to a sum of 16, so each unit becomes 512
// for a total of 8192. The uneven kernel is reported, yet still rewritten. A sum of 3 rounds to a
// total of 8191, and a sum of zero leaves the kernel as it was.
TEST(Pyramid, KernelsAreMirroredAndNormalised) {
    using Kernel = std::vector<int16_t>;
    std::tuple<Kernel, Kernel, PrimitiveStatus> cases[] = {
        {{1, 4, 6, 5, 1}, {512, 2048, 3072, 2048, 512}, kAsymmetricKernel},
        {{-1, 5, -1}, {-2731, 13653, -2731}, kOk},
        {{1, -2, 1}, {1, -2, 1}, kOk}};
    for (auto& [kernel, expected, status] : cases) {
        EXPECT_EQ(normalise_pyramid_kernel<int16_t>(kernel), status);
        EXPECT_EQ(kernel, expected);
    }
    std::vector<float> real{1, 2, 1};
    EXPECT_EQ(normalise_pyramid_kernel<float>(real), kOk);
    EXPECT_EQ(real, (std::vector{0.25f, 0.5f, 0.25f}));
}

double smoothed_at(Plane<const uint8_t> image, std::span<const int16_t> kernel, double x, double y) {
    // The kernel around each of the two nearest samples, reflected into the image.
    const auto weights = [&](double position, int length) {
        std::vector<double> result(length);
        // A position past the last sample is held there: 19.5 in a row of 20 becomes 19. Then
        // `base + 1` lies outside the row, but it has weight 0 and the reflection keeps its index
        // valid.
        position = std::min(position, length - 1.0);
        const int base = static_cast<int>(position), radius = static_cast<int>(kernel.size()) / 2;
        for (const int centre : {base, base + 1}) {
            for (int t = -radius; t <= radius; ++t) {
                // The edge sample isn't repeated: in a row of 9, -1 becomes 1 and 9 becomes 7.
                // Short rows need several turns, as -3 in a row of 2 goes to 3, -1 and 1. A single
                // sample has its own case because 1 and -1 would alternate for ever.
                int i = length == 1 ? 0 : centre + t;
                while (i < 0 || i >= length) i = i < 0 ? -i : 2 * length - 2 - i;
                // Added up, since a reflected tap can land on a sample that already has a weight.
                result[i] +=
                    (1 - std::abs(centre - position)) * kernel[t + radius] / std::reduce(kernel.begin(), kernel.end());
            }
        }
        return result;
    };
    const auto across = weights(x, image.width), down = weights(y, image.height);
    double sum = 0;
    for (int row = 0; row < image.height; ++row)
        for (int column = 0; column < image.width; ++column) sum += down[row] * across[column] * image.at(column, row);
    return sum;
}

TEST(Pyramid, EverySampleIsTheSmoothedSourceAtItsPlace) {
    const std::vector<int16_t> kernels[] = {{1, 2, 1}, {1, 4, 6, 4, 1}, {1, 6, 15, 20, 15, 6, 1}};
    for (const ImageSize size : {ImageSize{20, 14}, {9, 7}, {120, 5}, {2, 1}}) {
        const auto samples = support::random_bytes(size.width * size.height);
        const Plane<const uint8_t> picture{samples.data(), size.width, size.width, size.height};
        for (const auto& kernel : kernels) {
            // The pyramid gets `rate`, while `step` is the distance expected between its samples:
            // 1.99999 must act as exactly 2.
            for (const auto& [rate, step] : {std::pair{2.0f, 2.0}, {1.99999f, 2.0}, {1.5f, 1.5}, {3.25f, 3.25}}) {
                ImagePyramid pyramid;
                ASSERT_EQ(pyramid.init(size, 1, rate, kernel), kOk);
                ASSERT_EQ(pyramid.build(picture), kOk);
                const Plane<const uint8_t> level = pyramid.image(1);
                // Rounding to a byte takes up to 0.5 of the tolerance; the rest is slack for the
                // pyramid's own arithmetic.
                for (int y = 0; y < level.height; ++y)
                    for (int x = 0; x < level.width; ++x)
                        ASSERT_NEAR(level.at(x, y), smoothed_at(picture, kernel, x * step, y * step), 0.75) << rate;
            }
        }
    }
}

TEST(Pyramid, RefusesLevelsOfTheWrongSize) {
    std::vector<uint8_t> src(100), dst(25);
    PyramidLayerState state;
    // This state takes 8x8 to 4x4 only. Halving 10 to 5 is consistent but not what it was set up
    // for, then the target alone is wrong, and last a step of 7 is shorter than a row of 8.
    ASSERT_EQ(state.init({8, 8}, 2, kBinomial5), kOk);
    EXPECT_EQ(state.layer_down({src.data(), 10, 10, 8}, {dst.data(), 5, 5, 4}), kBadSize);
    EXPECT_EQ(state.layer_down({src.data(), 10, 8, 8}, {dst.data(), 5, 5, 4}), kBadSize);
    EXPECT_EQ(state.layer_down({src.data(), 7, 8, 8}, {dst.data(), 5, 4, 4}), kBadStep);
}

constexpr int kWidth = 160, kHeight = 128;

// Sampling at `x - shift.x` moves the content by plus `shift`: with a shift of 3, what was at 10
// is drawn at 13.
struct Scene {
    template <typename Brightness>
    Scene(Brightness brightness, PointF shift) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                samples.push_back(static_cast<uint8_t>(std::lround(brightness(x - shift.x, y - shift.y))));
        // EXPECT, because the ASSERT macros contain a return that doesn't compile in a
        // constructor.
        EXPECT_EQ(pyramid.init({kWidth, kHeight}, 3), kOk);
        EXPECT_EQ(pyramid.build({samples.data(), kWidth, kWidth, kHeight}), kOk);
    }

    std::vector<uint8_t> samples;
    ImagePyramid pyramid;
};

// The amplitudes add up to 120, so values stay within 8 to 248 and fit a byte. The waves about 86
// and 74 pixels long survive on coarse levels; those of about 13 and 12 pin down the position on
// fine ones.
double texture(double x, double y) {
    return 128 + 35 * std::sin(0.07 * x + 0.02 * y) + 35 * std::sin(0.08 * y - 0.03 * x) +
           25 * std::sin(0.45 * x + 0.2 * y) + 25 * std::sin(0.5 * y - 0.15 * x);
}

TEST(OpticalFlow, TracksAShiftedTextureToATenthOfAPixel) {
    const Scene first(texture, {});
    for (const PointF shift : {PointF{3.25f, -1.5f}, {-11.5f, 9.75f}, {0, 0}}) {
        const Scene second(texture, shift);
        for (const ImageSize gradient_region : {ImageSize{}, {1, 1}, {999, 999}}) {
            std::vector<TrackedPoint> points;
            // Points lie between pixels and 16 from the border, so that a shift of 11.5 keeps them
            // inside. `to` equals `from`: a guess of no motion.
            for (float y = 16.5f; y < kHeight - 16; y += 13)
                for (float x = 16.25f; x < kWidth - 16; x += 13) points.push_back({{x, y}, {x, y}});
            ASSERT_EQ(optical_flow_pyramid_lk(first.pyramid, second.pyramid, points,
                                              {.top_level = 3, .gradient_region = gradient_region}),
                      kOk);
            for (const TrackedPoint& point : points) {
                ASSERT_EQ(point.status, 0);
                ASSERT_LT(std::hypot(point.to.x - point.from.x - shift.x, point.to.y - point.from.y - shift.y), 0.1);
                ASSERT_LT(point.error, 2);
            }
        }
    }
}

TEST(OpticalFlow, TracksEdgesOfFullContrast) {
    // Only 0 and 255 occur, which gives the steepest gradients that bytes allow. The window of 21
    // around (80, 64) takes in all three edges, at x = 83.5 and at y = 59.5 and 63.5.
    const auto corner = [](double x, double y) { return x > 83.5 && y > 59.5 ? 0 : y > 63.5 || x > 83.5 ? 255 : 0; };
    const Scene first(corner, {}), second(corner, {1, 1});
    TrackedPoint point{{80, 64}, {80, 64}};
    ASSERT_EQ(optical_flow_pyramid_lk(first.pyramid, second.pyramid, {&point, 1}, {.window_size = 21}), kOk);
    EXPECT_EQ(point.status, 0);
    EXPECT_NEAR(point.to.x, 81, 0.1);
    EXPECT_NEAR(point.to.y, 65, 0.1);
}

TEST(OpticalFlow, LosesPointsWithoutTextureOrOutsideThePicture) {
    const Scene flat([](double, double) { return 50; }, {}), textured(texture, {});
    TrackedPoint points[] = {{{80, 64}, {81, 65}}, {{80, 64}, {1e9f, 64}}, {{NAN, -INFINITY}, {80, 64}}};
    ASSERT_EQ(optical_flow_pyramid_lk(flat.pyramid, textured.pyramid, points, {.top_level = 2}), kOk);
    for (const TrackedPoint& point : points) EXPECT_EQ(point.status, 3);
    // A lost point keeps the guess that it came with.
    EXPECT_EQ(points[0].to.x, 81);
    EXPECT_EQ(points[1].error, 0);

    EXPECT_EQ(optical_flow_pyramid_lk(flat.pyramid, {}, points, {}), kNullPointer);
    EXPECT_EQ(optical_flow_pyramid_lk(flat.pyramid, flat.pyramid, {}, {}), kBadSize);
    // `Scene` builds levels up to 3, so 4 is one too many.
    EXPECT_EQ(optical_flow_pyramid_lk(flat.pyramid, flat.pyramid, points, {.top_level = 4}), kBadArgument);
}

}  // namespace
}  // namespace kvx::vision
