// Coefficient scans (8.5.6, 8.5.7).
#pragma once

#include <array>
#include <cstdint>

namespace kvx::h264 {

// Each scan maps a position in the bitstream to the raster index `x + width * y` of the coefficient.
inline constexpr std::array<uint8_t, 16> kZigzagScan4x4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Goes down before it goes across: the second position is 4, so x = 0 and y = 1, where the zigzag
// scan has 1, so x = 1 and y = 0.
inline constexpr std::array<uint8_t, 16> kFieldScan4x4 = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
inline constexpr std::array<uint8_t, 64> kZigzagScan8x8 = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// Three coefficients of column 0 (0, 8, 16) come before the first of column 1.
inline constexpr std::array<uint8_t, 64> kFieldScan8x8 = {
    0,  8,  16, 1,  9,  24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5, 20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};
// The width is 2 here, and positions equal raster indices.
inline constexpr std::array<uint8_t, 4> kChromaDcScan420 = {0, 1, 2, 3};
// Two wide and four high: position 1 maps to 2, so x = 0 and y = 1.
inline constexpr std::array<uint8_t, 8> kChromaDcScan422 = {0, 2, 1, 4, 6, 3, 5, 7};

}  // namespace kvx::h264
