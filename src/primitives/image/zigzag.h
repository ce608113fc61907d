// The zigzag order of an 8x8 block's coefficients (ITU-T T.81 Figure A.6), which JPEG, MPEG and H.26x share.
#pragma once

#include <array>
#include <cstdint>

namespace kvx {

/// The row-major position of each coefficient, in scan order.
inline constexpr std::array<uint8_t, 64> kZigzag8x8 = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

/// The two blocks must be separate.
template <typename T>
constexpr void zigzag_to_natural_8x8(const T* src, T* dst) {
    for (int i = 0; i < 64; ++i) dst[kZigzag8x8[i]] = src[i];
}

}  // namespace kvx
