// The forward integer transforms of H.264, of which those of 8.5.12 and 8.5.13 are the inverses. The butterflies take
// scalars or vectors.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/video/h264/block.h"

namespace kvx::h264::dsp {

// The 4-point matrix has the rows (1 1 1 1), (2 1 -1 -2), (1 -1 -1 1) and (1 -2 2 -1). Nothing is
// shifted, so the result is exact and either direction may go first.
template <typename Lane>
[[gnu::always_inline]] inline std::array<Lane, 4> forward_butterfly(const std::array<Lane, 4>& x) {
    const Lane sum03 = x[0] + x[3];
    const Lane sum12 = x[1] + x[2];
    const Lane difference03 = x[0] - x[3];
    const Lane difference12 = x[1] - x[2];
    return {sum03 + sum12, difference03 + difference03 + difference12, sum03 - sum12,
            difference03 - difference12 - difference12};
}

// Here the shifts round down: a d0 of 1 adds 1 to odd0, but one of -1 adds -2. The order of the
// passes therefore affects the result, and transform_quant_8x8 transposes first to start along the
// rows, as forward_transform does.
template <typename Lane>
[[gnu::always_inline]] inline std::array<Lane, 8> forward_butterfly(const std::array<Lane, 8>& x) {
    const Lane s0 = x[0] + x[7], s1 = x[1] + x[6], s2 = x[2] + x[5], s3 = x[3] + x[4];
    const Lane d0 = x[0] - x[7], d1 = x[1] - x[6], d2 = x[2] - x[5], d3 = x[3] - x[4];
    const Lane even0 = s0 + s3, even1 = s1 + s2, even2 = s0 - s3, even3 = s1 - s2;
    const Lane odd0 = d1 + d2 + d0 + (d0 >> 1);
    const Lane odd1 = d0 - d3 - d2 - (d2 >> 1);
    const Lane odd2 = d0 + d3 - d1 - (d1 >> 1);
    const Lane odd3 = d1 - d2 + d3 + (d3 >> 1);
    // Before rounding, output 1 is (12 * d0 + 10 * d1 + 6 * d2 + 3 * d3) / 8.
    return {even0 + even1, odd0 + (odd3 >> 2), even2 + (even3 >> 1), odd1 + (odd2 >> 2),
            even0 - even1, odd2 - (odd1 >> 2), (even2 >> 1) - even3, (odd0 >> 2) - odd3};
}

/// The coefficients of source - prediction in raster order, for a `Size` of 4 or 8.
template <int Size, typename Sample>
std::array<int32_t, Size * Size> forward_transform(Block<const Sample> source, Block<const Sample> prediction) {
    std::array<int32_t, Size * Size> coefficients;
    std::array<int32_t, Size> line;
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) line[x] = source(x, y) - prediction(x, y);
        line = forward_butterfly(line);
        for (int x = 0; x < Size; ++x) coefficients[Size * y + x] = line[x];
    }
    // The columns are done in place, as `line` holds a whole column before any is overwritten. A
    // 4x4 residual of all ones gives rows of 4, 0, 0, 0, then 16 as the only nonzero coefficient.
    for (int x = 0; x < Size; ++x) {
        for (int y = 0; y < Size; ++y) line[y] = coefficients[Size * y + x];
        line = forward_butterfly(line);
        for (int y = 0; y < Size; ++y) coefficients[Size * y + x] = line[y];
    }
    return coefficients;
}

}  // namespace kvx::h264::dsp
