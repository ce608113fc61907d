// The AVX2 form of the 4-tap horizontal pass for 8-bit samples. One 256-bit byte shuffle gathers the taps of eight
// samples, which the 128-bit form puts together from two shuffles; the float arithmetic is the same, so are the bytes.
#pragma once

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/resize/byte_gather.h"
#include "primitives/signal/lanes_x86.h"

#if KVX_HAS_AVX2_FORMS
namespace kvx::resize {
KVX_AVX2_BEGIN
namespace avx2 {

/// The 16 bytes at `low` in the lower half and those at `high` in the upper one.
inline __m256i load_pair(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(low)), load16(high), 1);
}

/// The taps of the next eight samples, four bytes to a 32-bit lane. The plan's windows and shuffles are those
/// of one block and then the next, `windows` of each.
template <int Windows>
__m256i gather_eight(const int* start, const ByteGather::Shuffle* shuffle, int windows, const uint8_t* row) {
    if constexpr (Windows == 1) {
        return _mm256_shuffle_epi8(load_pair(row + start[0], row + start[1]),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle)));
    } else {
        __m256i taps = _mm256_setzero_si256();
        for (int w = 0; w < windows; ++w)
            taps |= _mm256_shuffle_epi8(load_pair(row + start[w], row + start[windows + w]),
                                        load_pair(shuffle + w, shuffle + windows + w));
        return taps;
    }
}

/// `gather_and_filter_row` of the 128-bit form, eight samples at a time.
template <int Windows>
void gather_and_filter_row(const ByteGather& plan, const uint8_t* row, const float* weights, size_t count, float* out) {
    using kvx::KVX_VARIANT_NAMESPACE::load_lanes;
    using Floats = kvx::KVX_VARIANT_NAMESPACE::Lanes<8>;
    using Ints = int32_t __attribute__((vector_size(sizeof(Floats))));
    const int windows = Windows ? Windows : plan.windows_per_block;
    const int* start = plan.window_starts.data();
    const ByteGather::Shuffle* shuffle = plan.shuffles.data();
#pragma GCC unroll 2
    for (size_t i = 0; i < count; i += 8) {
        const Ints lanes = Ints(gather_eight<Windows>(start, shuffle, windows, row));
        start += 2 * windows;
        shuffle += 2 * windows;
        const Ints upper = Ints(_mm256_srli_epi32(__m256i(lanes), 16));
        Floats even = __builtin_convertvector(lanes & 0xFF, Floats) * load_lanes<8>(weights + i);
        Floats odd = __builtin_convertvector(lanes & 0xFF00, Floats) * load_lanes<8>(weights + count + i);
        even = even + __builtin_convertvector(upper & 0xFF, Floats) * load_lanes<8>(weights + 2 * count + i);
        odd = odd + __builtin_convertvector(upper & 0xFF00, Floats) * load_lanes<8>(weights + 3 * count + i);
        kvx::KVX_VARIANT_NAMESPACE::store_lanes(out + i, even + odd * (1.0f / 256));
    }
}

inline void gather_and_filter_row_4(const ByteGather& plan, const uint8_t* row, const float* weights, size_t count,
                                    float* out) {
    if (plan.windows_per_block == 1) return gather_and_filter_row<1>(plan, row, weights, count, out);
    if (plan.windows_per_block == 2) return gather_and_filter_row<2>(plan, row, weights, count, out);
    gather_and_filter_row<0>(plan, row, weights, count, out);
}

}  // namespace avx2
KVX_AVX2_END
}  // namespace kvx::resize
#endif
