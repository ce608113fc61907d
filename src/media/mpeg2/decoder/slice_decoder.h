// The slice and macroblock layers (ISO/IEC 13818-2 6.2.4, 6.2.5).
#pragma once

#include <optional>

#include "media/mpeg2/decoder/picture_context.h"
#include "primitives/bitstream/bit_reader.h"

namespace kvx::mpeg2 {

/// A slice whose header and first macroblock address have been read.
struct Slice {
    BitReader bits;
    int quantiser_scale_code = 0;
    int first_address = 0;
};

/// `payload` follows the start code that ends in `slice_vertical_position`. Nothing for a slice outside the picture.
std::optional<Slice> parse_slice_header(const PictureContext& picture, int slice_vertical_position, ByteSpan payload);

struct SliceResult {
    int end_address = 0;  ///< Of the first macroblock that was not decoded.
    bool damaged = false;
};

/// Writes no macroblock at or after `limit`, so slices with separate ranges can be decoded at the same time.
SliceResult decode_slice(const PictureContext& picture, const Slice& slice, int limit);

}  // namespace kvx::mpeg2
