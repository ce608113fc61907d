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

/// Whether every coefficient outside the top-left 4x4 is zero, as in most blocks of a coarse image.
bool fits_corner(const Block& values) {
    const __m128i upper_right = _mm_set_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
    __m128i outside = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y) outside = _mm_or_si128(outside, _mm_and_si128(load16(&values[8 * y]), upper_right));
    for (int y = 4; y < 8; ++y) outside = _mm_or_si128(outside, load16(&values[8 * y]));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) == 0xFFFF;
}

/// As the level shift of the whole transform: a 16-bit sum, saturated to a byte.
void store_shifted_8x8(const Block& values, Plane<uint8_t> samples) {
    const __m128i levels = _mm_set1_epi16(kLevelShift);
    for (int y = 0; y < 8; y += 2) {
        const __m128i bytes = _mm_packus_epi16(_mm_add_epi16(load16(&values[8 * y]), levels),
                                               _mm_add_epi16(load16(&values[8 * y + 8]), levels));
        store8(samples.row(y), bytes);
        store8(samples.row(y + 1), _mm_unpackhi_epi64(bytes, bytes));
    }
}

void store_mean(const Block& coefficients, Plane<uint8_t> samples) {
    Block values;
    values.fill(static_cast<int16_t>(coefficients[0] >> 3));
    store_level_shifted(values, samples);
}

/// The level-shifted bytes of the rows of a lone DC coefficient, one in each byte, for the values that a block of
/// 8-bit samples gives: the DC is 8 times the mean of samples of [-128, 127].
class FlatBlocks {
public:
    static constexpr int kLowest = -8 * 256, kHighest = 8 * 256 - 1;

    FlatBlocks() {
        for (int dc = kLowest; dc <= kHighest; ++dc) {
            uint64_t bytes = 0;
            const std::array<int16_t, 8> rows = idct8x8_dc_rows(static_cast<int16_t>(dc));
            for (int y = 0; y < 8; ++y) {
                // As the level shift of the whole transform: a 16-bit sum, saturated to a byte.
                const auto shifted = static_cast<int16_t>(rows[y] + kLevelShift);
                bytes |= uint64_t{static_cast<uint8_t>(std::clamp<int>(shifted, 0, 255))} << (8 * y);
            }
            rows_[dc - kLowest] = bytes;
        }
    }

    /// False for a `dc` out of range.
    bool write(int dc, uint8_t* samples, ptrdiff_t stride) const {
        if (dc < kLowest || dc > kHighest) return false;
        // Each doubling of the lanes spreads the byte of a row further, until it fills the row's 8 bytes.
        const __m128i bytes = load8(&rows_[dc - kLowest]), pairs = _mm_unpacklo_epi8(bytes, bytes);
        for (const __m128i quads : {_mm_unpacklo_epi16(pairs, pairs), _mm_unpackhi_epi16(pairs, pairs)}) {
            for (const __m128i rows : {_mm_unpacklo_epi32(quads, quads), _mm_unpackhi_epi32(quads, quads)}) {
                store8(samples, rows);
                store8(samples + stride, _mm_unpackhi_epi64(rows, rows));
                samples += 2 * stride;
            }
        }
        return true;
    }

private:
    std::array<uint64_t, kHighest - kLowest + 1> rows_;
};

}  // namespace

void idct8x8_jpeg_u8(Block& values, int last, uint8_t* samples, ptrdiff_t stride) {
    // Zigzag positions up to 2 lie in the top-left 2x2, and up to 9 in the top-left 4x4.
    constexpr int kLastInQuarter = 2, kLastInCorner = 9;
    static const FlatBlocks flat_blocks;
    if (last == 0 && flat_blocks.write(values[0], samples, stride)) return;
    if (last > kLastInCorner && !fits_corner(values))
        return idct8x8_s16_to_u8_level(values.data(), samples, stride, kLevelShift, 0, 255);
    // The transform of the corner is exactly that of the whole block.
    (last <= kLastInQuarter ? idct8x8_s16_inplace_2x2 : idct8x8_s16_inplace_4x4)(values.data());
    store_shifted_8x8(values, {samples, stride, 8, 8});
}

void dequant_idct8x8_jpeg_u8(const Block& block, const QuantTable& quant, Plane<uint8_t> samples) {
    Block values = dequantise(block, quant);
    if (samples.width == 8) {
        if (!fits_corner(values))
            return idct8x8_s16_to_u8_level(values.data(), samples.data, samples.stride, kLevelShift, 0, 255);
        // The transform of the corner is exactly that of the whole block.
        idct8x8_s16_inplace_4x4(values.data());
        return store_shifted_8x8(values, samples);
    }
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
