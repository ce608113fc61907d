// Conversions of 8-bit pictures between the YCbCr and RGB layouts.
//
// A conversion covers the width and height of its destination. Planar pictures are ordered Y, Cb, Cr; a subsampled
// plane rounds its size up, and a packed row consists of whole groups. Only the planes' pointers and strides are used,
// and rows may run upwards. Colour follows ITU-R BT.601, with video-range YCbCr and full-range RGB.
//
// A missing plane gives `kNullPointer`, and after that a size below the stated least one `kBadSize`.
#pragma once

#include <optional>

#include "primitives/color/image_view.h"
#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/image_geometry.h"

namespace kvx {

using ColorConversion = PrimitiveStatus(const ConstImageView& src, const ImageView& dst);
/// `alpha` becomes the fourth byte of every pixel.
using ColorConversionWithAlpha = PrimitiveStatus(const ConstImageView& src, const ImageView& dst, uint8_t alpha);
/// The fourth byte of a pixel that covers what lies behind it.
inline constexpr uint8_t kOpaqueAlpha = 255;

/// How a size breaks a `SizeRule` along one axis.
struct SizeFault {
    bool in_width;
    int value;
    int least;
    int step;
};

/// The sizes that a conversion takes whole: at least `least`, in steps of `step`. A conversion refuses others.
struct SizeRule {
    ImageSize least{1, 1};
    ImageSize step{1, 1};

    std::optional<SizeFault> fault(ImageSize size) const {
        if (size.width < least.width || size.width % step.width != 0)
            return SizeFault{true, size.width, least.width, step.width};
        if (size.height < least.height || size.height % step.height != 0)
            return SizeFault{false, size.height, least.height, step.height};
        return std::nullopt;
    }
};
/// Chroma pairs that take two pixels.
inline constexpr SizeRule kPairs{.least = {2, 1}};
/// 2x2 blocks of pixels that take their chroma together.
inline constexpr SizeRule kBlocks{.least = {2, 2}};
/// Whole 2x2 blocks only.
inline constexpr SizeRule kEvenBlocks{.least = {2, 2}, .step = {2, 2}};
/// Whole pairs of rows and columns; the rest is left out, with `kOddSize`.
inline constexpr SizeRule kEvenSizes{.step = {2, 2}};
/// A chroma sample for each four pixels of a row.
inline constexpr SizeRule kQuads{.least = {4, 1}, .step = {4, 1}};

// To and from 4:2:0, `kPairs`. Chroma rows are dropped or repeated, never filtered.
ColorConversion convert_yuv422_to_yuv420, convert_yuv420_to_yuv422;
ColorConversion convert_yuv420_to_nv12, convert_nv12_to_yuv420;
ColorConversion convert_yuy2_to_yuv420, convert_uyvy_to_yuv420, convert_yuy2_to_nv12, convert_uyvy_to_nv12;
ColorConversion convert_yuv420_to_yuy2, convert_yuv420_to_uyvy, convert_nv12_to_yuy2, convert_nv12_to_uyvy;

// Among the 4:2:2 layouts, `kPairs`.
ColorConversion convert_yuy2_to_yuv422, convert_uyvy_to_yuv422, convert_yuv422_to_yuy2;
ColorConversion convert_yuy2_to_uyvy, convert_uyvy_to_yuy2;

/// Each chroma sample is the mean of those of the pixels that it covers.
ColorConversion convert_yuv444_to_yuv420, convert_yuv444_to_yuv422;
/// Each chroma sample is repeated for the 2x2 pixels that it covers.
ColorConversion convert_yuv420_to_yuv444;
/// Keeps the even chroma columns and interpolates the rows; `kQuads`.
ColorConversion convert_yuv420_to_yuv411;
/// Keeps the even chroma rows and interpolates the columns.
ColorConversion convert_yuv411_to_yuv420;
/// Luma as it stands, with neutral chroma: a 4:0:0 picture seen as 4:2:0 (ISO/IEC 14496-10, 6.2).
ColorConversion convert_gray_to_yuv420;
/// Chroma is dropped or repeated both ways.
ColorConversion convert_yuv420_to_y41p, convert_y41p_to_yuv420;

// These four convert only the even part of an odd-sized picture, and then answer `kOddSize`. The first interpolates
// the chroma along the rows; the last two need at least 2x2.
ColorConversionWithAlpha convert_yuv420_to_bgr32;
ColorConversion convert_yuv420_to_bgr24, convert_bgr24_to_yuv420, convert_bgr32_to_yuv420;
/// The same four over the whole picture. The last column and row of an odd size take the chroma sample that covers
/// them (4:2:0 rounds its chroma planes up), and from RGB that sample is the mean of the pixels that it covers.
ColorConversionWithAlpha convert_whole_yuv420_to_bgr32;
ColorConversion convert_whole_yuv420_to_bgr24, convert_whole_bgr24_to_yuv420, convert_whole_bgr32_to_yuv420;

ColorConversionWithAlpha convert_yuv444_to_bgr32, convert_yuv444_to_rgb32;
ColorConversion convert_yuv420_to_bgr565, convert_yuv420_to_bgr555, convert_yuv420_to_bgr444;

// The last pixel of an odd packed row takes its Cr from the pair before it. The first two need at least 2x1.
ColorConversionWithAlpha convert_yuy2_to_bgr32;
ColorConversion convert_yuy2_to_bgr24, convert_yuy2_to_bgr565, convert_yuy2_to_bgr555, convert_yuy2_to_bgr444;
ColorConversionWithAlpha convert_uyvy_to_bgr32;

// Chroma is that of the mean colour of the pixels that share it. At least 2x2 for 4:2:0 and 2x1 for 4:2:2, but any
// size for UYVY.
ColorConversion convert_bgr565_to_yuv420, convert_bgr555_to_yuv420;
ColorConversion convert_bgr24_to_yuy2, convert_bgr32_to_yuy2, convert_bgr565_to_yuy2, convert_bgr555_to_yuy2;
ColorConversion convert_bgr24_to_yuv422, convert_bgr32_to_yuv422, convert_bgr32_to_uyvy;

// Without arithmetic: the fields of 16-bit pixels are widened by shifting, and grey fills all three colours.
ColorConversion convert_bgr32_to_bgr24, convert_bgr565_to_bgr24, convert_bgr555_to_bgr24, convert_gray_to_bgr24;
ColorConversionWithAlpha convert_bgr24_to_bgr32, convert_bgr32_to_bgr32, convert_gray_to_bgr32;

}  // namespace kvx
