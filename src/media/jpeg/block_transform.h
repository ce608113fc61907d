// From the quantised coefficients of a block to its samples (T.81 A.3).
#pragma once

#include "media/jpeg/entropy_decoder.h"
#include "primitives/memory/plane.h"

namespace kvx::jpeg {

/// `samples` is 8, 4, 2 or 1 wide and high: the smaller sizes scale the block down.
void dequant_idct8x8_jpeg_u8(const Block& block, const QuantTable& quant, Plane<uint8_t> samples);

/// At full size, of coefficients that are dequantised already and lie up to zigzag position `last`. Leaves `values`
/// zero, ready for the next block.
void idct8x8_jpeg_u8(Block& values, int last, uint8_t* samples, ptrdiff_t stride);

/// At full size, of the top-left `corner` by `corner` coefficients only: 4, 2 or 1.
void dequant_idct8x8_corner_jpeg_u8(const Block& block, const QuantTable& quant, int corner, Plane<uint8_t> samples);

/// 12-bit samples, at full size.
void dequant_idct8x8_jpeg_u16(const Block& block, const QuantTable& quant, Plane<uint16_t> samples);

}  // namespace kvx::jpeg
