// Quantiser tables: the default scaling lists and the chroma quantiser.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace kvx::h264 {

inline constexpr int kMaxQp = 51;

/// Scaling lists are kept in raster order.
using ScalingList4x4 = std::array<uint8_t, 16>;
using ScalingList8x8 = std::array<uint8_t, 64>;

/// Every entry of Flat_4x4_16 and Flat_8x8_16.
inline constexpr uint8_t kFlatScale = 16;

// Tables 7-3 and 7-4
inline constexpr ScalingList4x4 kDefault4x4Intra = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
inline constexpr ScalingList4x4 kDefault4x4Inter = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};
inline constexpr ScalingList8x8 kDefault8x8Intra = {6,  10, 13, 16, 18, 23, 25, 27, 10, 11, 16, 18, 23, 25, 27, 29,
                                                    13, 16, 18, 23, 25, 27, 29, 31, 16, 18, 23, 25, 27, 29, 31, 33,
                                                    18, 23, 25, 27, 29, 31, 33, 36, 23, 25, 27, 29, 31, 33, 36, 38,
                                                    25, 27, 29, 31, 33, 36, 38, 40, 27, 29, 31, 33, 36, 38, 40, 42};
inline constexpr ScalingList8x8 kDefault8x8Inter = {9,  13, 15, 17, 19, 21, 22, 24, 13, 13, 17, 19, 21, 22, 24, 25,
                                                    15, 17, 19, 21, 22, 24, 25, 27, 17, 19, 21, 22, 24, 25, 27, 28,
                                                    19, 21, 22, 24, 25, 27, 28, 30, 21, 22, 24, 25, 27, 28, 30, 32,
                                                    22, 24, 25, 27, 28, 30, 32, 33, 24, 25, 27, 28, 30, 32, 33, 35};

// Table 8-15
inline constexpr std::array<uint8_t, kMaxQp + 1> kChromaQp = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

/// QpBdOffset: how far the quantiser reaches below zero at this bit depth.
constexpr int qp_bit_depth_offset(int bit_depth) {
    return 6 * (bit_depth - 8);
}

/// QPC (without QpBdOffsetC) for the luma quantiser QPY and a chroma_qp_index_offset.
constexpr int chroma_qp(int luma_qp, int index_offset, int chroma_bit_depth = 8) {
    const int index = std::clamp(luma_qp + index_offset, -qp_bit_depth_offset(chroma_bit_depth), kMaxQp);
    return index < 0 ? index : kChromaQp[index];
}

}  // namespace kvx::h264
