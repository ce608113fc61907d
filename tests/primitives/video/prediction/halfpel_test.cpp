/*
 * Tests half-sample prediction and what is built on it: block interpolation and averaging, the
 * costs of the eight half-sample neighbours, residuals, and the extension of picture edges. Worked
 * values or a plain formula fix the results, while expect_variants_agree runs the same body for
 * the variants. A rounding flag runs through most of it: 0 takes a mean's half up and 1 takes it
 * down. The residual tests subtract a prediction and add it back, so both directions have to form
 * the same prediction.
 */
#include "primitives/video/prediction/interleaved_residual.h"
#include "primitives/video/prediction/picture_edges.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;

TEST(HalfpelPrediction, RoundingControlLowersHalves) {
    std::vector<uint8_t> src(9 * 9, 10), dst(64);
    // The four samples in the corner are 10 and 13 above 11 and 16. Across, the mean is 11.5, down
    // it is 10.5, and over all four it is 50 / 4 = 12.5. Each of these is a half, so the flag
    // decides the result, as 12 or 11 for the first. The whole position stays at 10 either way.
    src[1] = 13, src[9] = 11, src[10] = 16;
    const int expected[4][2] = {{10, 10}, {12, 11}, {11, 10}, {13, 12}};
    for (int cell = 0; cell < 8; ++cell) {
        interpolate_halfpel_8x8_u8(src.data(), 9, dst.data(), 8, cell / 2, cell % 2);
        EXPECT_EQ(dst[0], expected[cell / 2][cell % 2]) << cell;
    }
}

TEST(HalfpelPrediction, VariantsAgree) {
    support::expect_variants_agree([](Trial& trial) {
        for (int width : {4, 8, 16}) {
            const HalfpelKernels& kernels = halfpel_kernel_table().of(width);
            // The first eight cells take the interpolating kernels and the last eight the
            // averaging ones, with the same index within each table.
            for (int cell = 0; cell < 16; ++cell) {
                const int height = 4 << trial.between(0, 2);
                // Half positions read one sample to the right and one row below, hence the extra
                // column and row.
                const auto src = trial.plane<uint8_t>(width + 1, height + 1).flipped();
                const auto dst = trial.plane<uint8_t>(width, height);
                (cell < 8 ? kernels.interpolate : kernels.average)[cell % 8](src.data, src.stride, dst.data, dst.stride,
                                                                             height);
            }
        }
        const auto residual = trial.plane<int16_t>(8, 8);
        // Two blocks side by side: the residual goes to the left eight columns and the lone DC to
        // the right eight, so neither call disturbs the other's result.
        const auto dst = trial.plane<uint8_t>(16, 8);
        add_residual_8x8_u8(residual.data, residual.stride, dst.data, dst.stride);
        add_dc_8x8_u8(static_cast<int16_t>(trial.between(-300, 300)), dst.data + 8, dst.stride);
    });
}

// Each neighbour's prediction is the mean of the samples that it lies between, its halves rounded up or down.
TEST(HalfpelNeighbourCosts, FollowTheirDefinitionWithEitherRounding) {
    const std::tuple<Primitive<HalfpelNeighbourCosts>, int, int> kShapes[] = {
        {compute_sad_halfpel_neighbours_8x8_u8, 8, 8},
        {compute_sad_halfpel_neighbours_16x8_u8, 16, 8},
        {compute_sad_halfpel_neighbours_16x16_u8, 16, 16},
    };
    for (const auto& [costs, width, height] : kShapes) {
        support::expect_variants_agree([&](Trial& trial) {
            const auto source = trial.plane<uint8_t>(width, height);
            // One sample of border on all sides lets a neighbour reach outwards. The call gets row
            // 1, column 1, which lies under the source's first sample.
            const auto reference = trial.plane<uint8_t>(width + 2, height + 2);
            for (const int rounding : {0, 1}) {
                const std::span<int> sads = trial.array<int>(8);
                costs(source.data, source.stride, reference.row(1) + 1, reference.stride, rounding, sads.data());
                int neighbour = 0;
                // The costs come row by row with the centre left out: index 0 is up and left, 3 is
                // left, 4 is right and 7 is down and right.
                for (const int dy : {-1, 0, 1}) {
                    for (const int dx : {-1, 0, 1}) {
                        if (dx == 0 && dy == 0) continue;
                        int expected = 0;
                        for (int y = 0; y < height; ++y) {
                            for (int x = 0; x < width; ++x) {
                                // Four samples are summed whatever the direction. When dx or dy is
                                // 0 the same samples count twice, so sum / 4 is still the mean of
                                // two: 10 and 13 give 46 / 4 = 11.5. Quarters are exact in a
                                // double, so halves are recognised exactly, and this one becomes
                                // 12 by the floor or 11 by the ceiling.
                                double sum = 0;
                                for (const int row : {y + 1, y + 1 + dy})
                                    for (const int column : {x + 1, x + 1 + dx}) sum += reference.at(column, row);
                                const double mean = sum / 4;
                                expected +=
                                    std::abs(source.at(x, y) - static_cast<int>(rounding ? std::ceil(mean - 0.5)
                                                                                         : std::floor(mean + 0.5)));
                            }
                        }
                        ASSERT_EQ(sads[neighbour++], expected)
                            << width << 'x' << height << " rounding " << rounding << " at " << dx << ',' << dy;
                    }
                }
            }
        });
    }
}

/// The residual is the source minus the defining formula, and adding it back gives the source.
template <int Width, int Height>
void expect_residuals_restore_the_source(Trial& trial) {
    // Predictions read one column and row beyond the block, so `a` and `b` are larger than the
    // source. The ASSERT macros below return from the function, which is why it has to return
    // void.
    const auto source = trial.plane<uint8_t>(Width, Height), restored = trial.plane<uint8_t>(Width, Height);
    const auto a = trial.plane<uint8_t>(Width + 1, Height + 1), b = trial.plane<uint8_t>(Width + 1, Height + 1);
    const int ax = trial.between(0, 1), ay = trial.between(0, 1), bx = trial.between(0, 1), by = trial.between(0, 1);
    const int mode_a = halfpel_cost_mode(ax, ay), mode_b = halfpel_cost_mode(bx, by), rounding = trial.between(0, 1);
    int16_t single[Height][Width], both[Height][Width], prediction[Height][Width];

    sub_prediction_halfpel<Width, Height>(source.data, source.stride, a.data, a.stride, *single, Width, *prediction,
                                          Width, mode_a, rounding);
    sub_prediction_bidir_halfpel<Width, Height>(source.data, source.stride, a.data, a.stride, mode_a, b.data, b.stride,
                                                mode_b, *both, Width, rounding);
    mc_bidir_add_residual<Width, Height>(a.data, a.stride, mode_a, b.data, b.stride, mode_b, *both, Width,
                                         restored.data, restored.stride, rounding);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            ASSERT_EQ(prediction[y][x], halfpel_sample(&a.at(x, y), a.stride, halfpel_position(ax, ay), rounding));
            const int second = halfpel_sample(&b.at(x, y), b.stride, halfpel_position(bx, by), rounding);
            // The shift rounds down, so this equals the source minus the mean of both predictions
            // rounded up. With a source of 100 and predictions of 10 and 13, 177 >> 1 = 88, and 88
            // + 12 = 100. Adding back must therefore round that mean up, whichever way `rounding`
            // points.
            ASSERT_EQ(both[y][x], (2 * source.at(x, y) - prediction[y][x] - second) >> 1);
        }
    }
    // Writes the result over the reference it predicts from, so a row must be predicted before it
    // is overwritten. It has to come after the loop above, which still needs the samples of `a`.
    mc_add_residual<Width, Height>(a.data, a.stride, *single, Width, a.data, a.stride, mode_a, rounding);
    for (int y = 0; y < Height; ++y) {
        EXPECT_TRUE(std::ranges::equal(restored.samples(y), source.samples(y)));
        EXPECT_TRUE(std::ranges::equal(a.samples(y).first(Width), source.samples(y)));
    }
}

TEST(Residual, RestoresTheSourceAtEverySize) {
    support::expect_variants_agree([](Trial& trial) {
        expect_residuals_restore_the_source<16, 16>(trial);
        expect_residuals_restore_the_source<8, 4>(trial);
        expect_residuals_restore_the_source<4, 8>(trial);
        expect_residuals_restore_the_source<4, 2>(trial);
        expect_residuals_restore_the_source<2, 4>(trial);
    });
}

TEST(Residual, InterleavedComponentsNeverMix) {
    // Eight pairs are 16 bytes; one more pair and a fifth row serve the half positions.
    std::vector<uint8_t> reference(18 * 5), source(16 * 4, 100), restored(16 * 4);
    // The first component is 0 and the second 255. The stride of 18 is even, so this holds in all
    // rows. A kernel that took the next byte for the horizontal neighbour, instead of the byte two
    // further on, would blend the two.
    for (size_t i = 1; i < reference.size(); i += 2) reference[i] = 255;
    const InterleavedPrediction prediction{{reference.data(), 18, 3}, HalfpelBlock{reference.data(), 18, 1}};
    std::vector<int16_t> first(32), second(32), interleaved(64, 7);
    // Both predictions agree, so their mean is 0 for the first component and 255 for the second,
    // which gives 100 - 0 and 100 - 255.
    prediction.subtract_from(source.data(), 16, {first.data(), second.data()}, {8, 8}, 4);
    EXPECT_EQ(first, std::vector<int16_t>(32, 100));
    EXPECT_EQ(second, std::vector<int16_t>(32, -155));
    // The last pair shows both outcomes: 0 + 7 = 7, while 255 + 7 saturates at 255.
    prediction.add(interleaved.data(), 16, restored.data(), 16, 4);
    EXPECT_EQ(restored[62], 7);
    EXPECT_EQ(restored[63], 255);
}

TEST(PictureEdges, OutsideLiesTheNearestSample) {
    Trial trial(1);
    const auto padded = trial.plane<uint8_t>(12, 10), picture = padded.window(3, 2, 5, 4);
    // Margins of 3, 2, 4 and 4 around the 5x4 window fill the 12x10 plane exactly. A clamped copy
    // that starts at (-3, -2) must then equal the whole plane.
    extend_edges(picture, {3, 2, 4, 4});
    const auto block = trial.plane<uint8_t>(12, 10);
    copy_block_clamped(picture, -3, -2, block);
    for (int y = 0; y < 10; ++y) EXPECT_TRUE(std::ranges::equal(block.samples(y), padded.samples(y)));
    // Far to the right and above, the whole block is the picture's upper right sample.
    copy_block_clamped(picture, 1000, -1000, block);
    EXPECT_EQ(block.at(0, 9), picture.at(4, 0));
    EXPECT_TRUE(trial.guards_intact());
}

}  // namespace
}  // namespace kvx
