// Advanced intra coding (H.263 Annex I): a block's DC, and its first row or column, are predicted from a neighbour.
#pragma once

#include "media/h26x/macroblock/block_edges.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/video/h263/quantisation.h"

namespace kvx::h263 {

enum class IntraMode { kDc, kVertical, kHorizontal };

/// INTRA_MODE, by mode.
inline constexpr Codeword kIntraModeCodes[] = {{0b0, 1}, {0b10, 2}, {0b11, 2}};

inline const Scan& scan_of(IntraMode mode) {
    if (mode == IntraMode::kDc) return kZigzagScan;
    return mode == IntraMode::kVertical ? kAlternateHorizontalScan : kAlternateVerticalScan;
}

/// Adds the prediction to `block`, or with a `sign` of -1 takes it off.
inline void apply_intra_prediction(CoefficientBlock& block, h26x::BlockEdgeStore::Neighbours neighbours, IntraMode mode,
                                   int sign) {
    constexpr int kMidGrey = 1024;
    const auto add = [&](int index, int value) { block[index] = static_cast<int16_t>(block[index] + sign * value); };
    const h26x::BlockEdges* left = mode == IntraMode::kVertical ? nullptr : neighbours.left;
    const h26x::BlockEdges* above = mode == IntraMode::kHorizontal ? nullptr : neighbours.above;
    if (left && above) return add(0, (left->row[0] + above->row[0]) >> 1);
    if (!left && !above) return add(0, kMidGrey);
    for (int i = 0; i < (mode == IntraMode::kDc ? 1 : 8); ++i)
        left ? add(8 * i, left->column[i]) : add(i, above->row[i]);
}

/// Turns a block's levels into its coefficients, and keeps those for its neighbours.
inline void reconstruct_advanced_intra(CoefficientBlock& coefficients, int quant, IntraMode mode,
                                       h26x::BlockEdgeStore& edges, h26x::MacroblockPosition at, int block) {
    dequantize_advanced_intra_8x8_h263_s16(coefficients, quant);
    apply_intra_prediction(coefficients, edges.neighbours(at, block), mode, 1);
    coefficients[0] = static_cast<int16_t>(std::max(coefficients[0] | 1, 0));
    for (int16_t& value : coefficients) value = std::clamp<int16_t>(value, kMinCoefficient, kMaxCoefficient);
    edges.keep(at, block, coefficients);
}

}  // namespace kvx::h263
