// The macroblock that H.261, H.263 and MPEG-4 Visual share: four luma blocks in raster order, then Cb and Cr.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "primitives/image/dct8x8.h"
#include "primitives/memory/cache_lines.h"
#include "primitives/video/h263/block.h"
#include "primitives/video/prediction/block_average.h"
#include "primitives/video/prediction/residual.h"

namespace kvx::h26x {

inline constexpr int kBlockCount = 6;
inline constexpr int kLumaBlockCount = 4;

using MacroblockCoefficients = std::array<CoefficientBlock, kBlockCount>;

constexpr bool is_chroma(int block) {
    return block >= kLumaBlockCount;
}

/// A block's bit in a coded block pattern, whose upper four bits are CBPY and whose lower two are CBPC.
constexpr int pattern_bit(int block) {
    return 32 >> block;
}
inline constexpr int kAllBlocks = 63;
inline constexpr int kChromaBlocks = 3;

struct MacroblockPosition {
    int column = 0;
    int row = 0;
};

/// The samples of a macroblock, in a picture or in a buffer.
struct MacroblockView {
    struct Block {
        uint8_t* samples;
        ptrdiff_t step;
    };

    /// With `field_dct`, luma blocks 0 and 1 are the even rows and blocks 2 and 3 the odd ones.
    Block block(int index, bool field_dct = false) const {
        if (is_chroma(index)) return {chroma[index - kLumaBlockCount], chroma_step};
        if (field_dct) return {luma + (index & 1) * 8 + (index >> 1) * luma_step, 2 * luma_step};
        return {luma + (index & 1) * 8 + (index >> 1) * 8 * luma_step, luma_step};
    }

    uint8_t* luma;
    std::array<uint8_t*, 2> chroma;
    ptrdiff_t luma_step;
    ptrdiff_t chroma_step;
};

struct MacroblockBuffer {
    MacroblockView view() { return {luma, {chroma[0], chroma[1]}, 16, 8}; }

    alignas(16) uint8_t luma[16 * 16];
    uint8_t chroma[2][8 * 8];
};

inline void copy_macroblock(const MacroblockView& from, const MacroblockView& to) {
    copy_block_16x16_u8(from.luma, from.luma_step, to.luma, to.luma_step);
    for (const int plane : {0, 1})
        copy_block_8x8_u8(from.chroma[plane], from.chroma_step, to.chroma[plane], to.chroma_step);
}

/// Asks for the samples of the macroblocks to the right of `view`, whose rows lie a picture's rows apart.
inline void prefetch_following(const MacroblockView& view) {
    prefetch_next_lines(view.luma, view.luma_step, 16);
    for (const uint8_t* chroma : view.chroma) prefetch_next_lines(chroma, view.chroma_step, 8);
}

/// As `prefetch_following`, for samples that are to be written.
inline void prefetch_following_for_writing(const MacroblockView& view) {
    prefetch_next_lines_for_writing(view.luma, view.luma_step, 16);
    for (const uint8_t* chroma : view.chroma) prefetch_next_lines_for_writing(chroma, view.chroma_step, 8);
}

/// Writes an intra block from its reconstructed coefficients.
inline void put_block(const CoefficientBlock& coefficients, MacroblockView::Block block) {
    if (has_ac_coefficients(coefficients)) return idct8x8_s16_to_u8(coefficients.data(), block.samples, block.step);
    const int level = std::clamp((coefficients[0] + 4) >> 3, 0, 255);
    for (int y = 0; y < 8; ++y) std::memset(block.samples + y * block.step, level, 8);
}

/// Adds a residual, whose coefficients it may overwrite, to a prediction.
inline void add_block(CoefficientBlock& coefficients, MacroblockView::Block block) {
    constexpr uint64_t kUpperLeft4x4 = 0x0F0F0F0F;
    const uint64_t mask = nonzero_mask(coefficients);
    if (mask <= 1) return add_dc_8x8_u8(static_cast<int16_t>((coefficients[0] + 4) >> 3), block.samples, block.step);
    if (mask & ~kUpperLeft4x4) return idct8x8_s16_add_to_u8(coefficients.data(), block.samples, block.step);
    idct8x8_s16_inplace_4x4(coefficients.data());
    add_residual_8x8_u8(coefficients.data(), 8, block.samples, block.step);
}

/// Calls `visit(block)` for the blocks of a pattern, in order.
template <typename Visit>
void for_each_block(int pattern, Visit&& visit) {
    for (auto rest = static_cast<unsigned>(pattern); rest != 0; rest ^= std::bit_floor(rest))
        visit(kBlockCount - static_cast<int>(std::bit_width(rest)));
}

inline void add_residual(MacroblockCoefficients& coefficients, int pattern, const MacroblockView& macroblock,
                         bool field_dct = false) {
    for_each_block(pattern, [&](int block) { add_block(coefficients[block], macroblock.block(block, field_dct)); });
}

}  // namespace kvx::h26x
