/*
 * Holds interpolate_luma_block_bounded_avs_u8 to a scalar model, to values worked by hand and to
 * its own results on a padded picture. Most tests build a Picture and pass it through interpolate,
 * which fills in the argument block and returns the packed result. The model, taps, reads the
 * picture through Picture::at, so both sides share the rule that a coordinate outside the picture
 * means its nearest edge sample. The last test fills in the argument block itself, to reach the
 * refusals and to compare the variants.
 */
#include <gtest/gtest.h>

#include <vector>

#include "primitives/video/prediction/bounded_interpolation.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;

struct Picture {
    int width, height;
    std::vector<uint8_t> samples;

    // Coordinates are clamped one axis at a time, so (-3, 5) reads column 0 of row 5, and a point
    // beyond a corner reads the corner. The picture must not be empty, as std::clamp needs its
    // upper bound to be no less than its lower.
    uint8_t at(int x, int y) const {
        return samples[std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1)];
    }
};

// The picture is packed, so its width is also its stride, and the result is packed in rows of
// `size`. Vectors count quarter samples: 1, 2 and 3 are fractions, and 4 is a whole sample.
std::vector<uint8_t> interpolate(const Picture& picture, int block_x, int block_y, int vector_x, int vector_y,
                                 int size = 16) {
    std::vector<uint8_t> out(size * size);
    const BoundedInterpolation block{picture.samples.data(),
                                     picture.width,
                                     out.data(),
                                     size,
                                     picture.width,
                                     picture.height,
                                     size,
                                     size,
                                     block_x,
                                     block_y,
                                     vector_x,
                                     vector_y};
    EXPECT_EQ(interpolate_luma_block_bounded_avs_u8(&block), PrimitiveStatus::kOk);
    return out;
}

/// One row of the block through the taps on whole samples of one axis.
int taps(const Picture& picture, int x, int y, int fraction) {
    // Each row sums to 128, so the shift by 7 restores the scale, and starting from 64 rounds to
    // the nearest. Tap 2 falls on the sample itself and tap 3 on its right neighbour. The row for
    // 3 is the row for 1 reversed. The outer taps are negative, so a sum can leave 0 to 255 and
    // needs the clamp.
    static constexpr int kTaps[4][6] = {
        {0, 0, 128, 0, 0, 0}, {-1, -2, 96, 42, -7, 0}, {0, -16, 80, 80, -16, 0}, {0, -7, 42, 96, -2, -1}};
    int sum = 64;
    for (int k = 0; k < 6; ++k) sum += kTaps[fraction][k] * picture.at(x + k - 2, y);
    return std::clamp(sum >> 7, 0, 255);
}

Picture ramp(int width, int height) {
    Picture picture{width, height, std::vector<uint8_t>(width * height)};
    // Rises by 10 a column from 50 to 240, then starts again at column 20. The modulo keeps the
    // values within a byte on wide pictures.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.samples[y * width + x] = static_cast<uint8_t>(50 + 10 * (x % 20));
    return picture;
}

TEST(BoundedInterpolation, HorizontalPositionsFollowTheirTaps) {
    Trial trial(7);
    Picture picture{40, 40, std::vector<uint8_t>(1600)};
    for (uint8_t& sample : picture.samples) sample = static_cast<uint8_t>(trial.between(0, 255));
    for (const int fraction : {1, 2, 3}) {
        // From (8, 8) the six taps read columns 6 to 26 of 40, so no edge takes part in this
        // comparison.
        const std::vector<uint8_t> block = interpolate(picture, 8, 8, fraction, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(block[16 * y + x], taps(picture, 8 + x, 8 + y, fraction)) << fraction;
    }
}

TEST(BoundedInterpolation, WorkedValues) {
    const Picture rising = ramp(64, 32);
    struct Case {
        // `first` is the result for a ramp that stands at 50 under the block's first sample; the
        // check adds 20 because column 2 stands at 70. Halfway to 80 is 75, or 55 + 20. A quarter
        // of the way is 72.5, which rounds up to 73, and three quarters is 77.5, which gives 78.
        int fx, fy, first;
    };
    // Constant down the columns: every vertical fraction gives what its horizontal one gives.
    for (const auto& [fx, fy, first] : {Case{2, 0, 55}, Case{1, 0, 53}, Case{3, 0, 58}, Case{2, 1, 55}, Case{2, 2, 55},
                                        Case{2, 3, 55}, Case{1, 1, 53}, Case{1, 3, 53}, Case{3, 2, 58}})
        EXPECT_EQ(interpolate(rising, 2, 8, fx, fy)[0], first + 20) << fx << fy;  // Column 2 holds 70.

    // Taps that sum to 128 leave a flat area as it is, (77 * 128 + 64) >> 7 = 77, and this must
    // hold at all 16 fractional positions.
    Picture flat{32, 32, std::vector<uint8_t>(1024, 77)};
    for (int position = 0; position < 16; ++position)
        for (const uint8_t sample : interpolate(flat, 8, 8, position & 3, position >> 2)) ASSERT_EQ(sample, 77);

    // A single bright sample shows the taps one by one. At column 12 it meets the tap of 96: (96 *
    // 255 + 64) >> 7 = 191. At column 11 it meets 42, which gives 84. At columns 13 and 14 it
    // meets -2 and -1, and the negative sums clamp to 0.
    Picture speck{32, 32, std::vector<uint8_t>(1024, 0)};
    speck.samples[10 * 32 + 12] = 255;
    const std::vector<uint8_t> block = interpolate(speck, 0, 10, 1, 0);
    EXPECT_EQ(block[12], 191);
    EXPECT_EQ(block[11], 84);
    EXPECT_EQ(block[13], 0);
    EXPECT_EQ(block[14], 0);
}

TEST(BoundedInterpolation, OutsideThePictureIsItsEdge) {
    Trial trial(3);
    Picture picture{24, 20, std::vector<uint8_t>(480)};
    for (uint8_t& sample : picture.samples) sample = static_cast<uint8_t>(trial.between(0, 255));
    // The same picture inside a wide border of its edge samples.
    constexpr int kBorder = 24;
    // The sizes are set first because the loops below run to them. Samples are appended row by
    // row, the order in which `at` finds them.
    Picture padded{24 + 2 * kBorder, 20 + 2 * kBorder, {}};
    for (int y = 0; y < padded.height; ++y)
        for (int x = 0; x < padded.width; ++x) padded.samples.push_back(picture.at(x - kBorder, y - kBorder));
    for (const int size : {8, 16}) {
        // A block of 16 at (16, 12) already overhangs the 24x20 picture before its vector is
        // added.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{16, 12}, std::pair{8, 4}}) {
            // A vector of 200 is 50 samples, which carries the block past the padded picture as
            // well. The results still agree, because the border ends in the same edge samples.
            for (const auto& [vx, vy] : {std::pair{-1, -1}, std::pair{-4, 0}, std::pair{6, 13}, std::pair{-50, 7},
                                         std::pair{3, -2}, std::pair{200, 200}}) {
                EXPECT_EQ(interpolate(picture, x, y, vx, vy, size),
                          interpolate(padded, x + kBorder, y + kBorder, vx, vy, size))
                    << size << " at " << x << "," << y << " by " << vx << "," << vy;
            }
        }
    }
}

TEST(BoundedInterpolation, RefusalsAndVariants) {
    std::vector<uint8_t> plane(32 * 32, 9), out(256, 1);
    struct Case {
        bool null_source, null_destination;
        int width, height;
        PrimitiveStatus status;
    };
    // Either dimension may be 8 or 16, also mixed, as 8x16 shows. The case with a null destination
    // and a width of 12 has two errors and fixes their order: the null pointer is reported before
    // the size.
    for (const auto& [null_source, null_destination, width, height, status] :
         {Case{false, false, 12, 8, PrimitiveStatus::kBadSize}, Case{false, false, 8, 12, PrimitiveStatus::kBadSize},
          Case{false, false, 32, 8, PrimitiveStatus::kBadSize}, Case{false, true, 12, 8, PrimitiveStatus::kNullPointer},
          Case{true, false, 8, 8, PrimitiveStatus::kNullPointer}, Case{false, false, 8, 16, PrimitiveStatus::kOk}}) {
        const BoundedInterpolation block{null_source ? nullptr : plane.data(),
                                         32,
                                         null_destination ? nullptr : out.data(),
                                         16,
                                         32,
                                         32,
                                         width,
                                         height,
                                         4,
                                         4,
                                         5,
                                         6};
        EXPECT_EQ(interpolate_luma_block_bounded_avs_u8(&block), status);
    }
    EXPECT_EQ(interpolate_luma_block_bounded_avs_u8(nullptr), PrimitiveStatus::kNullPointer);

    support::expect_variants_agree([](Trial& trial) {
        const auto picture = trial.plane<uint8_t>(40, 36);
        const auto out = trial.plane<uint8_t>(16, 16);
        // The block itself lies inside the picture, since 24 + 16 = 40 and 20 + 16 = 36, and
        // vectors of up to 20 samples carry it over the edges. Braces evaluate their elements from
        // left to right, so the four draws have a fixed order.
        const BoundedInterpolation block{picture.data,
                                         static_cast<int>(picture.stride),
                                         out.data,
                                         static_cast<int>(out.stride),
                                         40,
                                         36,
                                         16,
                                         16,
                                         trial.between(0, 24),
                                         trial.between(0, 20),
                                         trial.between(-80, 80),
                                         trial.between(-80, 80)};
        trial.record(interpolate_luma_block_bounded_avs_u8(&block));
    });
}

}  // namespace
}  // namespace kvx
