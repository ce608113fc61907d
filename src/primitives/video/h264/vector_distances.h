// How far apart the motion vectors of two blocks lie, as the boundary strength of the deblocking filter asks (8.7.2.1),
// for both pairings of their two lists at once. It needs only SSE2, which every x86-64 processor has, so every variant
// shares it.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace kvx::h264::dsp {

/// Whether some vector of a pairing lies four quarter samples or more from its partner in either component.
struct FarVectors {
    bool straight;  ///< List 0 with list 0, list 1 with list 1.
    bool crossed;   ///< List 0 with list 1, list 1 with list 0.
};

/// Each vector is an (x, y) pair of 16-bit components packed into 32 bits, x in the low half. The vectors of a field
/// count vertically in quarter samples of the field, two of which span four of the frame. The differences saturate,
/// so that vectors far apart never wrap to near.
inline FarVectors far_vectors(uint32_t p_list0, uint32_t p_list1, uint32_t q_list0, uint32_t q_list1, bool field) {
    const __m128i p_vectors =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p_list0)), _mm_cvtsi32_si128(static_cast<int>(p_list1)));
    const __m128i q_vectors =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(q_list0)), _mm_cvtsi32_si128(static_cast<int>(q_list1)));
    // The differences of the lists straight in the lower half, crossed in the upper, as (x, y) pairs of words.
    const __m128i differences =
        _mm_subs_epi16(_mm_unpacklo_epi64(p_vectors, p_vectors),
                       _mm_unpacklo_epi64(q_vectors, _mm_shuffle_epi32(q_vectors, _MM_SHUFFLE(3, 2, 0, 1))));
    const __m128i sizes = _mm_max_epi16(differences, _mm_subs_epi16(_mm_setzero_si128(), differences));
    const __m128i reach = field ? _mm_set1_epi32(3 | 1 << 16) : _mm_set1_epi32(3 | 3 << 16);
    const unsigned far = _mm_movemask_epi8(_mm_cmpgt_epi16(sizes, reach));
    return {(far & 0xFF) != 0, far >> 8 != 0};
}

}  // namespace kvx::h264::dsp
