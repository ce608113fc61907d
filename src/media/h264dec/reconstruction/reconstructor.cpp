/*
 * Writes a macroblock's samples in place: prediction first, then the residual on top. Intra
 * macroblocks go through prediction and residual here, luma before chroma, while inter macroblocks
 * arrive predicted and get just the residual. The coefficients, DC levels and coded masks come
 * from one `Residual` shared by reference, which has to be filled for the macroblock before the
 * call and is used up by it. Its `bypass` flag replaces the transforms with plain addition,
 * accumulated along the prediction direction where `accumulation` says so.
 */
#include "media/h264dec/reconstruction/reconstructor.h"

#include <bit>

#include "media/h264/levels.h"

namespace kvx::h264 {
namespace {

using dsp::Accumulation;

/// The DC mode of a 16x16 chroma block, which is the 4:2:0 rule (8.3.4.1 to 8.3.4.3) on a larger grid.
template <typename Sample>
void predict_chroma_dc_444(dsp::Block<Sample> target, dsp::Neighbours available, int bit_depth) {
    for (int y = 0; y < 16; y += 4) {
        for (int x = 0; x < 16; x += 4) {
            // Availability is looked up afresh for each 4x4 block, because the rules below may
            // drop an edge for one block that the next one needs. The left edge can be available
            // in one half of the macroblock and not in the other.
            bool above = dsp::has(available, dsp::kAbove);
            bool left = dsp::has(available, y < 8 ? dsp::kLeftUpperHalf : dsp::kLeftLowerHalf);
            // A block on one edge of the macroblock prefers the samples that touch it.
            if (x > 0 && y == 0 && above) left = false;
            // A block such as x = 0, y = 8 drops the row above only while it has the left column,
            // and falls back on that row otherwise. The corner block and the inner ones average
            // both edges.
            if (x == 0 && y > 0 && left) above = false;
            int sum = 0;
            for (int i = 0; i < 4; ++i) sum += (above ? target(x + i, -1) : 0) + (left ? target(-1, y + i) : 0);
            const int count = 4 * (above + left);
            // Adding half the count rounds to nearest: a sum of 804 over 8 samples gives 808 / 8 =
            // 101. With neither edge the block becomes mid-grey, 128 at 8 bits, which also avoids
            // dividing by zero.
            const int mean = count == 0 ? 1 << (bit_depth - 1) : (sum + count / 2) / count;
            for (int i = 0; i < 4; ++i) std::fill_n(&target(x, y + i), 4, static_cast<Sample>(mean));
        }
    }
}

}  // namespace

// `residual` is kept by reference, so it must outlive this object.
template <typename Sample>
Reconstructor<Sample>::Reconstructor(const Sps& sps, Residual<Coeff>& residual)
    : kernels_(dsp::kernels<Sample>()),
      layout_(sps),
      accumulates_(sps.profile_idc != profile::kHigh444),
      residual_(residual) {}

template <typename Sample>
void Reconstructor<Sample>::reconstruct_intra(const Macroblock& mb, const SampleArrays<Sample>& target) {
    // PCM carries the samples of the chroma planes too, so neither prediction nor the chroma steps
    // below may run.
    if (mb.kind == MacroblockKind::kPcm) return copy_pcm(target);
    if (mb.kind == MacroblockKind::kIntra16x16) {
        const int mode = mb.intra_16x16_mode;
        kernels_.intra.luma16x16[mode](target.luma, target.luma, mb.intra_neighbours, bit_depth(0));
        add_16x16_with_dc(mb, 0, target.luma,
                          accumulation(mode == dsp::kIntra16x16Vertical, mode == dsp::kIntra16x16Horizontal));
    } else if (mb.transform_8x8) {
        reconstruct_intra_nxn<8>(mb, target.luma);
    } else {
        reconstruct_intra_nxn<4>(mb, target.luma);
    }
    // Without chroma planes there is nothing to predict, and `chroma_layout` would wrongly name a
    // 4:2:2 layout.
    if (!layout_.has_chroma()) return;
    predict_chroma(mb, target);
    const int mode = mb.intra_chroma_mode;
    add_chroma(mb, target, accumulation(mode == dsp::kIntraChromaVertical, mode == dsp::kIntraChromaHorizontal));
}

template <typename Sample>
void Reconstructor<Sample>::add_inter_residual(const Macroblock& mb, const SampleArrays<Sample>& target) {
    auto& luma = residual_.components[0];
    if (mb.transform_8x8) {
        add_inter_8x8_blocks(luma.coded, target.luma);
    } else if (residual_.bypass) {
        kernels_.residual.add_bypass[dsp::kBypass16x16](target.luma, luma.blocks.data(), Accumulation::kNone,
                                                        bit_depth(0));
    } else if (luma.coded != 0) {
        kernels_.residual.add_luma(target.luma, luma.blocks.data(), luma.coded, bit_depth(0));
    }
    add_chroma(mb, target, Accumulation::kNone);
}

/// Quadrants side by side that are both wholly coded go through one transform of the pair.
template <typename Sample>
void Reconstructor<Sample>::add_inter_8x8_blocks(unsigned coded, dsp::Block<Sample> target) {
    // Blocks 0 and 1 form the upper row, 2 and 3 the lower, at y = 4 * 2 = 8. With `coded` =
    // 0b1101 the first pass gets pair = 1 and adds block 0 alone; the second gets pair = 3.
    for (int left = 0; left < 4; left += 2) {
        const dsp::Block<Sample> row = target.at(0, 4 * left);
        const unsigned pair = coded >> left & 3;
        // A block with just a DC coefficient sends the pair to the loop below, where
        // `add_luma_block` picks the DC kernel for it. Bypass goes there too, since the pair
        // kernel transforms.
        if (pair == 3 && !residual_.bypass && !has_only_dc<8>(left) && !has_only_dc<8>(left + 1)) {
            kernels_.residual.add8x8_pair(row, &residual_.components[0].blocks[64 * left], bit_depth(0));
            continue;
        }
        for (int side = 0; side < 2; ++side)
            if (pair >> side & 1) add_luma_block<8>(left + side, row.at(8 * side, 0), Accumulation::kNone);
    }
}

template <typename Sample>
template <int Size>
bool Reconstructor<Sample>::has_only_dc(int index) const {
    // The mask tells that a block has a single coefficient but not where it lies; a non-zero first
    // one settles that. It must be asked before the block's residual is added, which uses the
    // coefficients up.
    return (residual_.single_level >> index & 1) & (residual_.components[0].blocks[Size * Size * index] != 0);
}

template <typename Sample>
void Reconstructor<Sample>::copy_pcm(const SampleArrays<Sample>& target) {
    for (int component = 0; component < 3; ++component) {
        const int width = component == 0 ? 16 : layout_.chroma_mb_width();
        const int height = component == 0 ? 16 : layout_.chroma_mb_height();
        auto& samples = residual_.components[component].blocks;
        // PCM samples lie in raster order with the plane's width as stride, not in the 4x4 block
        // order of coefficients.
        for (int y = 0; y < height; ++y) std::copy_n(&samples[y * width], width, target.plane(component).row(y));
        // No residual kernel runs for PCM, so the array is cleared here; otherwise the samples
        // would pass for coefficients of the next macroblock.
        samples = {};
    }
}

/// Each block is predicted from the finished blocks before it.
template <typename Sample>
template <int Size>
void Reconstructor<Sample>::reconstruct_intra_nxn(const Macroblock& mb, dsp::Block<Sample> target) {
    constexpr int kBlocks = 256 / (Size * Size);
    const auto& predict = Size == 4 ? kernels_.intra.luma4x4 : kernels_.intra.luma8x8;
    const unsigned coded = mb.luma_pattern() != 0 ? residual_.components[0].coded : 0;
#pragma GCC unroll 16
    for (int index = 0; index < kBlocks; ++index) {
        // Scaling the index lets 8x8 blocks use the 4x4 scan: block 1 of 4 becomes 4x4 block 4, at
        // x = 8, y = 0.
        const int x = dsp::luma4x4_x(index * 16 / kBlocks), y = dsp::luma4x4_y(index * 16 / kBlocks);
        // The modes form a raster of four per row, and y is already four times the block row: x =
        // 8, y = 4 gives entry 2 + 4 = 6. An 8x8 block reads the entry of its upper left quarter.
        const int mode = mb.intra_modes[x / 4 + y];
        const dsp::Neighbours available = Size == 4 ? dsp::kNeighbours4x4[mb.intra_neighbours][index]
                                                    : dsp::block_neighbours(mb.intra_neighbours, x, y, Size);
        const dsp::Block<Sample> block = target.at(x, y);
        predict[mode](block, block, available, bit_depth(0));
        if (coded >> index & 1)
            add_luma_block<Size>(index, block,
                                 accumulation(mode == dsp::kIntraVertical, mode == dsp::kIntraHorizontal));
    }
}

template <typename Sample>
template <int Size>
void Reconstructor<Sample>::add_luma_block(int index, dsp::Block<Sample> target, Accumulation accumulation) {
    const dsp::ResidualKernels<Sample>& kernels = kernels_.residual;
    Coeff* const coefficients = &residual_.components[0].blocks[Size * Size * index];
    // Bypass has to be handled before the DC shortcut: its values are sample differences, so a
    // lone first one changes one sample, not the whole block.
    if (residual_.bypass)
        return kernels.add_bypass[Size == 4 ? dsp::kBypass4x4 : dsp::kBypass8x8](target, coefficients, accumulation,
                                                                                 bit_depth(0));
    const bool dc_only = has_only_dc<Size>(index);
    const auto add =
        Size == 4 ? (dc_only ? kernels.add4x4_dc : kernels.add4x4) : (dc_only ? kernels.add8x8_dc : kernels.add8x8);
    add(target, coefficients, bit_depth(0));
}

/// Intra_16x16 luma (8.5.2), and the chroma of 4:4:4, which is built the same way.
template <typename Sample>
void Reconstructor<Sample>::add_16x16_with_dc(const Macroblock& mb, int component, dsp::Block<Sample> target,
                                              Accumulation accumulation) {
    auto& plane = residual_.components[component];
    const bool has_dc = mb.dc_total_coeff[component] != 0;
    // DC levels are counted apart from `coded`, so a plane may have no coded block and still need
    // its DC added.
    if (!has_dc && plane.coded == 0) return;
    if (residual_.bypass) {
        // The DC levels are in raster order, the blocks in scan order. For i = 5, x = 4 and y = 4
        // give block 3, so the level goes to blocks[48].
        for (int i = 0; i < 16; ++i) plane.blocks[16 * dsp::luma4x4_index(4 * (i & 3), i & 12)] = plane.dc[i];
        kernels_.residual.add_bypass[dsp::kBypass16x16](target, plane.blocks.data(), accumulation,
                                                        bit_depth(component));
    } else {
        if (has_dc) kernels_.residual.luma_dc(plane.blocks.data(), plane.dc.data(), plane.dc_scale);
        kernels_.residual.add_luma_with_dc(target, plane.blocks.data(), plane.coded, bit_depth(component));
    }
    plane.dc = {};
}

template <typename Sample>
void Reconstructor<Sample>::predict_chroma(const Macroblock& mb, const SampleArrays<Sample>& target) {
    // Indexed by the chroma mode, whose numbering differs from that of luma: chroma mode 2 selects
    // the vertical predictor. DC takes its own branch before this table is used.
    constexpr dsp::Intra16x16Mode kAsLumaMode[] = {dsp::kIntra16x16Dc, dsp::kIntra16x16Horizontal,
                                                   dsp::kIntra16x16Vertical, dsp::kIntra16x16Plane};
    const int mode = mb.intra_chroma_mode;
    for (int component = 1; component < 3; ++component) {
        const dsp::Block<Sample> block = target.plane(component);
        if (layout_.chroma_format != ChromaFormat::k444) {
            kernels_.intra.chroma[chroma_layout()][mode](block, block, mb.intra_neighbours, bit_depth(component));
        } else if (mode == dsp::kIntraChromaDc) {
            predict_chroma_dc_444(block, mb.intra_neighbours, bit_depth(component));
        } else {
            kernels_.intra.luma16x16[kAsLumaMode[mode]](block, block, mb.intra_neighbours, bit_depth(component));
        }
    }
}

// 8.5.11
template <typename Sample>
void Reconstructor<Sample>::add_chroma(const Macroblock& mb, const SampleArrays<Sample>& target,
                                       Accumulation accumulation) {
    if (mb.chroma_pattern() == 0) return;
    // For 4:4:4 this yields kChroma422, which that format's branch doesn't use.
    const dsp::ChromaLayout layout = chroma_layout();
    for (int component = 1; component < 3; ++component) {
        auto& plane = residual_.components[component];
        const dsp::Block<Sample> block = target.plane(component);
        const bool has_dc = mb.dc_total_coeff[component] != 0;
        if (!has_dc && plane.coded == 0) continue;
        if (layout_.chroma_format == ChromaFormat::k444) {
            add_16x16_with_dc(mb, component, block, accumulation);
        } else if (residual_.bypass) {
            // Chroma blocks need no reordering: level 3 becomes the first value of block 3, at
            // blocks[48].
            for (int i = 0; i < 8; ++i) plane.blocks[16 * i] = plane.dc[i];
            const auto area = layout == dsp::kChroma420 ? dsp::kBypassChroma420 : dsp::kBypassChroma422;
            kernels_.residual.add_bypass[area](block, plane.blocks.data(), accumulation, bit_depth(component));
        } else {
            if (has_dc) kernels_.residual.chroma_dc[layout](plane.blocks.data(), plane.dc.data(), plane.dc_scale);
            kernels_.residual.add_chroma[layout](block, plane.blocks.data(), plane.coded, bit_depth(component));
        }
        plane.dc = {};
    }
}

/// 8.5.15, which the first lossless profile didn't have yet.
template <typename Sample>
Accumulation Reconstructor<Sample>::accumulation(bool vertical, bool horizontal) const {
    // Transformed residuals never accumulate, whatever the mode.
    if (!residual_.bypass || !accumulates_) return Accumulation::kNone;
    return vertical ? Accumulation::kVertical : horizontal ? Accumulation::kHorizontal : Accumulation::kNone;
}

// The member definitions are visible only here, so another sample type needs its instantiation
// here and its extern declaration in the header.
template class Reconstructor<uint8_t>;
template class Reconstructor<uint16_t>;

}  // namespace kvx::h264
