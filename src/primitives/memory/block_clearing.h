// Clears the small blocks of coefficients that decoders fill anew for each block.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <span>

namespace kvx {

/// With vector stores, unrolled: as a loop the compiler may make them `rep stos`, the string instruction, which takes
/// longer to start than these take to finish, and which the loads of the levels that follow must wait out.
inline void clear_block(std::span<int16_t, 64> block) {
#pragma GCC unroll 8
    for (size_t i = 0; i < block.size(); i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[i]), _mm_setzero_si128());
}

/// As `clear_block` of a block whose levels beyond its first `Rows` rows of 8 are zero already.
template <size_t Rows>
inline void clear_block_rows(std::span<int16_t, 64> block) {
    static_assert(Rows <= 8);
#pragma GCC unroll 8
    for (size_t i = 0; i < 8 * Rows; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[i]), _mm_setzero_si128());
}

}  // namespace kvx
