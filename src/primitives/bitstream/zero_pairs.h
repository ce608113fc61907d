// Pairs of zero bytes, which every start code prefix begins with and coded data escapes: the tests that a scan for
// start codes makes of blocks of bytes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/dispatch/simd_x86.h"

namespace kvx {

/// Where the larger of the byte at `at` and the one behind it is zero, a pair of zeros begins.
inline __m128i larger_of_neighbours(const uint8_t* at) {
    return _mm_max_epu8(load16(at), load16(at + 1));
}

/// Whether a pair of zeros begins in the `Parts` times 16 bytes at `block`, which reads one byte beyond those.
template <int Parts>
[[gnu::always_inline]] inline bool has_zero_pair(const uint8_t* block) {
    __m128i least = larger_of_neighbours(block);
    for (int part = 1; part < Parts; ++part) least = _mm_min_epu8(least, larger_of_neighbours(block + 16 * part));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
}

/// Bit k: a pair of zeros at `block + k`, for k below 16 * Parts, as `has_zero_pair` reads them.
template <int Parts>
uint64_t zero_pairs(const uint8_t* block) {
    static_assert(Parts <= 4);
    uint64_t pairs = 0;
    for (int part = 0; part < Parts; ++part) {
        const int bits =
            _mm_movemask_epi8(_mm_cmpeq_epi8(larger_of_neighbours(block + 16 * part), _mm_setzero_si128()));
        pairs |= uint64_t{static_cast<uint16_t>(bits)} << (16 * part);
    }
    return pairs;
}

/// Bit k: the byte at `block + k` lies in [low, high], for k below 16 * Parts.
template <int Parts>
uint64_t bytes_between(const uint8_t* block, uint8_t low, uint8_t high) {
    static_assert(Parts <= 4);
    // Unsigned, a byte lies in the range where its distance above `low` is at most the range's width.
    const __m128i lowest = _mm_set1_epi8(static_cast<char>(low));
    const __m128i width = _mm_set1_epi8(static_cast<char>(high - low));
    uint64_t within = 0;
    for (int part = 0; part < Parts; ++part) {
        const __m128i above = _mm_sub_epi8(load16(block + 16 * part), lowest);
        const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(above, width), above));
        within |= uint64_t{static_cast<uint16_t>(bits)} << (16 * part);
    }
    return within;
}

/// The blocks that `pass_blocks_without_zero_pairs_u8` steps over.
inline constexpr size_t kZeroPairBlock = 128;

/// The first offset from `from` on, in steps of `kZeroPairBlock`, where a pair of zeros begins in the block there (its
/// second byte may be the one behind the block), or where fewer than a block and two bytes are left of `size`.
KVX_PRIMITIVE(pass_blocks_without_zero_pairs_u8, size_t(const uint8_t* bytes, size_t size, size_t from));

}  // namespace kvx
