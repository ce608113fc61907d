// The steps around the 8x8 inverse transform of an image codec's block: a dequantisation whose products saturate, a
// test for coefficients beyond the top-left corner, and a store of flat rows of samples. They need only SSE2, which
// every x86-64 processor has, so every variant shares them.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "primitives/dispatch/simd_x86.h"

namespace kvx {

/// products = levels * steps of 64 coefficients, saturated to 16 bits. A step above 32767 gives the products that 32767
/// does.
inline void dequantise_8x8_saturated(const int16_t* levels, const uint16_t* steps, int16_t* products) {
    for (int i = 0; i < 64; i += 8) {
        const __m128i entries = load16(&steps[i]), values = load16(&levels[i]);
        const __m128i clamped = _mm_sub_epi16(entries, _mm_subs_epu16(entries, _mm_set1_epi16(INT16_MAX)));
        const __m128i low = _mm_mullo_epi16(values, clamped), high = _mm_mulhi_epi16(values, clamped);
        store16(&products[i], _mm_packs_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)));
    }
}

/// Whether every coefficient of the block outside its top-left 4x4 is zero, as in most blocks of a coarse image.
inline bool is_zero_outside_4x4(const int16_t* block) {
    const __m128i upper_right = _mm_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
    __m128i outside = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y) outside = _mm_or_si128(outside, _mm_and_si128(load16(&block[8 * y]), upper_right));
    for (int y = 4; y < 8; ++y) outside = _mm_or_si128(outside, load16(&block[8 * y]));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) == 0xFFFF;
}

/// Fills row y of the 8x8 samples with byte y of `row_bytes`, the lowest first.
inline void fill_rows_8x8(const uint64_t& row_bytes, uint8_t* samples, ptrdiff_t stride) {
    // Each doubling of the lanes spreads the byte of a row further, until it fills the row's 8 bytes. The upper row of
    // a pair is stored from the upper half of its register, where moving it down took an instruction of its own.
    const __m128i bytes = load8(&row_bytes), pairs = _mm_unpacklo_epi8(bytes, bytes);
    for (const __m128i quads : {_mm_unpacklo_epi16(pairs, pairs), _mm_unpackhi_epi16(pairs, pairs)}) {
        for (const __m128i rows : {_mm_unpacklo_epi32(quads, quads), _mm_unpackhi_epi32(quads, quads)}) {
            store8(samples, rows);
            _mm_storeh_pi(reinterpret_cast<__m64*>(samples + stride), _mm_castsi128_ps(rows));
            samples += 2 * stride;
        }
    }
}

}  // namespace kvx
