// Unaligned loads and stores of 4, 8 and 16 bytes. They need only SSE2, which every x86-64 processor has.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace kvx {

/// The unused lanes of the result are zero.
inline __m128i load4(const void* source) {
    int32_t word;
    std::memcpy(&word, source, sizeof word);
    return _mm_cvtsi32_si128(word);
}

inline __m128i load8(const void* source) {
    return _mm_loadl_epi64(static_cast<const __m128i_u*>(source));
}

inline __m128i load16(const void* source) {
    return _mm_loadu_si128(static_cast<const __m128i_u*>(source));
}

inline void store4(void* destination, __m128i value) {
    const int32_t word = _mm_cvtsi128_si32(value);
    std::memcpy(destination, &word, sizeof word);
}

inline void store8(void* destination, __m128i value) {
    _mm_storel_epi64(static_cast<__m128i_u*>(destination), value);
}

inline void store16(void* destination, __m128i value) {
    _mm_storeu_si128(static_cast<__m128i_u*>(destination), value);
}

/// For templates over a block's width.
template <int Bytes>
__m128i load_bytes(const void* source) {
    static_assert(Bytes == 4 || Bytes == 8 || Bytes == 16);
    return Bytes == 4 ? load4(source) : Bytes == 8 ? load8(source) : load16(source);
}

template <int Bytes>
void store_bytes(void* destination, __m128i value) {
    static_assert(Bytes == 4 || Bytes == 8 || Bytes == 16);
    if constexpr (Bytes == 4) store4(destination, value);
    if constexpr (Bytes == 8) store8(destination, value);
    if constexpr (Bytes == 16) store16(destination, value);
}

/// Eight bytes as eight 16-bit lanes.
inline __m128i load8_widened(const uint8_t* source) {
    return _mm_unpacklo_epi8(load8(source), _mm_setzero_si128());
}

}  // namespace kvx
