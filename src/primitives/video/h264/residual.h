// From H.264 coefficients to samples (8.5): scaling, the DC transforms, and the inverse transforms, whose result is
// added to the prediction that stands in the picture.
//
// A block's coefficients are in raster order (inverse scanning is done). Those of a macroblock's plane lie back to
// back, 16 per 4x4 block, in the order of luma4x4BlkIdx or chroma4x4BlkIdx; no alignment is needed. Every `add` kernel
// leaves the coefficients it is given all zero, so a parser only ever stores the non-zero ones.
#pragma once

#include "primitives/video/h264/block.h"
#include "primitives/video/h264/scaling.h"

namespace kvx::h264::dsp {

/// The area that one lossless residual covers, which is that of one intra prediction.
enum BypassArea { kBypass4x4, kBypass8x8, kBypass16x16, kBypassChroma420, kBypassChroma422, kBypassAreas };

/// A lossless residual is summed along the direction of a vertical or horizontal intra prediction (8.5.15).
enum class Accumulation { kNone, kVertical, kHorizontal };

template <typename Sample>
struct ResidualKernels {
    using Coeff = Coefficient<Sample>;

    /// coefficients[k] = dequantise(levels[k], scales[k]); the two arrays may be the same.
    void (*dequantise4x4)(Coeff* coefficients, const Coeff* levels, const Scales4x4& scales);
    void (*dequantise8x8)(Coeff* coefficients, const Coeff* levels, const Scales8x8& scales);

    /// Transforms and scales the matrix of DC levels `levels` (raster order, 4 or 2 wide), and stores each result as
    /// coefficient 0 of its block in `blocks`. `scale` is element 0 of the Scales4x4 for qP; for 4:2:2, for qP + 3.
    using DcTransform = void (*)(Coeff* blocks, const Coeff* levels, int32_t scale);
    DcTransform luma_dc;                    ///< 8.5.10
    DcTransform chroma_dc[kChromaLayouts];  ///< 8.5.11

    /// Adds the inverse transform of one block of scaled coefficients to `dst`.
    using AddBlock = void (*)(Block<Sample> dst, Coeff* coefficients, int bit_depth);
    AddBlock add4x4;     ///< 8.5.12.2
    AddBlock add8x8;     ///< 8.5.13.2
    AddBlock add4x4_dc;  ///< Quicker forms for blocks whose only non-zero coefficient is the first.
    AddBlock add8x8_dc;
    /// add8x8 of two blocks side by side: the left one's 64 coefficients, then the right one's.
    AddBlock add8x8_pair;

    /// Adds all the 4x4 blocks of a macroblock's plane. Bit k of `coded` stands for block k.
    using AddBlocks = void (*)(Block<Sample> dst, Coeff* blocks, unsigned coded, int bit_depth);
    AddBlocks add_luma;                    ///< Blocks whose bit is clear must be all zero.
    AddBlocks add_luma_with_dc;            ///< Intra_16x16: blocks whose bit is clear may still have a DC.
    AddBlocks add_chroma[kChromaLayouts];  ///< One plane; blocks whose bit is clear may still have a DC.

    /// Transform bypass: the unscaled levels are the residual. kBypass8x8 is one block of 64; the larger areas are made
    /// of 4x4 blocks as above, each with its DC level in place.
    void (*add_bypass[kBypassAreas])(Block<Sample> dst, Coeff* levels, Accumulation accumulation, int bit_depth);
};

}  // namespace kvx::h264::dsp
