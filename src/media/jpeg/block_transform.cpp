#include "media/jpeg/block_transform.h"

#include <algorithm>
#include <cmath>

#include "primitives/dispatch/simd_x86.h"
#include "primitives/image/dct8x8.h"

namespace kvx::jpeg {
namespace {

constexpr int kLevelShift = 128;

/// The products saturate.
Block dequantise(const Block& block, const QuantTable& quant) {
    Block products;
    for (size_t i = 0; i < block.size(); i += 8) {
        const __m128i entries = load16(&quant[i]), levels = load16(&block[i]);
        // An entry above 32767 saturates every product, as 32767 does.
        const __m128i steps = _mm_sub_epi16(entries, _mm_subs_epu16(entries, _mm_set1_epi16(INT16_MAX)));
        const __m128i low = _mm_mullo_epi16(levels, steps), high = _mm_mulhi_epi16(levels, steps);
        store16(&products[i], _mm_packs_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)));
    }
    return products;
}

/// `values` has as many columns as `samples`.
void store_level_shifted(const Block& values, Plane<uint8_t> samples) {
    for (int y = 0; y < samples.height; ++y)
        for (int x = 0; x < samples.width; ++x)
            samples.at(x, y) = static_cast<uint8_t>(std::clamp(values[y * samples.width + x] + kLevelShift, 0, 255));
}

void store_mean(const Block& coefficients, Plane<uint8_t> samples) {
    Block values;
    values.fill(static_cast<int16_t>(coefficients[0] >> 3));
    store_level_shifted(values, samples);
}

}  // namespace

void dequant_idct8x8_jpeg_u8(const Block& block, const QuantTable& quant, Plane<uint8_t> samples) {
    Block values = dequantise(block, quant);
    if (samples.width == 8)
        return idct8x8_s16_to_u8_level(values.data(), samples.data, samples.stride, kLevelShift, 0, 255);
    if (samples.width == 1) return store_mean(values, samples);
    (samples.width == 4 ? idct8x8_s16_half : idct8x8_s16_quarter)(values.data(), values.data());
    store_level_shifted(values, samples);
}

void dequant_idct8x8_corner_jpeg_u8(const Block& block, const QuantTable& quant, int corner, Plane<uint8_t> samples) {
    Block values = dequantise(block, quant);
    if (corner == 1) return store_mean(values, samples);
    (corner == 4 ? idct8x8_s16_inplace_4x4 : idct8x8_s16_inplace_2x2)(values.data());
    store_level_shifted(values, samples);
}

void dequant_idct8x8_jpeg_u16(const Block& block, const QuantTable& quant, Plane<uint16_t> samples) {
    constexpr float kWideLevelShift = 2048, kLargestSample = 4095;
    std::array<float, 64> values;
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(block[i]) * quant[i];
    idct8x8_f32_inplace(values.data());
    for (int i = 0; i < 64; ++i)
        samples.at(i % 8, i / 8) =
            static_cast<uint16_t>(std::lrint(std::clamp(values[i] + kWideLevelShift, 0.f, kLargestSample)));
}

}  // namespace kvx::jpeg
