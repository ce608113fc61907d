/*
 * Checks that a padded picture built in bands of lines equals one built in a single call. Copies
 * are compared with the source sample by sample, including the repeated last column and row and
 * the lines not yet reached. Borders are compared with those of a picture extended as a whole.
 * Both loops hand over the bands from the top down without gaps, and the last band is cut at the
 * picture's height.
 */
#include "media/video/padded_picture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/signals.h"

namespace kvx {
namespace {

// Larger than the 37x23 source, so there are columns and rows to fill by repetition before the
// border begins.
constexpr PictureGeometry kGeometry = {.width = 48, .height = 32, .border = 32};

/// Odd sizes, so that the last column and row are repeated, in chroma too.
VideoData odd_picture(support::Clip& clip) {
    VideoData picture;
    picture.InitForColorFormat(clip.width, clip.height, ColorFormat::kYuv420);
    for (const int plane : {0, 1, 2}) picture.SetPlane(clip.plane(0, plane), plane);
    return picture;
}

/// Whether the lines from `first` to `end` of each plane hold the source's samples, with its last column and row
/// repeated, and the others are as they were.
bool holds_lines(const PaddedPicture& picture, const VideoData& source, int first, int end, uint8_t luma_before) {
    for (const int index : {0, 1, 2}) {
        const Plane<const uint8_t> from = source.GetPlane(index), to = picture.plane(index);
        const int shift = index > 0;
        const uint8_t before = index > 0 ? PaddedPicture::kNeutralChroma : luma_before;
        for (int y = 0; y < to.height; ++y) {
            const bool is_copied = y >= first >> shift && y < end >> shift;
            for (int x = 0; x < to.width; ++x) {
                const uint8_t wanted =
                    is_copied ? from.row(std::min(y, from.height - 1))[std::min(x, from.width - 1)] : before;
                if (to.row(y)[x] != wanted) return false;
            }
        }
    }
    return true;
}

TEST(PaddedPicture, BandsCopiedFromTheTopMakeTheWholeCopyAndTouchNothingElse) {
    support::Clip clip = support::noise_clip(37, 23, 1);
    const VideoData source = odd_picture(clip);
    PaddedPicture whole(kGeometry);
    whole.copy_from(source);
    EXPECT_TRUE(holds_lines(whole, source, 0, kGeometry.height, PaddedPicture::kBlackLuma));
    // Six does not divide 32, so its last band has just the two lines from 30.
    for (const int band : {2, 6, 16, 32}) {
        SCOPED_TRACE(band);
        PaddedPicture banded(kGeometry);
        for (int first = 0; first < kGeometry.height; first += band) {
            const int end = std::min(first + band, kGeometry.height);
            banded.copy_from(source, first, end);
            EXPECT_TRUE(holds_lines(banded, source, 0, end, PaddedPicture::kBlackLuma));
        }
    }
}

/// The plane and its border.
Plane<const uint8_t> with_border(const PaddedPicture& picture, int index) {
    const int border = kGeometry.border >> (index > 0);
    const Plane<const uint8_t> plane = picture.plane(index);
    // The window starts at negative coordinates, inside the border: 112x96 samples for luma, 56x48
    // for chroma.
    return plane.window(-border, -border, plane.width + 2 * border, plane.height + 2 * border);
}

bool have_same_samples(const PaddedPicture& a, const PaddedPicture& b) {
    return std::ranges::all_of(std::array{0, 1, 2}, [&](int index) {
        const Plane<const uint8_t> first = with_border(a, index), second = with_border(b, index);
        for (int y = 0; y < first.height; ++y)
            if (!std::ranges::equal(first.samples(y), second.samples(y))) return false;
        return true;
    });
}

TEST(PaddedPicture, BordersExtendedBandByBandFromTheTopAreThoseOfTheWholeAndNoMore) {
    support::Clip clip = support::noise_clip(37, 23, 1);
    PaddedPicture source(kGeometry);
    source.copy_from(odd_picture(clip));
    PaddedPicture whole = source;
    whole.extend_borders(kGeometry.width, kGeometry.height);
    for (const int band : {2, 6, 16, 32}) {
        SCOPED_TRACE(band);
        PaddedPicture banded = source;
        for (int first = 0; first < kGeometry.height; first += band) {
            const int end = std::min(first + band, kGeometry.height);
            banded.extend_borders_of_lines(first, end);
            // The border beside the next line is still as the picture began.
            if (end < kGeometry.height) {
                // After the last band this row would lie below the picture, in the bottom border,
                // so only earlier bands are checked.
                EXPECT_EQ(banded.plane(0).row(end)[-1], PaddedPicture::kBlackLuma);
            }
        }
        EXPECT_TRUE(have_same_samples(banded, whole));
    }
}

}  // namespace
}  // namespace kvx
