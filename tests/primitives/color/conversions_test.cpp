/*
 * Holds the colour conversions to three things: their variants agree on generated images, chosen
 * samples give exact bytes, and unsuitable sizes or pointers give the right status. `any_image`
 * takes three oversized planes from a `Trial`, `patterned` overwrites them with repeating samples,
 * and `alpha_7` gives conversions with an alpha argument the signature of the rest, so that one
 * table can hold both. A test passes a source and a destination view to a conversion, then reads
 * the result through the destination's planes.
 */
#include "primitives/color/conversions.h"

#include <gtest/gtest.h>

#include "primitives/color/layouts.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;
using Bytes = std::vector<uint8_t>;

/// Three planes, each large enough for any layout.
ImageView any_image(Trial& trial, int width, int height) {
    // The plane's width counts samples and exceeds the picture's: 18 pixels get 84. Loops bounded
    // by `planes[i].width` therefore also fill what lies beyond the picture.
    ImageView image{width, height};
    for (int i = 0; i < 3; ++i) image.planes[i] = trial.plane<uint8_t>(4 * width + 12, height);
    return image;
}

/// Each plane repeats its pattern.
ImageView patterned(Trial& trial, int width, int height, const std::vector<Bytes>& patterns) {
    // Planes without a pattern keep what `any_image` gave them. The pattern starts afresh at x = 0
    // of each row, so rows are alike even where its length does not divide the width.
    const ImageView image = any_image(trial, width, height);
    for (size_t i = 0; i < patterns.size(); ++i)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < image.planes[i].width; ++x)
                image.planes[i].at(x, y) = patterns[i][x % patterns[i].size()];
    return image;
}

// As a template argument the conversion needs no capture, so each instance is a plain function
// whose pointer fits the tables below.
template <ColorConversionWithAlpha* Convert>
PrimitiveStatus alpha_7(const ConstImageView& src, const ImageView& dst) {
    return Convert(src, dst, 7);
}

/// The conversions that between them use every row kernel with every set of constants, also on odd sizes.
TEST(ColorConversions, VariantsAgree) {
    for (ColorConversion* convert :
         {alpha_7<convert_yuv420_to_bgr32>, alpha_7<convert_yuv444_to_rgb32>, alpha_7<convert_bgr32_to_bgr32>,
          alpha_7<convert_gray_to_bgr32>, convert_yuv420_to_bgr24, convert_yuv420_to_bgr565, convert_yuy2_to_bgr555,
          convert_yuy2_to_bgr444, convert_bgr24_to_yuv420, convert_bgr565_to_yuy2, convert_bgr555_to_yuv420,
          convert_bgr32_to_uyvy, convert_uyvy_to_nv12, alpha_7<convert_whole_yuv420_to_bgr32>,
          convert_whole_yuv420_to_bgr24, convert_whole_bgr24_to_yuv420}) {
        support::expect_variants_agree(
            [convert](Trial& trial) {
                // The draws stand in separate declarators and statements, which fixes their order;
                // as arguments of one call they would have none.
                const int width = trial.between(2, 100), height = trial.between(2, 5);
                const ImageView src = any_image(trial, width, height);
                // Odd sizes are drawn too and may be answered with `kOddSize`, so this asks
                // `failed` instead of comparing with `kOk`.
                EXPECT_FALSE(failed(convert(src, any_image(trial, width, height))));
            },
            12);
    }
}

// The same white, 235 128 128, becomes 254 in BGR32 but 255 in BGR24, and the same green gives a
// Cb of 54 from BGR32 but 53 from BGR24. One conversion's expected values therefore cannot be
// reused for another.
TEST(ColorConversions, EachRoundsInItsOwnWay) {
    // 16-bit pixels are listed low byte first: 0x3E, 0x04 is 0x043E, with blue 30 in the low five
    // bits, green 33 in the next six and red 0. In 4:4:4:4 form the same samples give 0x008F, blue
    // 15 and green 8.
    const struct {
        ColorConversion* convert;
        std::vector<Bytes> source, expected;
    } cases[] = {
        {alpha_7<convert_yuv420_to_bgr32>, {{235}, {128}, {128}}, {{254, 254, 254, 7}}},
        {alpha_7<convert_yuv420_to_bgr32>, {{41}, {240}, {110}}, {{255, 0, 0, 7}}},
        {convert_yuv420_to_bgr24, {{235}, {128}, {128}}, {{255, 255, 255}}},
        {convert_yuv420_to_bgr24, {{200}, {60}, {180}}, {{77, 199, 255}}},
        {alpha_7<convert_yuv444_to_bgr32>, {{126}, {129}, {127}}, {{130, 128, 126, 7}}},
        {alpha_7<convert_yuv444_to_rgb32>, {{126}, {129}, {127}}, {{126, 128, 130, 7}}},
        {convert_yuv420_to_bgr565, {{100}, {200}, {50}}, {{0x3E, 0x04}}},
        {convert_yuv420_to_bgr555, {{255}, {255}, {255}}, {{0xFF, 0x7D}}},
        {convert_yuv420_to_bgr444, {{100}, {200}, {50}}, {{0x8F, 0x00}}},
        {convert_yuy2_to_bgr565, {{128, 16, 128, 180}}, {{0x00, 0xD4}}},
        {convert_yuy2_to_bgr24, {{100, 200, 100, 50}}, {{242, 132, 0}}},
        {alpha_7<convert_uyvy_to_bgr32>, {{128, 235}}, {{255, 255, 255, 7}}},
        {convert_bgr32_to_uyvy, {{0, 255, 0, 9}}, {{54, 145, 34, 145}}},
        {convert_bgr32_to_uyvy, {{0, 14, 227, 9}}, {{90, 81, 222, 81}}},
        {convert_bgr24_to_yuy2, {{0, 255, 0}}, {{145, 53, 145, 34}}},
        {convert_bgr24_to_yuv420, {{0, 10, 15}}, {{25}, {122}, {131}}},
        {convert_bgr565_to_yuv420, {{0xFF}}, {{231}, {126}, {126}}},
        {convert_bgr555_to_yuv420, {{0xE0, 0x83}}, {{141}, {55}, {36}}},
    };
    for (const auto& [convert, source, expected] : cases) {
        Trial trial(1);
        // 18 x 2 is even both ways, so the status can be `kOk` and not the odd-size warning.
        const ImageView dst = any_image(trial, 18, 2);
        ASSERT_EQ(convert(patterned(trial, 18, 2, source), dst), PrimitiveStatus::kOk);
        // Compares just the leading bytes of the first row, as many as the case lists, and no
        // plane that it leaves out.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(Bytes(dst.planes[i].data, dst.planes[i].data + expected[i].size()), expected[i]);
    }
}

// The direct conversion has to match chroma that is first widened by hand and then converted as
// 4:4:4.
TEST(ColorConversions, Bgr32InterpolatesChromaAlongTheWholeRow) {
    Trial trial(1);
    // Four pixels more than `kStripLength`, so that the compared row runs past that length.
    constexpr int kWidth = color::kStripLength + 4;
    const ImageView src = any_image(trial, kWidth, 2), full = any_image(trial, kWidth, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            full.planes[0].at(x, y) = src.planes[0].at(x, y);
            // An even pixel gets its own sample, an odd one the mean with the next, rounded up: 10
            // and 21 give 16. At the last pixel `std::min` keeps the index in the row, so the last
            // sample is averaged with itself. Both pixel rows share chroma row 0.
            for (int i : {1, 2})
                full.planes[i].at(x, y) =
                    (src.planes[i].at(x / 2, 0) + src.planes[i].at(std::min(x + 1, kWidth - 1) / 2, 0) + 1) / 2;
        }
    }
    const ImageView actual = any_image(trial, kWidth, 2), expected = any_image(trial, kWidth, 2);
    ASSERT_EQ(convert_yuv420_to_bgr32(src, actual, 0), PrimitiveStatus::kOk);
    ASSERT_EQ(convert_yuv444_to_bgr32(full, expected, 0), PrimitiveStatus::kOk);
    // The two paths may round differently, hence the tolerance of one level.
    for (int x = 0; x < 4 * kWidth; ++x) ASSERT_NEAR(actual.planes[0].at(x, 1), expected.planes[0].at(x, 1), 1) << x;
}

TEST(ColorConversions, Yuv411IsInterpolatedBothWays) {
    Trial trial(1);
    // Eight pixels of 4:1:1 have two chroma samples a row, 10 and 21. The 30 and 40 matter only
    // below, where the same planes are read as 4:2:0.
    const ImageView src = patterned(trial, 8, 4, {{0}, {10, 21, 30, 40}, {0}}), dst = any_image(trial, 8, 4);
    ASSERT_EQ(convert_yuv411_to_yuv420(src, dst), PrimitiveStatus::kOk);
    // The mean of 10 and 21, 15.5, is rounded down, and 21 is repeated because it has no right
    // neighbour.
    EXPECT_EQ(Bytes(dst.planes[1].data, dst.planes[1].data + 4), (Bytes{10, 15, 21, 21}));

    // Gives the two 4:2:0 chroma rows different values in column 2. That column alone feeds 4:1:1
    // column 1, without the 40 beside it: the rows become 30, then 35 from 35.5, then 41, and 41
    // again for want of a row below.
    src.planes[1].at(2, 1) = 41;
    ASSERT_EQ(convert_yuv420_to_yuv411(src, dst), PrimitiveStatus::kOk);
    const Plane<uint8_t> cb = dst.planes[1];
    EXPECT_EQ((Bytes{cb.at(1, 0), cb.at(1, 1), cb.at(1, 2), cb.at(1, 3)}), (Bytes{30, 35, 41, 41}));
}

// 4:4:4 gives each chroma sample the mean of the pixels that it covers, two in a row, and for 4:2:0 two rows; the last
// column and row of an odd size cover one.
TEST(ColorConversions, Yuv444ChromaIsTheMeanOfThePixelsThatASampleCovers) {
    Trial trial(1);
    const ImageView src = patterned(trial, 5, 3, {{1, 2, 3, 4, 5}, {10, 11, 12, 13, 14}, {20, 21, 22, 23, 24}});
    // A different middle row makes vertical averaging visible. For 4:2:0, (10 + 11 + 99 + 99) / 4
    // = 54.75 gives 55, and the right edge, (14 + 99) / 2 = 56.5, gives 57. The last row stands
    // alone and gives 11 13 14, as in 4:2:2.
    for (int x = 0; x < 5; ++x) src.planes[1].at(x, 1) = 99;
    const struct {
        ColorConversion* convert;
        std::vector<Bytes> cb_rows;
    } cases[] = {{&convert_yuv444_to_yuv422, {{11, 13, 14}, {99, 99, 99}, {11, 13, 14}}},
                 {&convert_yuv444_to_yuv420, {{55, 56, 57}, {11, 13, 14}}}};
    for (const auto& [convert, cb_rows] : cases) {
        const ImageView dst = any_image(trial, 5, 3);
        ASSERT_EQ(convert(src, dst), PrimitiveStatus::kOk);
        EXPECT_EQ(Bytes(dst.planes[0].data, dst.planes[0].data + 5), (Bytes{1, 2, 3, 4, 5}));
        // The number of `cb_rows` is the number of chroma rows, three for 4:2:2 and two for 4:2:0.
        // Cr is alike in all source rows, so one expectation serves both.
        for (size_t y = 0; y < cb_rows.size(); ++y) {
            EXPECT_EQ(Bytes(dst.planes[1].row(y), dst.planes[1].row(y) + 3), cb_rows[y]) << y;
            EXPECT_EQ(Bytes(dst.planes[2].row(y), dst.planes[2].row(y) + 3), (Bytes{21, 23, 24})) << y;
        }
    }
}

// From 4:2:0, 4:4:4 repeats each chroma sample for the 2x2 pixels that it covers, as far as an odd size reaches.
TEST(ColorConversions, Yuv420ChromaIsRepeatedFor444) {
    Trial trial(1);
    const ImageView src = patterned(trial, 5, 3, {{1, 2, 3, 4, 5}, {10, 20, 30}, {11, 21, 31}});
    // The second chroma row, 40 50 60, reaches only pixel row 2, as the height is 3.
    for (int x = 0; x < 3; ++x) src.planes[1].at(x, 1) = static_cast<uint8_t>(40 + 10 * x);
    const ImageView dst = any_image(trial, 5, 3);
    ASSERT_EQ(convert_yuv420_to_yuv444(src, dst), PrimitiveStatus::kOk);
    const std::vector<Bytes> cb_rows = {{10, 10, 20, 20, 30}, {10, 10, 20, 20, 30}, {40, 40, 50, 50, 60}};
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(Bytes(dst.planes[0].row(y), dst.planes[0].row(y) + 5), (Bytes{1, 2, 3, 4, 5})) << y;
        EXPECT_EQ(Bytes(dst.planes[1].row(y), dst.planes[1].row(y) + 5), cb_rows[y]) << y;
        EXPECT_EQ(Bytes(dst.planes[2].row(y), dst.planes[2].row(y) + 5), (Bytes{11, 11, 21, 21, 31})) << y;
    }
}

/// NV12 of 5 x 2 pixels whose rows are `pitch` bytes apart: the picture, then guard bytes.
struct Nv12Picture {
    static constexpr int kWidth = 5;
    static constexpr uint8_t kGuard = 0xEE;

    // Room for two luma rows, one chroma row and four bytes more. All of it starts as guard, so a
    // byte that a conversion leaves alone still reads 0xEE.
    explicit Nv12Picture(int pitch) : pitch(pitch), bytes(3 * pitch + 4, kGuard) {}

    ImageView view() {
        // The chroma plane claims five bytes although three Cb/Cr pairs take six; only the pitch
        // tells whether the sixth exists. The planes point into `bytes`, so the view must not
        // outlive the picture.
        return {
            kWidth, 2, {Plane<uint8_t>{bytes.data(), pitch, kWidth, 2}, {bytes.data() + 2 * pitch, pitch, kWidth, 1}}};
    }
    // Runs to the end of the buffer, `pitch` + 4 bytes, so that writes beyond the row show up.
    Bytes chroma_row() const { return {bytes.begin() + 2 * pitch, bytes.end()}; }

    int pitch;
    Bytes bytes;
};

// At an odd width the last Cr has a place only in the padding of the chroma row. Without padding it was read from, and
// written to, the byte beyond the row: beyond the picture's memory in the last row.
TEST(ColorConversions, Nv12OfAnOddWidthKeepsWithinItsRows) {
    const struct {
        int pitch;
        Bytes read_cr;      ///< From the chroma row 10 20 11 21 12, and 22 where it has room.
        Bytes written_row;  ///< Of the chroma row and what follows it.
    } cases[] = {
        {5, {20, 21, 21}, {10, 20, 11, 21, 12, 0xEE, 0xEE, 0xEE, 0xEE}},
        {6, {20, 21, 22}, {10, 20, 11, 21, 12, 22, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& [pitch, read_cr, written_row] : cases) {
        SCOPED_TRACE(pitch);
        Trial trial(1);
        Nv12Picture nv12(pitch);
        const Bytes chroma = {10, 20, 11, 21, 12, 22};
        // At a pitch of 5 the 22 is not copied and the byte after the row stays 0xEE. Reading it
        // would make the third Cr 238 instead of a repeated 21.
        std::copy_n(chroma.begin(), pitch, nv12.bytes.begin() + 2 * pitch);
        const ImageView planar = any_image(trial, Nv12Picture::kWidth, 2);
        ASSERT_EQ(convert_nv12_to_yuv420(nv12.view(), planar), PrimitiveStatus::kOk);
        EXPECT_EQ(Bytes(planar.planes[1].data, planar.planes[1].data + 3), (Bytes{10, 11, 12}));
        EXPECT_EQ(Bytes(planar.planes[2].data, planar.planes[2].data + 3), read_cr);

        Nv12Picture written(pitch);
        const ImageView source = patterned(trial, Nv12Picture::kWidth, 2, {{0}, {10, 11, 12}, {20, 21, 22}});
        ASSERT_EQ(convert_yuv420_to_nv12(source, written.view()), PrimitiveStatus::kOk);
        EXPECT_EQ(written.chroma_row(), written_row);
    }
}

TEST(ColorConversions, RefusalsAndTheOddSizeWarning) {
    Trial trial(1);
    const ImageView src = patterned(trial, 6, 3, {{235}, {128}, {128}});
    ImageView dst = patterned(trial, 3, 3, {{1}});
    // The destination's size sets the area, and its odd last column and row are skipped: of 3 x 3
    // pixels 2 x 2 are written. Byte 5 of row 1 ends the second pixel, while byte 6 and row 2 keep
    // their 1.
    EXPECT_EQ(convert_yuv420_to_bgr24(src, dst), PrimitiveStatus::kOddSize);
    EXPECT_EQ((Bytes{dst.planes[0].at(5, 1), dst.planes[0].at(6, 1), dst.planes[0].at(0, 2)}), (Bytes{255, 1, 1}));

    // A width of 6 is even but no multiple of the four pixels that share a 4:1:1 chroma sample.
    // For NV12, 1 is less than a chroma pair covers and 8 is wider than the source.
    EXPECT_EQ(convert_yuv420_to_yuv411(src, any_image(trial, 6, 2)), PrimitiveStatus::kBadSize);
    EXPECT_EQ(convert_yuv420_to_nv12(src, any_image(trial, 1, 2)), PrimitiveStatus::kBadSize);
    EXPECT_EQ(convert_yuv420_to_nv12(src, any_image(trial, 8, 2)), PrimitiveStatus::kBadSize);
    // The size is still an odd 3 x 3, so the missing plane has to take precedence over the
    // warning.
    dst.planes[2].data = nullptr;
    EXPECT_EQ(convert_bgr32_to_yuv420(src, dst), PrimitiveStatus::kNullPointer);
}

}  // namespace
}  // namespace kvx
