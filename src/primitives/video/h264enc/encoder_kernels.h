// The sample kernels that only the H.264 encoder needs. It fetches the table once, like that of kernels.h.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/dispatch/primitive.h"
#include "primitives/video/h264/block.h"
#include "primitives/video/h264/intra_prediction.h"
#include "primitives/video/h264enc/quantizer.h"

namespace kvx::h264::dsp {

/// Bit k is set when level k is not zero.
using LevelMask = uint64_t;

/// A scan of 4x4 blocks, in the two forms that the kernels use to give their masks in its order.
struct ScanOrder4x4 {
    constexpr explicit ScanOrder4x4(const std::array<uint8_t, 16>& scan) : positions(scan) {
        for (int i = 0; i < 16; ++i)
            for (int rows = 0; rows < 256; ++rows)
                if (rows >> scan[i] % 8 & 1) by_rows[scan[i] / 8][rows] |= static_cast<uint16_t>(1 << i);
    }

    /// The mask in scan order of one in raster order.
    uint16_t order(unsigned raster) const { return by_rows[0][raster & 0xFF] | by_rows[1][raster >> 8 & 0xFF]; }

    alignas(16) std::array<uint8_t, 16> positions;       ///< The raster position of each scanning position.
    std::array<std::array<uint16_t, 256>, 2> by_rows{};  ///< By pair of rows and its mask in raster order.
};

/// The five blocks whose means are the luma predictions at the eight quarter-sample positions around a whole-sample one
/// (8.4.2.2.1): G there, the half samples b there and one sample to the left, and h there and one row above.
enum RingBlock { kRingWhole, kRingHalfRight, kRingHalfLeft, kRingHalfDown, kRingHalfUp };
template <typename Sample>
using QuarterRing = std::array<const Sample*, 5>;  ///< By RingBlock.

/// The positions of the ring, in quarter samples from the whole sample and in the order of its results, and the two
/// blocks that each one averages, as the formulas of r, n, p, a, e, d, g and c give them.
struct QuarterRingPosition {
    int x;
    int y;
    RingBlock first;
    RingBlock second;
};
inline constexpr std::array<QuarterRingPosition, 8> kQuarterRingPositions = {{
    {-1, -1, kRingHalfUp, kRingHalfLeft},
    {0, -1, kRingHalfUp, kRingWhole},
    {1, -1, kRingHalfUp, kRingHalfRight},
    {1, 0, kRingWhole, kRingHalfRight},
    {1, 1, kRingHalfRight, kRingHalfDown},
    {0, 1, kRingWhole, kRingHalfDown},
    {-1, 1, kRingHalfLeft, kRingHalfDown},
    {-1, 0, kRingHalfLeft, kRingWhole},
}};

template <typename Sample>
struct EncoderKernels {
    /// Transform and quantise source - prediction. Levels are in raster order, and so is the mask of the 8x8 block;
    /// that of a 4x4 block is in the order of `scan`.
    LevelMask (*transform_quant_4x4)(Block<const Sample> source, Block<const Sample> prediction,
                                     const Quantizer& quantizer, const ScanOrder4x4& scan, Level* levels);
    LevelMask (*transform_quant_8x8)(Block<const Sample> source, Block<const Sample> prediction,
                                     const Quantizer& quantizer, Level* levels);

    /// The four 4x4 blocks of an 8x8 area in raster order, 16 levels and 16 bits of the mask each. `dc` receives
    /// their first coefficients.
    LevelMask (*transform_quant_four_4x4)(Block<const Sample> source, Block<const Sample> prediction,
                                          const Quantizer& quantizer, const ScanOrder4x4& scan, Level* levels,
                                          int32_t* dc);

    /// Computes `height` rows of the half-sample planes b, h and j (8.4.2.2.1), which follow the plane of `rows` at
    /// `plane_distance`. `width` is a multiple of 16. Reads 3 rows and 16 columns around those. With `past_caches` it
    /// may write them past the caches, for planes that other threads will read; its stores come before any that follow
    /// it, to every thread.
    void (*interpolate_half_sample_rows)(Block<Sample> rows, ptrdiff_t plane_distance, int width, int height,
                                         int bit_depth, bool past_caches);

    /// The sums of absolute differences between a block 16 wide and `height` high (even) at `source` and the
    /// predictions at the positions of kQuarterRingPositions, in their order. The five blocks are read once each.
    void (*quarter_ring_sads_16)(const Sample* source, ptrdiff_t source_step, const QuarterRing<Sample>& ring,
                                 ptrdiff_t step, int height, int* sads);

    /// quant_chroma420_dc_h264, for the DC coefficients that transform_quant_four_4x4 gives.
    bool (*quant_chroma420_dc)(const int32_t* dc, Level* levels, const Quantizer& quantizer);
    /// quant_luma_dc_h264, for the same.
    bool (*quant_luma_dc)(const int32_t* dc, Level* levels, const Quantizer& quantizer);

    /// The sums of absolute differences between the 4x4 block at `source` and the prediction of each Intra4x4PredMode
    /// of the block at `picture`, by mode. The neighbours left, above and above left must be available; the samples
    /// above right are substituted unless `available` has kAboveRight (8.3.1.2).
    void (*intra4x4_sads)(Block<const Sample> source, Block<const Sample> picture, Neighbours available, int* sads);

    /// The same for the 16x16 block at `source` and each Intra16x16PredMode, whose neighbours left, above and above
    /// left must be available.
    void (*intra16x16_sads)(Block<const Sample> source, Block<const Sample> picture, int bit_depth, int* sads);

    /// The sums of absolute differences of the sixteen 4x4 blocks of a macroblock, by luma4x4BlkIdx.
    void (*sads_4x4_of_16x16)(Block<const Sample> source, Block<const Sample> prediction, int* sads);

    /// The 16x16 block at `source` at half its width and height: each sample of the 8x8 block at `half` is the mean
    /// of the means of two columns of a 2x2 group, each rounded up.
    void (*halve_16x16)(Block<const Sample> source, Block<Sample> half);
};

KVX_PRIMITIVE(encoder_kernels_u8, const EncoderKernels<uint8_t>&());
KVX_PRIMITIVE(encoder_kernels_u16, const EncoderKernels<uint16_t>&());

template <typename Sample>
const EncoderKernels<Sample>& encoder_kernels() {
    if constexpr (sizeof(Sample) == 1) {
        return encoder_kernels_u8();
    } else {
        return encoder_kernels_u16();
    }
}

}  // namespace kvx::h264::dsp
