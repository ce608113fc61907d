// Writes the components of a decoded image into the caller's picture, converting their colours.
#pragma once

#include <array>
#include <span>

#include "media/jpeg/component.h"

namespace kvx::jpeg {

struct Destination {
    /// As bytes: samples of more than 8 bits take two. An interleaved picture has only the first plane.
    std::array<Plane<uint8_t>, kMaxComponents> planes;
    bool planar = false;  ///< The components stay as they are, each at its own resolution.
    /// Of an interleaved picture. `kYCbCr` is packed 4:2:2 (YUY2); `kUnknown` takes the components unconverted.
    Color color = Color::kUnknown;
    int precision = 8;
    int scale_divisor = 1;  ///< 1, 2, 4 or 8, for 8-bit images of the DCT processes.
};

/// `kWrongParameters` when the image doesn't fit, `kNotImplemented` when its colours can't be converted.
JpegStatus check_destination(const FrameHeader& frame, Color color, const Destination& destination);

/// The side of the samples that one data unit of this component has to give.
int output_unit_size(const FrameHeader& frame, size_t component, const Destination& destination);

void write_image(const FrameHeader& frame, Color color, std::span<CJPEGColorComponent> components,
                 const Destination& destination);

}  // namespace kvx::jpeg
