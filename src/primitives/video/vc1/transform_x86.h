// The vector forms of the VC-1 transforms and quantiser. They need SSE2.
#pragma once

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/vc1/definitions.h"

namespace kvx::vc1 {
KVX_VARIANT_BEGIN
namespace x86 {

/// Outputs `First` to `First` + 3 of a row: each pair of inputs is multiplied into all four. Those from `Inputs` on
/// are zero.
template <int Inputs, const scalar::Pass& P, int First>
[[gnu::always_inline]] inline __m128i four_of_row(__m128i row) {
    const auto weights = [](int j) {
        return _mm_setr_epi16(P.weight[First][j], P.weight[First][j + 1], P.weight[First + 1][j],
                              P.weight[First + 1][j + 1], P.weight[First + 2][j], P.weight[First + 2][j + 1],
                              P.weight[First + 3][j], P.weight[First + 3][j + 1]);
    };
    __m128i sum = _mm_set1_epi32(P.rounding[0]);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(row, 0x00), weights(0)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(row, 0x55), weights(2)));
    if constexpr (Inputs == 8) {
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(row, 0xAA), weights(4)));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi32(row, 0xFF), weights(6)));
    }
    return _mm_srai_epi32(sum, P.shift);
}

/// The column pass for four columns. `pairs` interleave rows 0 and 2, 1 and 3, 4 and 6, 5 and 7, so that the inverse
/// transform can share the sums of its even and odd inputs between mirrored outputs. Rows from `Rows` on are zero.
template <int Height, bool Forward, int Rows>
[[gnu::always_inline]] inline void four_columns(const __m128i* pairs, __m128i* outputs) {
    constexpr const scalar::Pass& pass = scalar::kPass<Height, Forward, true>;
#pragma GCC unroll 8
    for (int k = 0; k < (Forward ? Height : Height / 2); ++k) {
        __m128i sums[2] = {_mm_set1_epi32(pass.rounding[k]), _mm_setzero_si128()};
#pragma GCC unroll 4
        for (int pair = 0; pair < Rows / 2; ++pair) {
            const int16_t* w = pass.weight[k] + (pair & 1) + 2 * (pair & 2);
            const __m128i weights = _mm_setr_epi16(w[0], w[2], w[0], w[2], w[0], w[2], w[0], w[2]);
            sums[pair & 1] = _mm_add_epi32(sums[pair & 1], _mm_madd_epi16(pairs[pair], weights));
        }
        outputs[k] = _mm_srai_epi32(_mm_add_epi32(sums[0], sums[1]), pass.shift);
        if constexpr (!Forward) {
            const __m128i even = _mm_add_epi32(sums[0], _mm_set1_epi32(pass.rounding[Height - 1] - pass.rounding[0]));
            outputs[Height - 1 - k] = _mm_srai_epi32(_mm_sub_epi32(even, sums[1]), pass.shift);
        }
    }
}

/// A block whose levels lie in its first `Rows` rows and `Columns` columns.
template <int Width, int Height, bool Forward, int Columns = Width, int Rows = Height>
[[gnu::always_inline]] inline void transform_within(int16_t* block) {
    __m128i rows[Height];
#pragma GCC unroll 8
    for (int y = 0; y < Height; ++y) {
        if (y >= Rows) {
            rows[y] = _mm_setzero_si128();
            continue;
        }
        const __m128i row = load_bytes<2 * Width>(block + 8 * y);
        const __m128i left = four_of_row<Columns, scalar::kPass<Width, Forward, false>, 0>(row);
        rows[y] = _mm_packs_epi32(left, four_of_row<Columns, scalar::kPass<Width, Forward, false>, Width - 4>(row));
    }
    __m128i pairs[2][Height / 2], outputs[2][Height];
#pragma GCC unroll 4
    for (int pair = 0; pair < Height / 2; ++pair) {
        const int y = (pair & 1) + 2 * (pair & 2);
        pairs[0][pair] = _mm_unpacklo_epi16(rows[y], rows[y + 2]);
        pairs[1][pair] = _mm_unpackhi_epi16(rows[y], rows[y + 2]);
    }
    four_columns<Height, Forward, Rows>(pairs[0], outputs[0]);
    if constexpr (Width == 8) four_columns<Height, Forward, Rows>(pairs[1], outputs[1]);
#pragma GCC unroll 8
    for (int y = 0; y < Height; ++y)
        store_bytes<2 * Width>(block + 8 * y, _mm_packs_epi32(outputs[0][y], outputs[Width / 8][y]));
}

/// How far the levels of an 8x8 block reach: 8 where some lie outside the top-left 4x4, 4 where some besides the DC
/// lie within it, else 1.
[[gnu::always_inline]] inline int reach_8x8(const int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = load16(block);
    const __m128i next = _mm_or_si128(_mm_or_si128(load16(block + 8), load16(block + 16)), load16(block + 24));
    const __m128i lower = _mm_or_si128(_mm_or_si128(load16(block + 32), load16(block + 40)),
                                       _mm_or_si128(load16(block + 48), load16(block + 56)));
    const __m128i upper = _mm_or_si128(first, next);
    const __m128i beyond = _mm_or_si128(lower, _mm_unpackhi_epi64(upper, upper));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, zero)) != 0xFFFF) return 8;
    const __m128i besides_dc = _mm_or_si128(next, _mm_srli_si128(first, 2));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(besides_dc, zero)) != 0xFFFF ? 4 : 1;
}

[[gnu::always_inline]] inline void inverse_dc_8x8(int16_t* block) {
    const __m128i samples = _mm_set1_epi16(inverse_transform_dc_saturated(block[0]));
    for (int y = 0; y < 8; ++y) store16(block + 8 * y, samples);
}

/// Most coded 8x8 blocks have only low frequencies, and many intra ones only their DC: the passes then leave out the
/// products of zeros.
[[gnu::always_inline]] inline void inverse_8x8(int16_t* block) {
    const int reach = reach_8x8(block);
    if (reach == 8) return transform_within<8, 8, false>(block);
    if (reach == 4) return transform_within<8, 8, false, 4, 4>(block);
    inverse_dc_8x8(block);
}

template <int Width, int Height, bool Forward>
void transform(int16_t* block) {
    if constexpr (Width == 8 && Height == 8 && !Forward)
        inverse_8x8(block);
    else
        transform_within<Width, Height, Forward>(block);
}

/// The quotient by a reciprocal that was rounded down is at most one too small, which the remainder shows.
inline uint64_t quantise(int16_t* block, int step, int dead_zone) {
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>(0xFFFF / step));
    const __m128i steps = _mm_set1_epi16(static_cast<int16_t>(step));
    uint64_t zeros = 0;
    for (int y = 0; y < 8; ++y) {
        const __m128i row = load16(block + 8 * y), sign = _mm_srai_epi16(row, 15);
        const __m128i magnitude = _mm_subs_epu16(_mm_sub_epi16(_mm_xor_si128(row, sign), sign),
                                                 _mm_set1_epi16(static_cast<int16_t>(dead_zone)));
        const __m128i above = _mm_add_epi16(_mm_mulhi_epu16(magnitude, reciprocal), _mm_set1_epi16(1));
        const __m128i level = _mm_add_epi16(above, _mm_cmpgt_epi16(_mm_mullo_epi16(above, steps), magnitude));
        store16(block + 8 * y, _mm_sub_epi16(_mm_xor_si128(level, sign), sign));
        const __m128i is_zero = _mm_cmpeq_epi16(level, _mm_setzero_si128());
        zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(is_zero, _mm_setzero_si128()))) << (8 * y);
    }
    return ~zeros;
}

inline void put_block(const int16_t* block, int offset, uint8_t* destination, ptrdiff_t step) {
    for (int y = 0; y < 8; ++y) {
        const __m128i row = _mm_adds_epi16(load16(block + 8 * y), _mm_set1_epi16(static_cast<int16_t>(offset)));
        store8(destination + y * step, _mm_packus_epi16(row, row));
    }
}

}  // namespace x86
KVX_VARIANT_END

#if KVX_HAS_AVX2_FORMS
KVX_AVX2_BEGIN
namespace avx2 {

/// As `x86::four_of_row`, for two rows at once, one in each 128-bit half.
template <int Inputs, const scalar::Pass& P, int First>
[[gnu::always_inline]] inline __m256i four_of_rows(__m256i rows) {
    const auto weights = [](int j) {
        return _mm256_broadcastsi128_si256(_mm_setr_epi16(
            P.weight[First][j], P.weight[First][j + 1], P.weight[First + 1][j], P.weight[First + 1][j + 1],
            P.weight[First + 2][j], P.weight[First + 2][j + 1], P.weight[First + 3][j], P.weight[First + 3][j + 1]));
    };
    __m256i sum = _mm256_set1_epi32(P.rounding[0]);
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(rows, 0x00), weights(0)));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(rows, 0x55), weights(2)));
    if constexpr (Inputs == 8) {
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(rows, 0xAA), weights(4)));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(rows, 0xFF), weights(6)));
    }
    return _mm256_srai_epi32(sum, P.shift);
}

/// As `x86::transform_within` for an 8x8 block, with the two halves of each column pass side by side: columns 0 to 3
/// in the lower 128 bits and 4 to 7 in the upper.
template <bool Forward, int Columns = 8, int Rows = 8>
[[gnu::always_inline]] inline void transform_within_8x8(int16_t* block) {
    constexpr const scalar::Pass& row_pass = scalar::kPass<8, Forward, false>;
    constexpr const scalar::Pass& pass = scalar::kPass<8, Forward, true>;
    // Rows 2i and 2i + 1.
    __m256i rows[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        if (2 * i >= Rows) {
            rows[i] = _mm256_setzero_si256();
            continue;
        }
        const __m256i both = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * i));
        rows[i] =
            _mm256_packs_epi32(four_of_rows<Columns, row_pass, 0>(both), four_of_rows<Columns, row_pass, 4>(both));
    }
    // Pairs as those of `x86::transform_within`: rows 0 and 2, 1 and 3, 4 and 6, 5 and 7.
    __m256i pairs[4];
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        const __m256i low = _mm256_unpacklo_epi16(rows[2 * i], rows[2 * i + 1]);
        const __m256i high = _mm256_unpackhi_epi16(rows[2 * i], rows[2 * i + 1]);
        pairs[2 * i] = _mm256_permute2x128_si256(low, high, 0x20);
        pairs[2 * i + 1] = _mm256_permute2x128_si256(low, high, 0x31);
    }
    __m256i outputs[8];
#pragma GCC unroll 8
    for (int k = 0; k < (Forward ? 8 : 4); ++k) {
        __m256i sums[2] = {_mm256_set1_epi32(pass.rounding[k]), _mm256_setzero_si256()};
#pragma GCC unroll 4
        for (int pair = 0; pair < Rows / 2; ++pair) {
            const int16_t* w = pass.weight[k] + (pair & 1) + 2 * (pair & 2);
            const __m256i weights =
                _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w[0])) |
                                                       static_cast<uint32_t>(static_cast<uint16_t>(w[2])) << 16));
            sums[pair & 1] = _mm256_add_epi32(sums[pair & 1], _mm256_madd_epi16(pairs[pair], weights));
        }
        outputs[k] = _mm256_srai_epi32(_mm256_add_epi32(sums[0], sums[1]), pass.shift);
        if constexpr (!Forward) {
            const __m256i even = _mm256_add_epi32(sums[0], _mm256_set1_epi32(pass.rounding[7] - pass.rounding[0]));
            outputs[7 - k] = _mm256_srai_epi32(_mm256_sub_epi32(even, sums[1]), pass.shift);
        }
    }
    // Packed by halves, rows y and y + 1 come out as the four quarters y left, y + 1 left, y right, y + 1 right.
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * y),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(outputs[y], outputs[y + 1]), 0xD8));
}

inline void inverse_8x8(int16_t* block) {
    const int reach = x86::reach_8x8(block);
    if (reach == 8) return transform_within_8x8<false>(block);
    if (reach == 4) return transform_within_8x8<false, 4, 4>(block);
    x86::inverse_dc_8x8(block);
}

inline void forward_8x8(int16_t* block) {
    transform_within_8x8<true>(block);
}

}  // namespace avx2
KVX_AVX2_END
#endif
}  // namespace kvx::vc1
