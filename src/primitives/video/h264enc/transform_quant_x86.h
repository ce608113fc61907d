// Vector forms of the forward transforms and the quantiser for 8-bit samples, whose coefficients fit 16 bits.
#pragma once

#include "primitives/video/h264/butterflies.h"
#include "primitives/video/h264enc/encoder_kernels.h"
#include "primitives/video/h264enc/forward_transform.h"
#include "primitives/video/metrics/block_rows_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

namespace rows = kvx::KVX_VARIANT_NAMESPACE::rows;

/// The quantiser's formula in 16-bit halves, with the carry between them.
class VectorQuantizer {
public:
    explicit VectorQuantizer(const Quantizer& quantizer)
        : multipliers_(quantizer.multipliers.data()),
          rounding_low_less_one_(_mm_set1_epi16(static_cast<int16_t>((quantizer.rounding & 0xFFFF) - 1))),
          rounding_high_(_mm_set1_epi16(static_cast<int16_t>(quantizer.rounding >> 16))),
          shift_(_mm_cvtsi32_si128(quantizer.shift)) {}

    /// Quantises the sixteen coefficients from `position` on. The mask is in raster order.
    [[gnu::always_inline]] LevelMask store(WordRow first, WordRow second, int position, Level* levels) const {
        return nonzero_bytes(store_levels(first, second, position, levels));
    }

    /// The same for a 4x4 block, with the mask in the order of `scan`.
    [[gnu::always_inline]] LevelMask store(WordRow first, WordRow second, const ScanOrder4x4& scan,
                                           Level* levels) const {
        const __m128i bytes = store_levels(first, second, 0, levels);
#if KVX_VARIANT >= 2
        return nonzero_bytes(_mm_shuffle_epi8(bytes, load16(scan.positions.data())));
#else
        return scan.order(static_cast<unsigned>(nonzero_bytes(bytes)));
#endif
    }

private:
    /// Returns the levels packed to bytes with saturation, which keeps them zero where they are.
    [[gnu::always_inline]] __m128i store_levels(WordRow first, WordRow second, int position, Level* levels) const {
        const __m128i low = quantize(first, position), high = quantize(second, position + 8);
        store16(levels, low);
        store16(levels + 8, high);
        return _mm_packs_epi16(low, high);
    }

    static LevelMask nonzero_bytes(__m128i bytes) {
        return static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    }

    [[gnu::always_inline]] __m128i quantize(WordRow coefficients, int position) const {
        const __m128i magnitudes = rows::bits(rows::magnitude(coefficients));
        const __m128i multipliers = load16(multipliers_ + position);
        // The average adds the one back and keeps the sum's seventeenth bit. No rounding has a low half of zero.
        const __m128i low_sum = _mm_avg_epu16(_mm_mullo_epi16(magnitudes, multipliers), rounding_low_less_one_);
        const __m128i high_sum = _mm_add_epi16(_mm_mulhi_epu16(magnitudes, multipliers), rounding_high_);
        const __m128i levels = _mm_srl_epi16(_mm_add_epi16(high_sum, _mm_srli_epi16(low_sum, 15)), shift_);
#if KVX_VARIANT >= 2
        return _mm_sign_epi16(levels, rows::bits(coefficients));
#else
        const WordRow signs = coefficients >> 15;
        return rows::bits((rows::words(levels) ^ signs) - signs);
#endif
    }

    const uint16_t* multipliers_;
    __m128i rounding_low_less_one_;
    __m128i rounding_high_;
    __m128i shift_;
};

/// The coefficients of the one or two 4x4 blocks in `Width` columns, in raster order, block after block. The 4x4
/// transform is exact, so it may start with the columns.
template <int Width>
[[gnu::always_inline]] inline std::array<WordRow, 4> transform_4x4_blocks(Block<const uint8_t> source,
                                                                          Block<const uint8_t> prediction) {
    const auto residual = rows::differences<Width, 4>(source.data, source.stride, prediction.data, prediction.stride);
    return rows::column_pairs(forward_butterfly(rows::transpose(forward_butterfly(residual))).data());
}

inline LevelMask transform_quant_4x4(Block<const uint8_t> source, Block<const uint8_t> prediction,
                                     const Quantizer& quantizer, const ScanOrder4x4& scan, Level* levels) {
    const auto coefficients = transform_4x4_blocks<4>(source, prediction);
    return VectorQuantizer(quantizer).store(coefficients[0], coefficients[1], scan, levels);
}

inline LevelMask transform_quant_four_4x4(Block<const uint8_t> source, Block<const uint8_t> prediction,
                                          const Quantizer& quantizer, const ScanOrder4x4& scan, Level* levels,
                                          int32_t* dc) {
    const VectorQuantizer vector_quantizer(quantizer);
    LevelMask mask = 0;
#pragma GCC unroll 2
    for (int block = 0; block < 4; block += 2) {
        const auto c = transform_4x4_blocks<8>(source.at(0, 2 * block), prediction.at(0, 2 * block));
        dc[block] = c[0][0];
        dc[block + 1] = c[2][0];
        mask |= vector_quantizer.store(c[0], c[1], scan, levels + 16 * block) << (16 * block);
        mask |= vector_quantizer.store(c[2], c[3], scan, levels + 16 * block + 16) << (16 * block + 16);
    }
    return mask;
}

inline LevelMask transform_quant_8x8(Block<const uint8_t> source, Block<const uint8_t> prediction,
                                     const Quantizer& quantizer, Level* levels) {
    const auto residual = rows::differences<8, 8>(source.data, source.stride, prediction.data, prediction.stride);
    const auto c = forward_butterfly(rows::transpose(forward_butterfly(rows::transpose(residual))));
    const VectorQuantizer vector_quantizer(quantizer);
    LevelMask mask = 0;
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2) mask |= vector_quantizer.store(c[y], c[y + 1], 8 * y, levels + 8 * y) << (8 * y);
    return mask;
}

/// The coefficients of 8-bit samples are at most 4 * 16 * 255 after the Hadamard transform, so their products with the
/// multipliers, and the rounding, fit 32 bits.
inline bool quant_chroma420_dc(const int32_t* dc, Level* levels, const Quantizer& quantizer) {
#if KVX_VARIANT >= 3
    const __m128i sign_of_odd = _mm_setr_epi32(1, -1, 1, -1), sign_of_lower = _mm_setr_epi32(1, 1, -1, -1);
    const __m128i values = load16(dc);
    // Along the rows, c00 + c01 and c00 - c01 and the same for the second row; then down the columns, their sums and
    // differences.
    const __m128i rows =
        _mm_add_epi32(_mm_shuffle_epi32(values, 0xA0), _mm_sign_epi32(_mm_shuffle_epi32(values, 0xF5), sign_of_odd));
    const __m128i coefficients =
        _mm_add_epi32(_mm_shuffle_epi32(rows, 0x44), _mm_sign_epi32(_mm_shuffle_epi32(rows, 0xEE), sign_of_lower));
    const __m128i products =
        _mm_add_epi32(_mm_mullo_epi32(_mm_abs_epi32(coefficients), _mm_set1_epi32(quantizer.multipliers[0])),
                      _mm_set1_epi32(static_cast<int32_t>(quantizer.rounding)));
    const __m128i magnitudes = _mm_min_epi32(_mm_srl_epi32(products, _mm_cvtsi32_si128(16 + quantizer.shift)),
                                             _mm_set1_epi32(kSaturatedLevel));
    const __m128i signed_levels = _mm_sign_epi32(magnitudes, coefficients);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(levels), _mm_packs_epi32(signed_levels, signed_levels));
    return !_mm_testz_si128(signed_levels, signed_levels);
#else
    return quant_chroma420_dc_h264(dc, levels, quantizer);
#endif
}

/// Of the DC coefficients of a 16x16 luma prediction, in raster order. Those of 8-bit samples are at most 16 * 255, the
/// transform's results 16 times that and halved, so their products with the multiplier, and the rounding, fit 32 bits.
inline bool quant_luma_dc(const int32_t* dc, Level* levels, const Quantizer& quantizer) {
#if KVX_VARIANT >= 3
    using Quads = int32_t __attribute__((vector_size(16)));
    const auto transpose = [](const std::array<Quads, 4>& r) {
        const auto bits = [](Quads quads) { return reinterpret_cast<__m128i>(quads); };
        const __m128i rows01 = _mm_unpacklo_epi32(bits(r[0]), bits(r[1])),
                      rows23 = _mm_unpacklo_epi32(bits(r[2]), bits(r[3]));
        const __m128i high01 = _mm_unpackhi_epi32(bits(r[0]), bits(r[1])),
                      high23 = _mm_unpackhi_epi32(bits(r[2]), bits(r[3]));
        return std::array<Quads, 4>{reinterpret_cast<Quads>(_mm_unpacklo_epi64(rows01, rows23)),
                                    reinterpret_cast<Quads>(_mm_unpackhi_epi64(rows01, rows23)),
                                    reinterpret_cast<Quads>(_mm_unpacklo_epi64(high01, high23)),
                                    reinterpret_cast<Quads>(_mm_unpackhi_epi64(high01, high23))};
    };
    std::array<Quads, 4> rows;
    for (int y = 0; y < 4; ++y) rows[y] = reinterpret_cast<Quads>(load16(dc + 4 * y));
    // Down the columns, each lane one column; then, transposed, along the rows; then back to raster order.
    rows = transpose(hadamard(transpose(hadamard(rows))));
    const __m128i multiplier = _mm_set1_epi32(quantizer.multipliers[0]);
    const __m128i rounding = _mm_set1_epi32(static_cast<int32_t>(quantizer.rounding));
    const __m128i shift = _mm_cvtsi32_si128(16 + quantizer.shift);
    __m128i any = _mm_setzero_si128();
    for (int y = 0; y < 4; y += 2) {
        __m128i signed_levels[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i coefficients = reinterpret_cast<__m128i>(rows[y + k] >> 1);
            const __m128i products = _mm_add_epi32(_mm_mullo_epi32(_mm_abs_epi32(coefficients), multiplier), rounding);
            const __m128i magnitudes = _mm_min_epi32(_mm_srl_epi32(products, shift), _mm_set1_epi32(kSaturatedLevel));
            signed_levels[k] = _mm_sign_epi32(magnitudes, coefficients);
        }
        const __m128i packed = _mm_packs_epi32(signed_levels[0], signed_levels[1]);
        store16(levels + 4 * y, packed);
        any = _mm_or_si128(any, packed);
    }
    return !_mm_testz_si128(any, any);
#else
    return quant_luma_dc_h264(dc, levels, quantizer);
#endif
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
