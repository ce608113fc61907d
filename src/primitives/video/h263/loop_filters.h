// The filters inside the coding loops of H.261 and H.263.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx {

/// H.261 3.2.3: (1, 2, 1) / 4 in both directions, except across the edges of the block.
void filter_loop_8x8_h261_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step);

/// H.263 Annex J, along 8 samples of an edge. `edge` is the first sample right of it or below it; `quant` is 1..31.
void deblock_vertical_edge_h263_u8(uint8_t* edge, ptrdiff_t step, int quant);
void deblock_horizontal_edge_h263_u8(uint8_t* edge, ptrdiff_t step, int quant);

}  // namespace kvx
