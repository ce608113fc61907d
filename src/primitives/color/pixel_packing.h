// Row kernels that rearrange the bytes and bits of pixels. They trust their arguments, and their rows don't overlap.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

/// Separates `count` pairs of bytes.
KVX_PRIMITIVE(split_pairs_u8, void(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count));
KVX_PRIMITIVE(merge_pairs_u8, void(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count));

/// From BGR32 pixels. Bits that don't fit are dropped.
using PackRow = void(const uint8_t* bgr32, uint8_t* dst, int count);
KVX_PRIMITIVE(pack_row_bgr24, PackRow);
KVX_PRIMITIVE(pack_row_rgb32, PackRow);
KVX_PRIMITIVE(pack_row_bgr565, PackRow);
KVX_PRIMITIVE(pack_row_bgr555, PackRow);
KVX_PRIMITIVE(pack_row_bgr444, PackRow);

/// To BGR32 pixels with the given fourth byte. Bits that the source lacks are zero.
using UnpackRow = void(const uint8_t* src, uint8_t* bgr32, int count, uint8_t alpha);
KVX_PRIMITIVE(unpack_row_bgr24, UnpackRow);
KVX_PRIMITIVE(unpack_row_bgr32, UnpackRow);
KVX_PRIMITIVE(unpack_row_bgr565, UnpackRow);
KVX_PRIMITIVE(unpack_row_bgr555, UnpackRow);
KVX_PRIMITIVE(unpack_row_gray, UnpackRow);

}  // namespace kvx
