// An inverse DCT to samples that reads only as many coefficients as a block is known to have.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

/// Unlike the other transforms it takes its coefficients COLUMN by column. `last` is the scan position of the last one
/// that is not 0: up to 9 only the upper left 4x4 are read, and at 0 the block is filled with DC / 8, truncated.
void idct8x8_sparse_s16_to_u8(const int16_t* coefficients, uint8_t* dst, ptrdiff_t dst_step, int last);

}  // namespace kvx
