// Vector forms of the conversions from floats to integer samples, rounding halves to even unless said otherwise. Each
// returns how many samples it has done and leaves the rest to the scalar form.
#pragma once

#include <cstddef>
#include <type_traits>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/signal/sample_format.h"

namespace kvx {
KVX_VARIANT_BEGIN

/// The conversion instruction obeys the rounding control, which belongs to the host.
inline bool can_round_in_vectors() {
    return kVariant >= Variant::kSse3 && _MM_GET_ROUNDING_MODE() == _MM_ROUND_NEAREST;
}

/// Four values rounded and saturated to the range of T, as 32-bit lanes.
template <typename T>
inline __m128i round_four(__m128 x) {
    const __m128 highest = _mm_set1_ps(static_cast<float>(vec::SampleRange<T>::kMax));
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    if constexpr (sizeof(T) == 4) {
        // Both overflows convert to the lowest integer, whose complement is the highest.
        return _mm_xor_si128(_mm_cvtps_epi32(x), _mm_castps_si128(_mm_cmpge_ps(x, highest)));
    } else {
        const __m128 lowest = _mm_set1_ps(static_cast<float>(vec::SampleRange<T>::kMin));
        return _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(x, highest), lowest));
    }
}

/// The same with halves away from zero: the whole part, and one more step if twice the fraction has a whole part too.
template <typename T>
inline __m128i round_four_away(__m128 x) {
    static_assert(vec::SampleRange<T>::kMax < 1 << 24, "the limits have to be exact as floats");
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(vec::SampleRange<T>::kMax)), _mm_set1_ps(vec::SampleRange<T>::kMin));
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128 fraction = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    return _mm_add_epi32(whole, _mm_cvttps_epi32(_mm_add_ps(fraction, fraction)));
}

inline __m128i round_eight_to_s16(const float* src) {
    return _mm_packs_epi32(round_four<int16_t>(_mm_loadu_ps(src)), round_four<int16_t>(_mm_loadu_ps(src + 4)));
}

template <typename T, __m128i (*Round)(__m128) = round_four<T>>
int round_products_x86(const float* src, float factor, T* dst, int n) {
    const __m128 factors = _mm_set1_ps(factor);
    int i = 0;
    for (; i <= n - 8; i += 8) {
        const __m128i low = Round(_mm_mul_ps(_mm_loadu_ps(src + i), factors));
        const __m128i high = Round(_mm_mul_ps(_mm_loadu_ps(src + i + 4), factors));
        if constexpr (std::is_same_v<T, int16_t>) {
            store16(dst + i, _mm_packs_epi32(low, high));
        } else {
            int32_t rounded[8];
            store16(rounded, low);
            store16(rounded + 4, high);
            for (int k = 0; k < 8; ++k) dst[i + k] = T(rounded[k]);
        }
    }
    return i;
}

inline int interleave_to_s16_x86(const float* const* channels, int channel_count, int length, int16_t* dst) {
    if (channel_count == 1) return round_products_x86(channels[0], 1, dst, length);
    int i = 0;
    for (; i <= length - 8; i += 8, dst += ptrdiff_t{8} * channel_count) {
        if (channel_count == 2) {
            const __m128i left = round_eight_to_s16(channels[0] + i);
            const __m128i right = round_eight_to_s16(channels[1] + i);
            store16(dst, _mm_unpacklo_epi16(left, right));
            store16(dst + 8, _mm_unpackhi_epi16(left, right));
        } else {
            for (int c = 0; c < channel_count; ++c) {
                int16_t rounded[8];
                store16(rounded, round_eight_to_s16(channels[c] + i));
                for (ptrdiff_t k = 0; k < 8; ++k) dst[k * channel_count + c] = rounded[k];
            }
        }
    }
    return i;
}

KVX_VARIANT_END
}  // namespace kvx
