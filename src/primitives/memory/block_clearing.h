// Clears the small blocks of coefficients that decoders fill anew for each block.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

namespace kvx {

/// With vector stores: the string instruction that a compiler chooses for an array of this size takes longer to start
/// than these take to finish.
inline void clear_block(std::array<int16_t, 64>& block) {
    for (size_t i = 0; i < block.size(); i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[i]), _mm_setzero_si128());
}

}  // namespace kvx
