// The 8x8 coefficient block of H.261, H.263 and MPEG-4 Visual, and the orders in which it is sent.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/image/zigzag.h"
#include "primitives/memory/block_clearing.h"

namespace kvx {

/// Coefficients or their quantised levels, row by row.
struct alignas(16) CoefficientBlock : std::array<int16_t, 64> {
    void clear() { clear_block(*this); }
};

inline constexpr int kMinCoefficient = -2048;
inline constexpr int kMaxCoefficient = 2047;
inline constexpr int kMinQuant = 1;
inline constexpr int kMaxQuant = 31;

/// Bit n is set when `block[n]` is not zero.
inline uint64_t nonzero_mask(const CoefficientBlock& block) {
    uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m128i bytes = _mm_packs_epi16(load16(&block[i]), load16(&block[i + 8]));
        zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) << i;
    }
    return ~zeros;
}

inline bool has_ac_coefficients(const CoefficientBlock& block) {
    return nonzero_mask(block) > 1;
}

inline int count_zero_coeffs_s16(const CoefficientBlock& block) {
    return 64 - std::popcount(nonzero_mask(block));
}

struct Scan {
    constexpr explicit Scan(const std::array<uint8_t, 64>& order) : index_at(order) {
        for (uint8_t position = 0; position < 64; ++position) position_of[order[position]] = position;
    }

    std::array<uint8_t, 64> index_at;       ///< The row-major index of each position in the scan.
    std::array<uint8_t, 64> position_of{};  ///< Its inverse.
};

// ISO/IEC 14496-2 Figure 7-4, H.263 Figure I.2
inline constexpr Scan kZigzagScan(kZigzag8x8);
inline constexpr Scan kAlternateHorizontalScan({
    0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
    32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
    38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63,
});
inline constexpr Scan kAlternateVerticalScan({
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
});

/// Places `levels[0]` to `levels[last]`, which are in the order of `scan`, and clears the rest of `block`.
inline void inverse_scan_8x8_s16(const int16_t* levels, CoefficientBlock& block, int last, const Scan& scan) {
    block.clear();
    for (int position = 0; position <= last; ++position) block[scan.index_at[position]] = levels[position];
}

}  // namespace kvx
