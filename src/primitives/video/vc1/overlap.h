// The overlap smoothing of VC-1, across an edge between two intra blocks whose samples are not clipped yet.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::vc1 {

/// Smooths eight lines. `samples` is the first sample behind the edge; `across` and `along` are the distances to the
/// next sample of its line and to the next line.
inline void smooth_overlap(int16_t* samples, ptrdiff_t across, ptrdiff_t along) {
    for (int line = 0; line < 8; ++line, samples += along) {
        const int r0 = 4 - (line & 1), r1 = 7 - r0;
        const int x0 = samples[-2 * across], x1 = samples[-across], x2 = samples[0], x3 = samples[across];
        samples[-2 * across] = static_cast<int16_t>((7 * x0 + x3 + r0) >> 3);
        samples[-across] = static_cast<int16_t>((-x0 + 7 * x1 + x2 + x3 + r1) >> 3);
        samples[0] = static_cast<int16_t>((x0 + x1 + 7 * x2 - x3 + r0) >> 3);
        samples[across] = static_cast<int16_t>((x0 + 7 * x3 + r1) >> 3);
    }
}

}  // namespace kvx::vc1
