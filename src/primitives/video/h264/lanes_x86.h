// What the vector forms of the H.264 kernels share: 16-bit lanes with arithmetic operators, so that a formula is
// written once for scalars and vectors, and the moves between blocks and vectors.
#pragma once

#include <cstring>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/video/h264/block.h"

namespace kvx::h264::dsp {

/// Eight int16_t that wrap on overflow. Only SSE2 is used, so every variant shares these definitions.
struct Words {
    __m128i lanes;
};

inline Words operator+(Words a, Words b) {
    return {_mm_add_epi16(a.lanes, b.lanes)};
}
inline Words operator+(Words a, int16_t b) {
    return a + Words{_mm_set1_epi16(b)};
}
inline Words operator-(Words a, Words b) {
    return {_mm_sub_epi16(a.lanes, b.lanes)};
}
inline Words operator>>(Words a, int shift) {
    return {_mm_srai_epi16(a.lanes, shift)};
}

inline Words widen_low(__m128i bytes) {
    return {_mm_unpacklo_epi8(bytes, _mm_setzero_si128())};
}
inline Words widen_high(__m128i bytes) {
    return {_mm_unpackhi_epi8(bytes, _mm_setzero_si128())};
}

/// Clips sixteen values to 8-bit samples.
inline __m128i pack_samples(Words low, Words high) {
    return _mm_packus_epi16(low.lanes, high.lanes);
}

inline __m128i high_half(__m128i vector) {
    return _mm_unpackhi_epi64(vector, vector);
}

/// The factors with which _mm_maddubs_epi16 multiplies each pair of samples.
inline __m128i factor_pair(int first, int second) {
    return _mm_set1_epi16(static_cast<int16_t>(second * 256 + (first & 0xFF)));
}

/// Loads exactly `Width` samples into the low bytes.
template <int Width>
inline __m128i load_row(const uint8_t* samples) {
    if constexpr (Width >= 4) return load_bytes<Width>(samples);
    uint16_t pair;
    std::memcpy(&pair, samples, sizeof pair);
    return _mm_cvtsi32_si128(pair);
}

/// Stores the `Index`th group of `Width` bytes.
template <int Width, int Index = 0>
inline void store_row(uint8_t* samples, __m128i vector) {
    if constexpr (Width >= 4 && Index == 0) {
        store_bytes<Width>(samples, vector);
    } else if constexpr (Width == 8) {
        _mm_storeh_pi(reinterpret_cast<__m64*>(samples), _mm_castsi128_ps(vector));
    } else {
        using Group = std::conditional_t<Width == 4, uint32_t, uint16_t>;
        typedef Group Groups __attribute__((vector_size(16)));  // NOLINT(modernize-use-using): a dependent vector
        const Group group = reinterpret_cast<Groups>(vector)[Index];
        std::memcpy(samples, &group, Width);
    }
}

/// Two runs of up to 8 samples, one in each half of a vector.
template <int Width>
inline __m128i load_halves(const uint8_t* low, const uint8_t* high) {
    return _mm_unpacklo_epi64(load_row<Width>(low), load_row<Width>(high));
}

template <int Width>
inline void store_halves(uint8_t* low, uint8_t* high, __m128i vector) {
    store_row<Width>(low, vector);
    store_row<Width, 8 / Width>(high, vector);
}

/// A vector holds one row of a block of width 16, or two rows of a narrower one.
template <int Width>
inline constexpr int kRowsPerVector = Width == 16 ? 1 : 2;

template <int Width>
inline __m128i load_rows(Block<const uint8_t> block) {
    if constexpr (Width == 16) return load16(block.data);
    return load_halves<Width>(block.row(0), block.row(1));
}

template <int Width>
inline void store_rows(Block<uint8_t> block, __m128i vector) {
    if constexpr (Width == 16) {
        store16(block.data, vector);
    } else {
        store_halves<Width>(block.row(0), block.row(1), vector);
    }
}

/// Four rows of 4 samples, in raster order.
inline __m128i load4x4(Block<const uint8_t> block) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(block.row(0)), load4(block.row(1))),
                              _mm_unpacklo_epi32(load4(block.row(2)), load4(block.row(3))));
}

inline void store4x4(Block<uint8_t> block, __m128i vector) {
    store_row<4, 0>(block.row(0), vector);
    store_row<4, 1>(block.row(1), vector);
    store_row<4, 2>(block.row(2), vector);
    store_row<4, 3>(block.row(3), vector);
}

}  // namespace kvx::h264::dsp
