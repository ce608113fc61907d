// What the images of a Motion JPEG stream hold, as its decoder gives them and the containers that carry one describe
// them.
#pragma once

#include <optional>

#include "media/core/color_format.h"
#include "media/jpeg/headers/segments.h"

namespace kvx::jpeg {

/// The layout of an image's samples, from its components and their sampling factors (T.81 B.2.2): grey, or YCbCr with
/// chroma at full, half or quarter width and full or half height. Other colour, and YCbCr sampled otherwise, is BGR.
ColorFormat image_color_format(const FrameHeader& frame, Color color);

/// That of the first image in `picture`; nothing where no image can be read.
std::optional<ColorFormat> image_color_format(ByteSpan picture);

/// The shape of a pixel that the JFIF header of the first image in `picture` states: densities without units are
/// the pixel aspect ratio (JFIF 1.02). Nothing where the image has no JFIF header, or states a resolution instead.
struct PixelAspect {
    int width = 1, height = 1;
};
std::optional<PixelAspect> pixel_aspect(ByteSpan picture);

}  // namespace kvx::jpeg
