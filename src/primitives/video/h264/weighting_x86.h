// Vector forms of H.264 weighted prediction for 8-bit samples.
#pragma once

#include "primitives/dispatch/variant_scope.h"
#include "primitives/video/h264/inter_prediction.h"
#include "primitives/video/h264/lanes_x86.h"

namespace kvx::h264::dsp {
KVX_VARIANT_BEGIN
namespace x86 {

/// A sample times a weight of -128 to 128, plus the rounding, fits 16 bits.
inline Words apply_weight(Words samples, const Weight& weight) {
    const Words product{_mm_mullo_epi16(samples.lanes, _mm_set1_epi16(static_cast<int16_t>(weight.weight)))};
    const Words rounded = product + static_cast<int16_t>(1 << weight.log2_denom >> 1);
    return {_mm_adds_epi16((rounded >> weight.log2_denom).lanes, _mm_set1_epi16(static_cast<int16_t>(weight.offset)))};
}

template <int Width>
inline void weight_block(Block<uint8_t> block, int height, Weight weight) {
    for (; height > 0; height -= kRowsPerVector<Width>, block = block.at(0, kRowsPerVector<Width>)) {
        const __m128i samples = load_rows<Width>(block);
        store_rows<Width>(
            block, pack_samples(apply_weight(widen_low(samples), weight), apply_weight(widen_high(samples), weight)));
    }
}

/// Whether the weights fit signed bytes and every weighted sum fits 16 bits. Nearly all that streams use do.
constexpr bool fits_narrow_lanes(const BiWeight& weight) {
    const int sum = weight.weight0 + weight.weight1;
    return weight.weight0 == static_cast<int8_t>(weight.weight0) &&
           weight.weight1 == static_cast<int8_t>(weight.weight1) && sum >= -128 && sum <= 128;
}

/// Needs SSSE3.
template <int Width>
inline void weight_bi(Block<uint8_t> block, Block<const uint8_t> list1, int height, const BiWeight& weight) {
    const __m128i factors = factor_pair(weight.weight0, weight.weight1);
    const __m128i rounding_shift = _mm_set1_epi16(static_cast<int16_t>(1 << (14 - weight.log2_denom)));
    const auto offset = static_cast<int16_t>(weight.offset);
    constexpr int kRows = kRowsPerVector<Width>;
    for (; height > 0; height -= kRows, block = block.at(0, kRows), list1 = list1.at(0, kRows)) {
        const __m128i a = load_rows<Width>(block);
        const __m128i b = load_rows<Width>(list1);
        const Words low{_mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), factors), rounding_shift)};
        const Words high{_mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), factors), rounding_shift)};
        store_rows<Width>(block, pack_samples(low + offset, high + offset));
    }
}

}  // namespace x86
KVX_VARIANT_END
}  // namespace kvx::h264::dsp
