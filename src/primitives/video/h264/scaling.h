// Scaling of H.264 transform coefficient levels (8.5.9, 8.5.12.1), with the shift by qP / 6 folded into the factors
// so that one formula serves every quantiser and both block sizes.
#pragma once

#include <array>
#include <cstdint>

namespace kvx::h264::dsp {

/// normAdjust4x4 and normAdjust8x8 by qP % 6 and class of position (8.5.9).
inline constexpr uint8_t kNormAdjust4x4[6][3] = {
    {10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23},
};
inline constexpr uint8_t kNormAdjust8x8[6][6] = {
    {20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43},
};

constexpr int norm_adjust4x4(int m, int i, int j) {
    if (i % 2 != j % 2) return kNormAdjust4x4[m][2];
    return kNormAdjust4x4[m][i % 2];
}

constexpr int norm_adjust8x8(int m, int i, int j) {
    if (i % 4 == 0 && j % 4 == 0) return kNormAdjust8x8[m][0];
    if (i % 2 == 1 && j % 2 == 1) return kNormAdjust8x8[m][1];
    if (i % 4 == 2 && j % 4 == 2) return kNormAdjust8x8[m][2];
    if (i % 4 != 0 && j % 4 != 0) return kNormAdjust8x8[m][5];
    return kNormAdjust8x8[m][(i + j) % 2 == 1 ? 3 : 4];
}

/// What each level of a block is multiplied by, in 64ths and in raster order.
using Scales4x4 = std::array<int32_t, 16>;
using Scales8x8 = std::array<int32_t, 64>;

/// The scales for the 16 weights of a scaling list in raster order (all 16 when flat) and a qP of 0 to 90, which
/// includes the bit depth's offset.
constexpr Scales4x4 make_scales4x4(const uint8_t* weights, int qp) {
    Scales4x4 scales{};
    for (int k = 0; k < 16; ++k) scales[k] = (weights[k] * norm_adjust4x4(qp % 6, k / 4, k % 4)) << (qp / 6 + 2);
    return scales;
}

/// The same for the 64 weights of an 8x8 block.
constexpr Scales8x8 make_scales8x8(const uint8_t* weights, int qp) {
    Scales8x8 scales{};
    for (int k = 0; k < 64; ++k) scales[k] = (weights[k] * norm_adjust8x8(qp % 6, k / 8, k % 8)) << (qp / 6);
    return scales;
}

/// Leaves a level as it is: for DC levels, which are scaled after their transform, and for transform bypass.
inline constexpr int32_t kUnitScale = 64;

/// One scaled coefficient. A decoder does best to apply this to each level as it parses it.
constexpr int32_t dequantise(int32_t level, int32_t scale) {
    return static_cast<int32_t>((int64_t{level} * scale + 32) >> 6);
}

}  // namespace kvx::h264::dsp
