// The RLE8 and RLE4 codings of BMP files.
#pragma once

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/memory/plane.h"

namespace kovix::codecs::image {

/// Writes a byte for each index of `bits` (8 or 4) bits, with the rows in the file's order. What the data skip or don't
/// reach stays as it is, and what lies beyond the last row is dropped.
void expand_run_lengths(kvx::ByteCursor data, int bits, kvx::Plane<uint8_t> indices);

}  // namespace kovix::codecs::image
