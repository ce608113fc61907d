#include "media/jpeg/block_transform.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "primitives/image/dct8x8.h"
#include "primitives/image/dct_blocks.h"
#include "primitives/memory/block_clearing.h"

namespace kvx::jpeg {
namespace {

constexpr int kLevelShift = 128;

/// The products saturate.
Block dequantise(const Block& block, const QuantTable& quant) {
    Block products;
    dequantise_8x8_saturated(block.data(), quant.data(), products.data());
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
        fill_rows_8x8(rows_[dc - kLowest], samples, stride);
        return true;
    }

private:
    std::array<uint64_t, kHighest - kLowest + 1> rows_;
};

/// Made on first use, and then found by a plain load: a call on the way to it would make a flat block save the
/// registers that only the transforms need.
std::atomic<const FlatBlocks*> made_flat_blocks{nullptr};

const FlatBlocks& flat_blocks() {
    static const FlatBlocks blocks;
    made_flat_blocks.store(&blocks, std::memory_order_release);
    return blocks;
}

/// `idct8x8_jpeg_u8` of a block that isn't flat, or of any before the flat blocks are made.
[[gnu::noinline]] void idct8x8_coded_jpeg_u8(Block& values, int last, uint8_t* samples, ptrdiff_t stride) {
    // Zigzag positions up to 2 lie in the top-left 2x2, and up to 9 in the top-left 4x4.
    constexpr int kLastInQuarter = 2, kLastInCorner = 9;
    if (last == 0 && flat_blocks().write(values[0], samples, stride)) {
        values[0] = 0;
        return;
    }
    // The transform of a corner is exactly that of the whole block, and only the corner's rows need clearing.
    if (last <= kLastInQuarter) {
        idct8x8_s16_2x2_to_u8_level(values.data(), samples, stride, kLevelShift, 0, 255);
        clear_block_rows<2>(values);
    } else if (last <= kLastInCorner || is_zero_outside_4x4(values.data())) {
        idct8x8_s16_4x4_to_u8_level(values.data(), samples, stride, kLevelShift, 0, 255);
        clear_block_rows<4>(values);
    } else {
        idct8x8_s16_to_u8_level(values.data(), samples, stride, kLevelShift, 0, 255);
        clear_block(values);
    }
}

}  // namespace

void idct8x8_jpeg_u8(Block& values, int last, uint8_t* samples, ptrdiff_t stride) {
    // Half the blocks of a typical stream are flat. Clearing their one coefficient, where the others clear the whole
    // block, spares 8 stores among the picture's.
    const FlatBlocks* const flat = made_flat_blocks.load(std::memory_order_acquire);
    if (last == 0 && flat && flat->write(values[0], samples, stride)) {
        values[0] = 0;
        return;
    }
    idct8x8_coded_jpeg_u8(values, last, samples, stride);
}

void dequant_idct8x8_jpeg_u8(const Block& block, const QuantTable& quant, Plane<uint8_t> samples) {
    Block values = dequantise(block, quant);
    if (samples.width == 8) {
        // The transform of the corner is exactly that of the whole block.
        return (is_zero_outside_4x4(values.data()) ? idct8x8_s16_4x4_to_u8_level : idct8x8_s16_to_u8_level)(
            values.data(), samples.data, samples.stride, kLevelShift, 0, 255);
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
