// The uncompressed data chunk at the start of a VP8 frame (RFC 6386 9.1), which states the size of the pictures on
// each key frame. The frames themselves are decoded elsewhere.
#pragma once

#include <optional>

#include "primitives/bitstream/byte_order.h"

namespace kvx::vp8 {

struct KeyFrameHeader {
    int width = 0, height = 0;                     ///< Of the decoded picture, in samples.
    int horizontal_scale = 0, vertical_scale = 0;  ///< The upscaling that the picture asks of its display.
};

/// Nothing where `frame` isn't a key frame, or is cut short within the chunk.
std::optional<KeyFrameHeader> parse_key_frame_header(ByteSpan frame);

}  // namespace kvx::vp8
