// The syntax of a macroblock (7.3.5), once for CAVLC and CABAC and for writing and counting. It decides which elements
// there are and what their values are; an `Elements` class turns each into bits.
#pragma once

#include "media/h264/slice_header.h"
#include "media/h264enc/macroblock/residual.h"
#include "media/h264enc/macroblock/vector_prediction.h"
#include "media/h264enc/sequence/sequence.h"

namespace kvx::h264::enc {

/// What the syntax of a slice's macroblocks depends on.
struct SliceSyntax {
    SliceSyntax(const Sequence& sequence, const SliceHeader& header)
        : type(header.slice_type),
          list_count(header.list_count()),
          list_sizes(header.num_ref_idx_active),
          field(header.field_pic_flag),
          transform_8x8_mode(sequence.pps.transform_8x8_mode_flag),
          direct_8x8_inference(sequence.sps.direct_8x8_inference_flag),
          format(sequence.format),
          scans(field ? kFieldScans : kFrameScans) {}

    /// mb_qp_delta, which wraps around the range of quantisers (7.4.5).
    int qp_delta(int qp, int previous_qp) const {
        const int range = kMaxQp + 1 + qp_bit_depth_offset(format.bit_depth_luma);
        const int delta = qp - previous_qp;
        return delta < -range / 2 ? delta + range : delta >= range / 2 ? delta - range : delta;
    }

    SliceType type;
    int list_count;
    std::array<int, 2> list_sizes;
    bool field;
    bool transform_8x8_mode;
    bool direct_8x8_inference;
    PictureFormat format;
    const Scans& scans;
};

/// A macroblock where it stands in its slice.
struct PlacedMacroblock {
    const Macroblock& mb;
    const Residual& residual;
    const Neighbours& neighbours;
    int column;
};

/// mb_type of I slices (Table 7-11).
inline constexpr int kMbTypeINxN = 0;
inline constexpr int kMbTypeIPcm = 25;
/// mb_type of P slices (Table 7-13) and of B slices (Table 7-14).
inline constexpr int kMbTypeP8x8 = 3;
inline constexpr int kMbTypeP8x8Ref0 = 4;
inline constexpr int kMbTypeB8x8 = 22;

inline int intra_mb_type(const Macroblock& mb) {
    if (mb.type == MacroblockType::kIntraNxN) return kMbTypeINxN;
    if (mb.type == MacroblockType::kPcm) return kMbTypeIPcm;
    return 1 + mb.intra_16x16_mode + 4 * mb.chroma_pattern + (mb.luma_pattern != 0 ? 12 : 0);
}

/// mb_type of the B macroblock with 16x8 partitions of these directions; that of 8x16 is one more.
constexpr int b_16x8_mb_type(Direction first, Direction second) {
    constexpr uint8_t kTypes[3][3] = {{4, 8, 12}, {10, 6, 14}, {16, 18, 20}};
    return kTypes[static_cast<int>(first)][static_cast<int>(second)];
}

inline int inter_mb_type(const Macroblock& mb, SliceType slice_type) {
    if (slice_type == SliceType::kP) return static_cast<int>(mb.type) - static_cast<int>(MacroblockType::k16x16);
    const Direction first = mb.motion.direction(kQuadrants[0]);
    const Direction last = mb.motion.direction(kQuadrants[3]);
    switch (mb.type) {
        case MacroblockType::k16x16: return 1 + static_cast<int>(first);
        case MacroblockType::k16x8: return b_16x8_mb_type(first, last);
        case MacroblockType::k8x16: return b_16x8_mb_type(first, last) + 1;
        case MacroblockType::k8x8: return kMbTypeB8x8;
        default: return 0;  // B_Direct_16x16
    }
}

/// Tables 7-17 and 7-18. The quadrants of B macroblocks are never divided.
inline int sub_mb_type(const Macroblock& mb, int quadrant, SliceType slice_type) {
    if (slice_type == SliceType::kP) return static_cast<int>(mb.sub_types[quadrant]);
    return mb.infers_motion(quadrant) ? 0 : 1 + static_cast<int>(mb.motion.direction(kQuadrants[quadrant]));
}

/// rem_intra4x4_pred_mode or rem_intra8x8_pred_mode of a block, or this when it has the predicted mode.
inline constexpr int kPredictedIntraMode = -1;

template <typename Elements>
class MacroblockLayer {
public:
    MacroblockLayer(Elements& elements, const SliceSyntax& slice, const PlacedMacroblock& placed)
        : out_(elements), slice_(slice), mb_(placed.mb), residual_(placed.residual), neighbours_(placed.neighbours) {}

    /// Everything of a macroblock that is neither skipped nor I_PCM.
    void write(int qp_delta) {
        if (mb_.is_intra())
            intra_prediction();
        else
            inter_prediction();
        if (mb_.type != MacroblockType::kIntra16x16) out_.coded_block_pattern();
        if (!mb_.has_residual()) return;
        if (!mb_.is_intra() && mb_.luma_pattern != 0 && slice_.transform_8x8_mode &&
            mb_.permits_transform_8x8(slice_.direct_8x8_inference)) {
            out_.transform_size_8x8_flag();
        }
        out_.mb_qp_delta(qp_delta);
        luma_residual();
        chroma_residual();
    }

    /// The mode of the block that starts with luma4x4BlkIdx `index`.
    void intra_pred_mode(int index) {
        const Partition block = block_at_index(index);
        const int mode = mb_.intra_modes[block.first_block()];
        const int predicted = predicted_intra_mode(neighbours_, mb_, block.x, block.y);
        out_.intra_pred_mode(mode == predicted ? kPredictedIntraMode : mode - (mode > predicted));
    }

    void luma_block_4x4(int index) {
        const ScannedBlock block = slice_.scans.block_4x4(residual_.luma[index / 4], index % 4);
        // Not through a conditional expression, whose copy of the block would be loaded before its stores are done.
        if (mb_.type == MacroblockType::kIntra16x16)
            out_.luma_block(block.without_dc(), index);
        else
            out_.luma_block(block, index);
    }

    void luma_block_8x8(int quadrant) {
        out_.luma_block_8x8(slice_.scans.block_8x8(residual_.luma[quadrant]), quadrant);
    }

    void chroma_residual() {
        if (mb_.chroma_pattern == kNoChroma) return;
        const bool tall = slice_.format.chroma_format == ChromaFormat::k422;
        for (int plane = 0; plane < 2; ++plane) {
            const Level* levels = residual_.chroma_dc[plane].data();
            out_.chroma_dc(
                tall ? ScannedBlock::of(levels, kChromaDcScan422) : ScannedBlock::of(levels, kChromaDcScan420), plane);
        }
        if (mb_.chroma_pattern != kChromaDcAndAc) return;
        for (int plane = 0; plane < 2; ++plane) {
            for (int index = 0; index < (tall ? 8 : 4); ++index) {
                const ScannedBlock block = slice_.scans.block_4x4(residual_.chroma[plane][index / 4], index % 4);
                out_.chroma_block(block.without_dc(), plane, index % 2, index / 2);
            }
        }
    }

private:
    void intra_prediction() {
        out_.intra_mb_type(intra_mb_type(mb_));
        if (mb_.type == MacroblockType::kIntraNxN) {
            if (slice_.transform_8x8_mode) out_.transform_size_8x8_flag();
            for (int index = 0; index < 16; index += mb_.transform_8x8 ? 4 : 1) intra_pred_mode(index);
        }
        if (slice_.format.has_chroma()) out_.intra_chroma_pred_mode();
    }

    // 7.3.5.1, 7.3.5.2
    void inter_prediction() {
        const Motion& motion = mb_.motion;
        const int mb_type = inter_mb_type(mb_, slice_.type);
        const bool implies_references = Elements::kHasP8x8Ref0 && slice_.type == SliceType::kP &&
                                        mb_type == kMbTypeP8x8 && motion.references[0] == Motion::References{};
        out_.inter_mb_type(implies_references ? kMbTypeP8x8Ref0 : mb_type);
        if (mb_.type == MacroblockType::k8x8)
            for (int quadrant = 0; quadrant < 4; ++quadrant) out_.sub_mb_type(sub_mb_type(mb_, quadrant, slice_.type));

        for (int list = 0; list < slice_.list_count; ++list) {
            if (implies_references || slice_.list_sizes[list] == 1) continue;
            mb_.for_each_partition([&](const Partition& part) {
                if (motion.uses(list, part)) out_.ref_idx(list, part);
            });
        }
        for (int list = 0; list < slice_.list_count; ++list) {
            const auto difference = [&](const Partition& part) __attribute__((always_inline)) {
                if (!motion.uses(list, part)) return;
                const VectorPredictor predictor(neighbours_, motion, list, part);
                out_.mvd(list, part, motion.vector(list, part) - predictor.predict(motion.reference(list, part)));
            };
            // Most macroblocks move as one, and then the partition and its neighbours are known when compiled.
            if (mb_.type == MacroblockType::k16x16)
                difference(kWholeMacroblock);
            else
                mb_.for_each_vector_partition(difference);
        }
    }

    // 7.3.5.3.1
    void luma_residual() {
        if (mb_.type == MacroblockType::kIntra16x16)
            out_.luma_dc(ScannedBlock::of(residual_.luma_dc.data(), slice_.scans.scan_4x4()));
        for (unsigned pattern = mb_.luma_pattern; pattern != 0; pattern &= pattern - 1) {
            const int quadrant = std::countr_zero(pattern);
            if (mb_.transform_8x8)
                luma_block_8x8(quadrant);
            else
                for (int block = 0; block < 4; ++block) luma_block_4x4(4 * quadrant + block);
        }
    }

    Elements& out_;
    const SliceSyntax& slice_;
    const Macroblock& mb_;
    const Residual& residual_;
    const Neighbours& neighbours_;
};

}  // namespace kvx::h264::enc
