// Whole-sample prediction of a block from one or two references.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"

namespace kvx {

using BlockTransfer = void(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step);
using BlockAverage = void(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, uint8_t* dst,
                          ptrdiff_t dst_step);

/// dst = src
KVX_PRIMITIVE(copy_block_8x8_u8, BlockTransfer);
KVX_PRIMITIVE(copy_block_16x16_u8, BlockTransfer);

/// dst = (dst + src + 1) >> 1
KVX_PRIMITIVE(average_into_8x8_u8, BlockTransfer);
KVX_PRIMITIVE(average_into_16x16_u8, BlockTransfer);

/// dst = (a + b + 1) >> 1
KVX_PRIMITIVE(average_blocks_8x8_u8, BlockAverage);
KVX_PRIMITIVE(average_blocks_16x16_u8, BlockAverage);

}  // namespace kvx
