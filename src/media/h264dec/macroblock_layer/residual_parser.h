// residual() (7.3.5.3): which blocks a macroblock codes, in which order, and with which scans and scales.
#pragma once

#include "media/h264/scans.h"
#include "media/h264dec/entropy/slice_data.h"
#include "media/h264dec/macroblocks/dequantiser.h"
#include "media/h264dec/macroblocks/neighbourhood.h"
#include "media/h264dec/macroblocks/residual.h"
#include "media/h264dec/pictures/coded_picture.h"

namespace kvx::h264 {

/// The place in a BlockArray of luma4x4BlkIdx.
inline constexpr BlockArray<uint8_t> kBlockAtIndex = [] {
    BlockArray<uint8_t> blocks{};
    // The row of a block is y / 4 and each row holds four places, so y itself is the row's offset.
    // Index 3 lies at x = 4, y = 4, which gives place 1 + 4 = 5.
    for (int i = 0; i < 16; ++i) blocks[i] = static_cast<uint8_t>(dsp::luma4x4_x(i) / 4 + dsp::luma4x4_y(i));
    return blocks;
}();

/// CAVLC deals the levels of an 8x8 block in turn to four blocks. Their scans, by field flag and block.
inline constexpr auto kInterleavedScans8x8 = [] {
    std::array<std::array<std::array<uint8_t, 16>, 4>, 2> scans{};
    for (int k = 0; k < 64; ++k) {
        // Level k of the 8x8 scan is level k / 4 of block k % 4, so k = 6 is the level 1 of block
        // 2.
        scans[0][k % 4][k / 4] = kZigzagScan8x8[k];
        scans[1][k % 4][k / 4] = kFieldScan8x8[k];
    }
    return scans;
}();

// `Reader` supplies the entropy decoding and tells by `kIsCabac` which rules apply. The parser
// holds references only, so all five objects must outlive it.
template <typename Reader, typename Coeff>
class ResidualParser {
public:
    ResidualParser(Reader& reader, const Sps& sps, const Pps& pps, Dequantiser& dequantiser, Residual<Coeff>& residual)
        : reader_(reader),
          sps_(sps),
          pps_(pps),
          dequantiser_(dequantiser),
          residual_(residual),
          chroma_columns_(4 / sub_width_c(sps.chroma_format)),
          chroma_rows_(4 / sub_height_c(sps.chroma_format)) {
        // This must come before any request for scales, which are made from the lists in use.
        // Unchanged lists keep the scales already made.
        dequantiser.use(pps.scaling_lists);
    }

    /// Fills the residual, and the counts and coded blocks of `mb`.
    void parse(Macroblock& mb, const Neighbourhood& around) {
        // The offset makes the quantiser count from 0: with 10-bit luma, a QPY of -12 becomes 0.
        // It then serves as an index in the dequantiser.
        const int qp = mb.qp + qp_bit_depth_offset(sps_.bit_depth_luma);
        // Set before any block is read, because the choice of scales depends on it.
        residual_.bypass = qp == 0 && sps_.qpprime_y_zero_transform_bypass_flag;
        residual_.single_level = 0;
        // Only the masks are reset. The counts and `coded_blocks` of `mb` are not, and bits are
        // merely added to the latter, so `mb` must arrive with them cleared.
        for (auto& component : residual_.components) component.coded = 0;
        reader_.begin_residual(mb);
        if (mb.transform_8x8) {
            parse_luma_8x8(mb, around, qp);
        } else if (mb.kind == MacroblockKind::kIntra16x16) {
            // The DC block is read even when the luma pattern is 0. The pattern governs only the
            // AC blocks.
            parse_luma_dc(mb, around, qp);
            parse_luma_4x4<BlockCategory::kLumaAc>(mb, around, qp);
        } else {
            parse_luma_4x4<BlockCategory::kLuma4x4>(mb, around, qp);
        }
        if (mb.chroma_pattern() != 0) parse_chroma(mb, around);
    }

private:
    using Target = CoefficientTarget<Coeff>;

    static const uint8_t* scan_4x4(const Macroblock& mb) { return (mb.field ? kFieldScan4x4 : kZigzagScan4x4).data(); }

    const int32_t* scales_4x4(const Macroblock& mb, int component, int qp) {
        // The table has 64 equal entries, so it serves 4x4 blocks as well.
        if (residual_.bypass) return Dequantiser::kUnitScales.data();
        // The lists for intra Y, Cb and Cr come first, then those for inter: inter Cr is 2 + 3 =
        // 5.
        return dequantiser_.scales(qp).of_4x4[component + (mb.is_intra() ? 0 : 3)].data();
    }

    /// Reads the block at place `block` of a plane of `columns` x `rows` blocks, and notes its count.
    template <BlockCategory Category>
    [[gnu::always_inline]] int parse_block(Macroblock& mb, const Neighbourhood& around, int component, int block,
                                           Target target, int columns = 4, int rows = 4) {
        const auto count_at = [&](BlockRef at) { return at.mb.total_coeff[component][at.block]; };
        const NeighbourCounts counts = {count_at(around.left_of(mb, block, columns)),
                                        count_at(around.above_of(mb, block, rows))};
        const int count = reader_.template residual_block<Category>(counts, kBlockSize<Category>, target);
        // Stored at once, since the next block may have this one as its left or upper neighbour.
        mb.total_coeff[component][block] = static_cast<uint8_t>(count);
        return count;
    }

    template <BlockCategory Category>
    void parse_dc_block(Macroblock& mb, NeighbourCounts counts, int component, int size, const uint8_t* scan, int qp) {
        auto& target = residual_.components[component];
        const int count = reader_.template residual_block<Category>(
            counts, size, Target{target.dc.data(), scan, Dequantiser::kUnitScales.data()});
        mb.dc_total_coeff[component] = static_cast<uint8_t>(count);
        // The DC levels were stored unscaled, as they must pass through their own transform first.
        // The scale for position 0 is kept for that later step.
        target.dc_scale = scales_4x4(mb, component, qp)[0];
    }

    static NeighbourCounts dc_counts(const Neighbourhood& around, int component) {
        return {around.left->dc_total_coeff[component], around.above->dc_total_coeff[component]};
    }

    // Place 3 ends the top row of the left macroblock, and place 12 begins the bottom row of the
    // one above: they touch block 0. CABAC compares DC blocks with DC blocks instead.
    void parse_luma_dc(Macroblock& mb, const Neighbourhood& around, int qp) {
        // CAVLC gives the DC block the context of the first AC block.
        const NeighbourCounts counts =
            Reader::kIsCabac ? dc_counts(around, 0)
                             : NeighbourCounts{around.left->total_coeff[0][3], around.above->total_coeff[0][12]};
        parse_dc_block<BlockCategory::kLumaDc>(mb, counts, 0, 16, scan_4x4(mb), qp);
    }

    template <BlockCategory Category>
    void parse_luma_4x4(Macroblock& mb, const Neighbourhood& around, int qp) {
        auto& luma = residual_.components[0];
        // An AC block has 15 levels, so its scan starts one entry later and leaves the DC position
        // alone.
        const uint8_t* const scan = scan_4x4(mb) + 16 - kBlockSize<Category>;
        const int32_t* const scales = scales_4x4(mb, 0, qp);
        // Each pass takes the lowest set bit and clears it. Pattern 1010 in binary visits
        // quadrants 1 and 3, whose first indices are 4 and 12.
        for (unsigned pattern = mb.luma_pattern(); pattern != 0; pattern &= pattern - 1) {
            const int first = 4 * std::countr_zero(pattern);
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                // Quadrants start at places 0, 2, 8 and 10, so the mask alters nothing and the sum
                // stays below 16. Index 11 has first = 8 and i = 3, giving place 8 + 1 + 4 = 13.
                const int index = first + i, block = (kBlockAtIndex[first] & 10) + (i & 1) + (i & 2) * 2;
                const int count = parse_block<Category>(mb, around, 0, block, {&luma.blocks[16 * index], scan, scales});
                // The residual's masks go by decoding index, but `coded_blocks` goes by place:
                // index 11 sets bit 11 here and bit 13 there.
                luma.coded |= (count != 0) << index;
                residual_.single_level |= (count == 1) << index;
                mb.coded_blocks |= (count != 0) << block;
            }
        }
    }

    void parse_luma_8x8(Macroblock& mb, const Neighbourhood& around, int qp) {
        auto& luma = residual_.components[0];
        const int32_t* const scales =
            (residual_.bypass ? Dequantiser::kUnitScales : dequantiser_.scales(qp).of_8x8[!mb.is_intra()]).data();
        for (unsigned pattern = mb.luma_pattern(); pattern != 0; pattern &= pattern - 1) {
            const int quadrant = std::countr_zero(pattern);
            Coeff* const coefficients = &luma.blocks[64 * quadrant];
            int count = 0;
            if constexpr (Reader::kIsCabac) {
                const Target target = {coefficients, (mb.field ? kFieldScan8x8 : kZigzagScan8x8).data(), scales};
                count = reader_.template residual_block<BlockCategory::kLuma8x8>({}, 64, target);
                // The real count is not kept. A 1 in all four places marks them as coded for the
                // blocks that later look at them.
                fill_blocks<2, 2>(mb.total_coeff[0], first_block_of(quadrant), uint8_t{1});
            } else {
                for (int i = 0; i < 4; ++i) {
                    const Target target = {coefficients, kInterleavedScans8x8[mb.field][i].data(), scales};
                    // All four parts write into the same 64 coefficients through disjoint scans,
                    // while each keeps its own count as context for later blocks.
                    count +=
                        parse_block<BlockCategory::kLuma4x4>(mb, around, 0, kBlockAtIndex[4 * quadrant + i], target);
                }
                // With CAVLC a quadrant in the pattern can still turn out to have no levels, and
                // then must not be marked.
                if (count == 0) continue;
            }
            // With the 8x8 transform these two masks have a bit for each quadrant, not for each
            // 4x4 block.
            luma.coded |= 1 << quadrant;
            residual_.single_level |= (count == 1) << quadrant;
            // Quadrant 2 starts at place 8, so this sets 0x3300: places 8, 9, 12 and 13.
            mb.coded_blocks |= blocks_of(quadrant);
        }
    }

    void parse_chroma(Macroblock& mb, const Neighbourhood& around) {
        const int size = chroma_columns_ * chroma_rows_;
        const uint8_t* const dc_scan = size == 4   ? kChromaDcScan420.data()
                                       : size == 8 ? kChromaDcScan422.data()
                                                   : kZigzagScan4x4.data();
        std::array<int, 3> qp{};
        // The DC blocks of both components precede all AC blocks in the stream, hence two loops.
        for (int component = 1; component < 3; ++component) {
            qp[component] = chroma_qp(mb.qp, pps_.chroma_qp_index_offset[component - 1], sps_.bit_depth_chroma) +
                            qp_bit_depth_offset(sps_.bit_depth_chroma);
            parse_dc_block<BlockCategory::kChromaDc>(mb, dc_counts(around, component), component, size, dc_scan,
                                                     qp[component] + (size == 8 ? 3 : 0));
        }
        // Pattern 1 means DC levels only, 2 means AC levels too.
        if (mb.chroma_pattern() < 2) return;
        for (int component = 1; component < 3; ++component) {
            auto& chroma = residual_.components[component];
            const int32_t* const scales = scales_4x4(mb, component, qp[component]);
            for (int index = 0; index < size; ++index) {
                // Places step by four per row even where the plane is two blocks wide: in 4:2:2,
                // index 5 is place 1 + 4 * 2 = 9.
                const int block = size == 16 ? kBlockAtIndex[index] : (index & 1) + 4 * (index >> 1);
                const Target target = {&chroma.blocks[16 * index], scan_4x4(mb) + 1, scales};
                const int count = parse_block<BlockCategory::kChromaAc>(mb, around, component, block, target,
                                                                        chroma_columns_, chroma_rows_);
                // Only AC levels set a bit. A block whose sole level is DC stays unmarked here.
                chroma.coded |= (count != 0) << index;
            }
        }
    }

    Reader& reader_;
    const Sps& sps_;
    const Pps& pps_;
    Dequantiser& dequantiser_;
    Residual<Coeff>& residual_;
    // The size of a chroma plane in 4x4 blocks: 2 x 2 for 4:2:0, 2 x 4 for 4:2:2.
    const int chroma_columns_;
    const int chroma_rows_;
};

}  // namespace kvx::h264
