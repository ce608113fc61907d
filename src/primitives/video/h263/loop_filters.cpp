/*
 * Smooths 8-bit samples: one filter averages a whole block into a separate destination, the other
 * two soften eight lines across a block edge in place. Those two share one routine and differ in
 * which stride crosses the edge; the quantiser picks the strength.
 */
#include "primitives/video/h263/loop_filters.h"

#include <algorithm>
#include <cstdlib>

namespace kvx {
namespace {

// Table J.2, by QUANT
constexpr uint8_t kStrength[32] = {
    0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12, 12,
};

/// `across` leads from one of the four samples A, B | C, D to the next, `along` to the next such line.
inline void deblock_edge(uint8_t* edge, ptrdiff_t across, ptrdiff_t along, int strength) {
    for (int line = 0; line < 8; ++line, edge += along) {
        const int a = edge[-2 * across], b = edge[-across], c = edge[0], d = edge[across];
        const int step = (a - 4 * b + 4 * c - d) / 8;
        // The correction grows with the step up to `strength`, then falls to 0 at twice that, so
        // large jumps stay as they are. With strength 4, a step of 3 gives 3, 6 gives 2 and 8
        // gives 0.
        const int ramp = std::max(0, std::abs(step) - std::max(0, 2 * (std::abs(step) - strength)));
        const int inner = step < 0 ? -ramp : ramp;
        const int outer = std::clamp((a - d) / 4, -(ramp / 2), ramp / 2);
        // Needs no clamp: `outer` is at most a quarter of a - d, so both outer results stay
        // between a and d.
        edge[-2 * across] = static_cast<uint8_t>(a - outer);
        edge[-across] = static_cast<uint8_t>(std::clamp(b + inner, 0, 255));
        edge[0] = static_cast<uint8_t>(std::clamp(c - inner, 0, 255));
        edge[across] = static_cast<uint8_t>(d + outer);
    }
}

}  // namespace

void filter_loop_8x8_h261_u8(const uint8_t* src, ptrdiff_t src_step, uint8_t* dst, ptrdiff_t dst_step) {
    for (int y = 0; y < 8; ++y, src += src_step, dst += dst_step) {
        // A reach of 0 makes the outer rows count themselves four times, so column sums have
        // weight 4 in every row.
        const ptrdiff_t reach = y == 0 || y == 7 ? 0 : src_step;
        uint16_t columns[8];
        for (int x = 0; x < 8; ++x) columns[x] = static_cast<uint16_t>(src[x - reach] + 2 * src[x] + src[x + reach]);
        dst[0] = static_cast<uint8_t>((columns[0] + 2) >> 2);
        for (int x = 1; x < 7; ++x)
            dst[x] = static_cast<uint8_t>((columns[x - 1] + 2 * columns[x] + columns[x + 1] + 8) >> 4);
        dst[7] = static_cast<uint8_t>((columns[7] + 2) >> 2);
    }
}

void deblock_vertical_edge_h263_u8(uint8_t* edge, ptrdiff_t step, int quant) {
    deblock_edge(edge, 1, step, kStrength[quant]);
}

void deblock_horizontal_edge_h263_u8(uint8_t* edge, ptrdiff_t step, int quant) {
    deblock_edge(edge, step, 1, kStrength[quant]);
}

}  // namespace kvx
