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

}  // namespace kvx::jpeg
