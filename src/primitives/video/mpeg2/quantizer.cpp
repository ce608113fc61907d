#include "primitives/video/mpeg2/quantizer.h"

#include <cstdlib>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/mpeg2/quantizer_avx2_x86.h"
#include "primitives/video/mpeg2/quantizer_x86.h"

namespace kvx {
KVX_VARIANT_BEGIN
namespace {

// The loops have no branches, so that the compiler turns them into vector code.

constexpr std::array<float, 64> kDefaultIntraReciprocals = mpeg2::reciprocals_of(mpeg2::kDefaultIntraMatrix);

int count_nonzero(const int16_t* block) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::count_nonzero_8x8_s16(block);
#endif
    int16_t count = 0;
    for (int i = 0; i < 64; ++i) count += block[i] != 0;
    return count;
}

/// These give how many levels are not 0.
int quantize_weighted(int16_t* block, int scale, const float* reciprocals) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::quantize_weighted_8x8_s16(block, scale, reciprocals);
#endif
    const float factor = 16.0f / static_cast<float>(scale);
    for (int i = 0; i < 64; ++i) {
        const int level = static_cast<int>(block[i] * factor * reciprocals[i]);
        block[i] = static_cast<int16_t>(std::clamp(level, -mpeg2::kLargestLevel, mpeg2::kLargestLevel));
    }
    return count_nonzero(block);
}

/// `scale` is at least 2, so that its reciprocal fits 16 bits.
int quantize_flat(int16_t* block, int scale) {
    const auto reciprocal = static_cast<uint16_t>((scale / 2 + 65536) / scale);
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::quantize_flat_8x8_s16(block, reciprocal);
#endif
    if constexpr (kVariant >= Variant::kSsse3) {
        for (int i = 0; i < 64; i += 8) {
            const __m128i values = load16(block + i);
            const __m128i levels =
                _mm_mulhi_epu16(_mm_abs_epi16(values), _mm_set1_epi16(static_cast<int16_t>(reciprocal)));
            store16(block + i, _mm_sign_epi16(_mm_min_epi16(levels, _mm_set1_epi16(mpeg2::kLargestLevel)), values));
        }
    } else {
        for (int i = 0; i < 64; ++i)
            block[i] = static_cast<int16_t>(
                std::clamp(block[i] * reciprocal / 65536, -mpeg2::kLargestLevel, mpeg2::kLargestLevel));
    }
    return count_nonzero(block);
}

/// Eight coefficients of `dequantize_level`. With m the magnitude and s the step, both below 2^16,
/// ((2m + b)s) >> 5 = (ms + (bs >> 1)) >> 4, which saturates once the product m s reaches 2^16.
template <bool Intra, bool Mpeg1>
__m128i dequantize_eight(__m128i levels, __m128i steps) {
    const __m128i magnitudes = _mm_abs_epi16(levels);
    const __m128i high = _mm_mulhi_epu16(magnitudes, steps), low = _mm_mullo_epi16(magnitudes, steps);
    __m128i rounded = low;
    if constexpr (!Intra) rounded = _mm_adds_epu16(low, _mm_srli_epi16(steps, 1));
    const __m128i overflow = _mm_andnot_si128(_mm_cmpeq_epi16(high, _mm_setzero_si128()), _mm_set1_epi16(0x0FFF));
    __m128i values = _mm_or_si128(_mm_srli_epi16(rounded, 4), overflow);
    if constexpr (Mpeg1) values = _mm_or_si128(_mm_sub_epi16(values, _mm_set1_epi16(1)), _mm_set1_epi16(1));
    const __m128i limits = _mm_sub_epi16(_mm_set1_epi16(mpeg2::kLargestLevel), _mm_srai_epi16(levels, 15));
    return _mm_sign_epi16(_mm_min_epi16(values, limits), levels);
}

/// Turns the levels into coefficients and gives their exclusive or, of which only the lowest bit counts.
template <bool Intra, bool Mpeg1>
int dequantize_levels(int16_t* __restrict block, int scale, const int16_t* __restrict matrix) {
#if KVX_HAS_AVX2_FORMS
    if (cpu_variant_avx2_side_by_side()) return avx2::dequantize_8x8_s16<Intra, Mpeg1>(block, scale, matrix);
#endif
    int parity = 0;
    if constexpr (kVariant < Variant::kSsse3) {
        for (int i = 0; i < 64; ++i) {
            const int level = block[i];
            const auto step = static_cast<int16_t>(matrix[i] * scale);
            const int coefficient = mpeg2::dequantize_level<Intra, Mpeg1>(std::abs(level), level >> 31, step);
            block[i] = static_cast<int16_t>(coefficient & -(level != 0));
        }
        for (int i = 0; i < 64; ++i) parity ^= block[i];
    } else {
        const __m128i scales = _mm_set1_epi16(static_cast<int16_t>(scale));
        __m128i parities = _mm_setzero_si128();
        for (int i = 0; i < 64; i += 8) {
            const __m128i values =
                dequantize_eight<Intra, Mpeg1>(load16(block + i), _mm_mullo_epi16(load16(matrix + i), scales));
            store16(block + i, values);
            parities = _mm_xor_si128(parities, values);
        }
        parity = parity_of_lanes(parities);
    }
    return parity;
}

template <bool Intra, bool Mpeg1>
void dequantize(int16_t* block, int scale, const int16_t* matrix) {
    const int16_t dc = block[0];
    int parity = dequantize_levels<Intra, Mpeg1>(block, scale, matrix);
    // The DC value of an intra block counts in place of its level's coefficient.
    if constexpr (Intra) {
        parity ^= dc ^ block[0];
        block[0] = dc;
    }
    if constexpr (!Mpeg1) block[63] = static_cast<int16_t>(block[63] ^ (~parity & 1));
}

}  // namespace

int quant_intra_mpeg2_s16(int16_t* block, int scale, const float* reciprocals) {
    const int16_t dc = block[0];
    const int count =
        quantize_weighted(block, scale, reciprocals ? reciprocals : kDefaultIntraReciprocals.data()) - (block[0] != 0);
    block[0] = dc;
    return count;
}

int quant_inter_mpeg2_s16(int16_t* block, int scale, const float* reciprocals) {
    if (reciprocals) return quantize_weighted(block, scale, reciprocals);
    return scale > 1 ? quantize_flat(block, scale) : count_nonzero(block);
}

void dequantize_intra_8x8_mpeg2_s16(int16_t* block, int scale, const int16_t* matrix) {
    dequantize<true, false>(block, scale, matrix);
}

void dequantize_inter_8x8_mpeg2_s16(int16_t* block, int scale, const int16_t* matrix) {
    dequantize<false, false>(block, scale, matrix ? matrix : mpeg2::kDefaultNonIntraMatrix.data());
}

void dequantize_intra_8x8_mpeg1_s16(int16_t* block, int scale, const int16_t* matrix) {
    dequantize<true, true>(block, scale, matrix);
}

void dequantize_inter_8x8_mpeg1_s16(int16_t* block, int scale, const int16_t* matrix) {
    dequantize<false, true>(block, scale, matrix ? matrix : mpeg2::kDefaultNonIntraMatrix.data());
}

uint64_t nonzero_mask_8x8_s16(const int16_t* block) {
    uint64_t zeros = 0;
    if constexpr (kVariant == Variant::kGeneric) {
        for (int i = 0; i < 64; ++i) zeros |= uint64_t{block[i] == 0} << i;
    } else {
        for (int i = 0; i < 64; i += 16) {
            const __m128i bytes = _mm_packs_epi16(load16(block + i), load16(block + i + 8));
            zeros |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) << i;
        }
    }
    return ~zeros;
}

KVX_VARIANT_END
}  // namespace kvx
