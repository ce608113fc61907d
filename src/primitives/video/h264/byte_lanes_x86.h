// Unsigned byte arithmetic under one name for 128-bit vectors and, where the variant has AVX2 forms, 256-bit ones, so
// that a filter on sixteen lines is written once and also runs on thirty-two.
#pragma once

#include <cstdint>

#include "primitives/dispatch/avx2_words.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/lanes_x86.h"

namespace kvx::h264::dsp {

// Declared before the templates below, which find them only so.
#if KVX_HAS_AVX2_FORMS
KVX_AVX2_BEGIN
namespace x86 {

inline __m256i add_bytes(__m256i a, __m256i b) {
    return _mm256_add_epi8(a, b);
}
inline __m256i sub_bytes(__m256i a, __m256i b) {
    return _mm256_sub_epi8(a, b);
}
inline __m256i adds_u8(__m256i a, __m256i b) {
    return _mm256_adds_epu8(a, b);
}
inline __m256i subs_u8(__m256i a, __m256i b) {
    return _mm256_subs_epu8(a, b);
}
inline __m256i avg_u8(__m256i a, __m256i b) {
    return _mm256_avg_epu8(a, b);
}
inline __m256i min_u8(__m256i a, __m256i b) {
    return _mm256_min_epu8(a, b);
}
inline __m256i max_u8(__m256i a, __m256i b) {
    return _mm256_max_epu8(a, b);
}
inline __m256i equal_bytes(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi8(a, b);
}
inline __m256i and_not(__m256i mask, __m256i value) {
    return _mm256_andnot_si256(mask, value);
}
inline __m256i choose(__m256i mask, __m256i where_set, __m256i where_clear) {
    return _mm256_blendv_epi8(where_clear, where_set, mask);
}
inline __m256i unpack_low(__m256i a, __m256i b) {
    return _mm256_unpacklo_epi8(a, b);
}
inline __m256i unpack_high(__m256i a, __m256i b) {
    return _mm256_unpackhi_epi8(a, b);
}
/// The bytes of each half as words, as widen_low and widen_high widen those of a 128-bit vector.
inline WordRows widen_low(__m256i bytes) {
    return kvx::KVX_VARIANT_NAMESPACE::avx2::words(_mm256_unpacklo_epi8(bytes, _mm256_setzero_si256()));
}
inline WordRows widen_high(__m256i bytes) {
    return kvx::KVX_VARIANT_NAMESPACE::avx2::words(_mm256_unpackhi_epi8(bytes, _mm256_setzero_si256()));
}
inline __m256i pack_samples(WordRows low, WordRows high) {
    return _mm256_packus_epi16(kvx::KVX_VARIANT_NAMESPACE::avx2::bits(low),
                               kvx::KVX_VARIANT_NAMESPACE::avx2::bits(high));
}

}  // namespace x86
KVX_AVX2_END
#endif

KVX_VARIANT_BEGIN
namespace x86 {

using dsp::pack_samples;
using dsp::widen_high;
using dsp::widen_low;

inline __m128i add_bytes(__m128i a, __m128i b) {
    return _mm_add_epi8(a, b);
}
inline __m128i sub_bytes(__m128i a, __m128i b) {
    return _mm_sub_epi8(a, b);
}
inline __m128i adds_u8(__m128i a, __m128i b) {
    return _mm_adds_epu8(a, b);
}
inline __m128i subs_u8(__m128i a, __m128i b) {
    return _mm_subs_epu8(a, b);
}
inline __m128i avg_u8(__m128i a, __m128i b) {
    return _mm_avg_epu8(a, b);
}
inline __m128i min_u8(__m128i a, __m128i b) {
    return _mm_min_epu8(a, b);
}
inline __m128i max_u8(__m128i a, __m128i b) {
    return _mm_max_epu8(a, b);
}
inline __m128i equal_bytes(__m128i a, __m128i b) {
    return _mm_cmpeq_epi8(a, b);
}
inline __m128i and_not(__m128i mask, __m128i value) {
    return _mm_andnot_si128(mask, value);
}
/// Bytes of `where_set` where the top bit of `mask` is set, else of `where_clear`. The masks here are whole bytes.
inline __m128i choose(__m128i mask, __m128i where_set, __m128i where_clear) {
    if constexpr (kVariant >= Variant::kSse41) {
        return _mm_blendv_epi8(where_clear, where_set, mask);
    } else {
        return _mm_or_si128(_mm_and_si128(mask, where_set), _mm_andnot_si128(mask, where_clear));
    }
}
/// The bytes of the lower (upper) halves of `a` and `b` in turn; 256-bit vectors do so in each of their halves.
inline __m128i unpack_low(__m128i a, __m128i b) {
    return _mm_unpacklo_epi8(a, b);
}
inline __m128i unpack_high(__m128i a, __m128i b) {
    return _mm_unpackhi_epi8(a, b);
}

/// A vector whose bytes are all `value`.
template <typename Vector>
[[gnu::always_inline]] inline Vector splat(uint8_t value) {
    if constexpr (sizeof(Vector) == 16) {
        return _mm_set1_epi8(static_cast<char>(value));
    } else {
        return _mm256_set1_epi8(static_cast<char>(value));
    }
}

/// (a + b) >> 1 for each byte.
template <typename Vector>
[[gnu::always_inline]] inline Vector floor_average(Vector a, Vector b) {
    return sub_bytes(avg_u8(a, b), (a ^ b) & splat<Vector>(1));
}

/// (a + 2 * b + c + 2) >> 2 for each byte.
template <typename Vector>
[[gnu::always_inline]] inline Vector lowpass(Vector a, Vector b, Vector c) {
    return avg_u8(floor_average(a, c), b);
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
