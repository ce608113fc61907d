// The uncompressed data chunk at the start of a VP8 frame (RFC 6386 9.1), which states the size of the pictures on
// each key frame, and where the frame's partitions lie (9.5). The frames themselves are decoded elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "primitives/bitstream/byte_order.h"

namespace kvx::vp8 {

/// A field of three bytes, least significant first: the frame tag (9.1) and the sizes of the token partitions (9.5).
inline uint32_t load_le24(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16;
}

struct KeyFrameHeader {
    int width = 0, height = 0;                     ///< Of the decoded picture, in samples.
    int horizontal_scale = 0, vertical_scale = 0;  ///< The upscaling that the picture asks of its display.
};

/// Nothing where `frame` isn't a key frame, or is cut short within the chunk.
std::optional<KeyFrameHeader> parse_key_frame_header(ByteSpan frame);

/// A run of a frame's bytes.
struct Extent {
    size_t offset = 0, size = 0;
};

/// The first partition, of the frame header, modes and motion vectors; then the 1, 2, 4 or 8 partitions of the DCT
/// tokens, the last of which runs to the end of the frame.
struct FramePartitions {
    Extent first;
    std::vector<Extent> tokens;
};

/// Nothing where the frame is cut short within its header or its table of partition sizes, or states partitions
/// that run past its end.
std::optional<FramePartitions> find_partitions(ByteSpan frame);

}  // namespace kvx::vp8
