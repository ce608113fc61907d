// macroblock_layer() (7.3.5) for both entropy decoders, with the derivation of prediction modes and motion vectors.
#pragma once

#include <cstdlib>

#include "media/h264dec/macroblock_layer/direct_prediction.h"
#include "media/h264dec/macroblock_layer/residual_parser.h"
#include "media/h264dec/macroblocks/macroblock_types.h"
#include "media/h264dec/macroblocks/motion_prediction.h"

namespace kvx::h264 {

/// A macroblock about to be parsed, in its surroundings.
struct MacroblockSite {
    Macroblock& mb;  ///< Its slice and field flag are set.
    const Neighbourhood& around;
    // Their structure must match the field flag of `mb`: direct prediction takes the parity from
    // here and the vector scale from the flag.
    const ActiveReferences& references;
    // In macroblocks; in a field picture the rows are counted within the field.
    MacroblockPosition position;
};

/// Parses the macroblocks of one slice, in order. Throws DamagedSlice.
template <typename Reader, typename Coeff>
class MacroblockParser {
public:
    // Reader, parameter sets and residual are held by reference and must outlive the parser. The
    // running QP starts from the slice header, so a new slice needs a new parser.
    MacroblockParser(Reader& reader, const CodedPicture& picture, const Slice& slice, Dequantiser& dequantiser,
                     Residual<Coeff>& residual)
        : reader_(reader),
          sps_(*picture.sps),
          pps_(*slice.pps),
          slice_type_(slice.header.slice_type),
          residual_(residual),
          residual_parser_(reader, sps_, pps_, dequantiser, residual),
          direct_(picture, slice.header),
          qp_(slice.header.slice_qp) {}

    /// P_Skip and B_Skip
    void infer_skipped(const MacroblockSite& site) {
        Macroblock& mb = site.mb;
        begin(mb, MacroblockKind::kSkipped);
        if (slice_type_ == SliceType::kB) {
            // Direct prediction fills both lists. In a P slice, list 1 keeps what begin left
            // there.
            direct_.predict(mb, site.around, site.references, site.position, DirectPredictor::kAllQuadrants);
        } else {
            mb.motion[0].ref_idx.fill(0);
            mb.motion[0].mv.fill(predict_skipped_motion(mb, site.around));
        }
        identify_pictures(mb, site.references);
        // The next mb_qp_delta chooses its context by the macroblock just before it, and a skipped
        // one counts as having no delta.
        qp_delta_was_nonzero_ = false;
    }

    /// Its type and prediction; `parse_residual` follows.
    void parse_prediction(const MacroblockSite& site) {
        const unsigned type = reader_.mb_type(site.around);
        // Inter types come first in the numbering and intra types follow: in a P slice, where
        // there are five inter types, 5 is the first intra type and is passed on as 0.
        const unsigned first_intra = mb_type::first_intra(slice_type_);
        if (type < first_intra) {
            parse_inter(site, type);
        } else {
            parse_intra(site.mb, site.around, type - first_intra);
        }
    }

    void parse_residual(const MacroblockSite& site) {
        Macroblock& mb = site.mb;
        // A PCM macroblock has a nonzero pattern but codes no levels, so it has to be excluded by
        // name. Intra 16x16 has DC levels even when the pattern is 0, and therefore a QP delta as
        // well.
        if (mb.kind != MacroblockKind::kPcm &&
            (mb.coded_block_pattern != 0 || mb.kind == MacroblockKind::kIntra16x16)) {
            parse_qp_delta(mb);
            residual_parser_.parse(mb, site.around);
        } else {
            qp_delta_was_nonzero_ = false;
        }
    }

private:
    void begin(Macroblock& mb, MacroblockKind kind) const {
        mb.clear();
        // The kind is set after clear and before is_intra is asked below.
        mb.kind = kind;
        mb.qp = static_cast<int8_t>(qp_);
        // Neighbours derive their intra modes from these entries. Under constrained intra
        // prediction an inter macroblock must look absent to them; otherwise it counts as DC, as
        // does an intra macroblock without modes of its own.
        const bool hides_modes = pps_.constrained_intra_pred_flag && !mb.is_intra();
        mb.intra_modes.fill(hides_modes ? Macroblock::kNoIntraMode : int8_t{dsp::kIntraDc});
    }

    void parse_qp_delta(Macroblock& mb) {
        const int delta = reader_.mb_qp_delta(qp_delta_was_nonzero_);
        // At 8 bits the offset is 0 and the range 52, so deltas run from -26 to 25; at 10 bits
        // they are 12 and 64, so -32 to 31.
        const int offset = qp_bit_depth_offset(sps_.bit_depth_luma), range = kMaxQp + 1 + offset;
        if (delta < -range / 2 || delta >= range / 2) reject_slice();
        qp_delta_was_nonzero_ = delta != 0;
        qp_ += delta;
        // The QP wraps around: 50 with a delta of 5 gives 55 and then 3, and 2 with -5 gives -3
        // and then 49. One correction is enough because the delta was limited to half the range
        // above.
        if (qp_ < -offset) qp_ += range;
        if (qp_ > kMaxQp) qp_ -= range;
        mb.qp = static_cast<int8_t>(qp_);
    }

    void parse_intra(Macroblock& mb, const Neighbourhood& around, unsigned type) {
        // Besides refusing unknown types, this keeps the arithmetic on the type below within the
        // table's range.
        if (type > mb_type::kPcm) reject_slice();
        if (type == mb_type::kPcm) return parse_pcm(mb);
        begin(mb, type == mb_type::kIntraNxN ? MacroblockKind::kIntraNxN : MacroblockKind::kIntra16x16);
        // Which neighbours may be predicted from. The modes read below are checked against this,
        // so that reconstruction never meets a mode whose samples are missing.
        mb.intra_neighbours = static_cast<uint8_t>(around.for_intra_prediction(pps_.constrained_intra_pred_flag));
        if (type == mb_type::kIntraNxN) {
            mb.transform_8x8 = pps_.transform_8x8_mode_flag && reader_.transform_size_8x8_flag(around);
            mb.transform_8x8 ? parse_intra_modes<2>(mb, around) : parse_intra_modes<1>(mb, around);
        } else {
            // Table 7-11
            mb.intra_16x16_mode = (type - 1) % 4;
            // Type 18 gives 17 % 4 = mode 1, 17 / 4 % 3 = 1 for chroma and, being above 12, 15 for
            // luma, so the pattern is 0x1F.
            mb.coded_block_pattern = static_cast<uint8_t>((type - 1) / 4 % 3 << 4 | (type > 12 ? 15 : 0));
            if (!dsp::has(mb.intra_neighbours, dsp::kIntra16x16Needs[mb.intra_16x16_mode])) reject_slice();
        }
        if (sps_.has_chroma()) {
            const unsigned mode = reader_.intra_chroma_pred_mode(around);
            // The range test must come first, since the mode indexes the table of needs.
            if (mode >= dsp::kIntraChromaModes || !dsp::has(mb.intra_neighbours, dsp::kIntraChromaNeeds[mode]))
                reject_slice();
            mb.intra_chroma_mode = static_cast<uint8_t>(mode);
        }
        // Intra 16x16 has its pattern in the type, so nothing is read for it. The syntax puts this
        // element after the chroma mode.
        if (type == mb_type::kIntraNxN) mb.coded_block_pattern = reader_.coded_block_pattern(mb, around);
    }

    /// The modes of prediction blocks of `Size` x `Size` blocks (8.3.1.1, 8.3.2.1).
    template <int Size>
    void parse_intra_modes(Macroblock& mb, const Neighbourhood& around) {
        const auto mode_at = [](BlockRef at) { return at.mb.intra_modes[at.block]; };
        constexpr int kBlocks = 16 / (Size * Size);
        // All of them come before the predictions are needed (7.3.5.1), and no context depends on a prediction.
        std::array<int8_t, kBlocks> remaining_modes;
        reader_.rem_intra_pred_modes(remaining_modes);
        dsp::Neighbours missing = 0;
#pragma GCC unroll 16
        // Runs in coding order, and each mode is written before the next block looks left and up,
        // because those neighbours can lie in this same macroblock.
        for (int index = 0; index < 16; index += Size * Size) {
            const int block = kBlockAtIndex[index];
            const int smaller = std::min(mode_at(around.left_of(mb, block)), mode_at(around.above_of(mb, block)));
            // kNoIntraMode is below every real mode, so the minimum exposes it if either side
            // lacks a mode, and DC is then predicted.
            const int predicted = smaller == Macroblock::kNoIntraMode ? dsp::kIntraDc : smaller;
            const int remaining = remaining_modes[index / (Size * Size)];
            // A negative value means that the prediction holds. Otherwise the coded number skips
            // the predicted mode, which would be redundant: with 2 predicted, 1 stays 1 and 2
            // becomes 3.
            const int mode = remaining < 0 ? predicted : remaining + (remaining >= predicted);
            fill_blocks<Size, Size>(mb.intra_modes, block, static_cast<int8_t>(mode));
            // Needs that aren't met are gathered and tested once after the loop, which keeps a
            // branch out of each round.
            missing |= dsp::kIntraNxNNeeds[mode] & ~dsp::kNeighbours4x4[mb.intra_neighbours][index];
        }
        if (missing != 0) reject_slice();
    }

    void parse_pcm(Macroblock& mb) {
        constexpr uint8_t kEverythingCoded = 0x2F;
        begin(mb, MacroblockKind::kPcm);
        // This goes to the macroblock alone. qp_ keeps its value, and the next delta builds on the
        // QP from before the PCM macroblock.
        mb.qp = 0;
        mb.coded_block_pattern = kEverythingCoded;
        // Neighbours predict their own coefficient counts from these, and a PCM block counts as
        // full.
        mb.dc_total_coeff.fill(16);
        for (auto& counts : mb.total_coeff) counts.fill(16);

        // Samples are raw bits, so the entropy decoder steps aside until end_pcm. Under CABAC,
        // arithmetic decoding starts afresh behind them; the two calls must stay paired around the
        // reads.
        BitReader& bits = reader_.begin_pcm();
        const auto read_plane = [&](int component, int size, int bit_depth) {
            // The residual buffer carries the samples themselves, in the order they were read, in
            // place of scaled coefficients.
            for (int i = 0; i < size; ++i)
                residual_.components[component].blocks[i] = static_cast<Coeff>(bits.read(bit_depth));
        };
        read_plane(0, 256, sps_.bit_depth_luma);
        // 64 samples for each chroma plane in 4:2:0 and 128 in 4:2:2.
        const int chroma_size = 256 / sub_width_c(sps_.chroma_format) / sub_height_c(sps_.chroma_format);
        for (int component = 1; component < 3 && sps_.has_chroma(); ++component)
            read_plane(component, chroma_size, sps_.bit_depth_chroma);
        reader_.end_pcm();
    }

    void parse_inter(const MacroblockSite& site, unsigned type) {
        Macroblock& mb = site.mb;
        const bool is_b = slice_type_ == SliceType::kB;
        // The caller has made sure that `type` lies below the first intra type, which bounds the
        // table index.
        const InterType inter = is_b ? mb_type::kB[type] : mb_type::kP[type];
        bool allows_8x8 = true;
        if (is_b && type == mb_type::kBDirect) {
            begin(mb, MacroblockKind::kDirect);
            direct_.predict(mb, site.around, site.references, site.position, DirectPredictor::kAllQuadrants);
            // Without 8x8 inference a direct macroblock can have motion for single 4x4 blocks, and
            // an 8x8 transform would cross their edges.
            allows_8x8 = sps_.direct_8x8_inference_flag;
        } else {
            begin(mb, MacroblockKind::kInter);
            mb.partitioning = inter.partitioning;
            switch (inter.partitioning) {
                case Partitioning::kWhole: parse_partitions<4, 4>(site, inter); break;
                case Partitioning::kStacked: parse_partitions<4, 2>(site, inter); break;
                case Partitioning::kSideBySide: parse_partitions<2, 4>(site, inter); break;
                case Partitioning::kQuartered: allows_8x8 = parse_quadrants(site, !is_b && type == mb_type::kP8x8Ref0);
            }
        }
        // Needs the final reference indices of both lists, so it follows all the motion parsing.
        identify_pictures(mb, site.references);
        mb.coded_block_pattern = reader_.coded_block_pattern(mb, site.around);
        // Here the transform flag comes after the pattern and is coded just when luma has levels;
        // for intra NxN it comes before the modes.
        if (mb.luma_pattern() != 0 && pps_.transform_8x8_mode_flag && allows_8x8)
            mb.transform_8x8 = reader_.transform_size_8x8_flag(site.around);
    }

    /// mb_pred() (7.3.5.1), for one or two partitions of `Width` x `Height` blocks.
    template <int Width, int Height>
    void parse_partitions(const MacroblockSite& site, InterType type) {
        // The second partition starts at block 2 when they lie side by side and at block 8 when
        // they are stacked.
        constexpr int kCount = 16 / (Width * Height), kSecond = Width == 2 ? 2 : 8;
        // The stream has all indices of both lists before the first vector, so the two loops can't
        // be merged.
        for (int list = 0; list < 2; ++list)
            for (int i = 0; i < kCount; ++i)
                if (type.lists[i] >> list & 1) parse_ref_idx<Width, Height>(site, list, i * kSecond, false);
        for (int list = 0; list < 2; ++list)
            for (int i = 0; i < kCount; ++i)
                if (type.lists[i] >> list & 1) parse_vector<Width, Height>(site, list, i * kSecond);
    }

    /// sub_mb_pred() (7.3.5.2). Returns whether no prediction block can be smaller than 8x8.
    bool parse_quadrants(const MacroblockSite& site, bool first_reference_only) {
        Macroblock& mb = site.mb;
        const std::span<const SubMacroblockType> types =
            slice_type_ == SliceType::kB ? std::span<const SubMacroblockType>(mb_type::kSubB) : mb_type::kSubP;
        std::array<ListUse, 4> lists;
        unsigned inferred = 0;
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const unsigned type = reader_.sub_mb_type();
            if (type >= types.size()) reject_slice();
            lists[quadrant] = types[type].lists;
            // One bit per direct quadrant: if quadrants 0 and 3 are direct, this ends as 9, the
            // mask that predict takes.
            inferred |= (lists[quadrant] == kInferred) << quadrant;
            mb.sub_partitioning[quadrant] = types[type].partitioning;
            mb.any_sub_partitioning = mb.any_sub_partitioning | types[type].partitioning;
        }
        // Direct quadrants are filled in before the indices and vectors are parsed, as the coded
        // quadrants use them as neighbours. It can also add to any_sub_partitioning, which the
        // return value depends on.
        if (inferred != 0) direct_.predict(mb, site.around, site.references, site.position, inferred);

        for (int list = 0; list < 2; ++list)
            for (int quadrant = 0; quadrant < 4; ++quadrant)
                if (lists[quadrant] >> list & 1)
                    parse_ref_idx<2, 2>(site, list, first_block_of(quadrant), first_reference_only);
        for (int list = 0; list < 2; ++list) {
            for (int quadrant = 0; quadrant < 4; ++quadrant) {
                if (!(lists[quadrant] >> list & 1)) continue;
                // A quadrant's partitions are taken in order, and each vector is stored before the
                // next is predicted from it.
                for_each_partition<2>(
                    mb.sub_partitioning[quadrant], first_block_of(quadrant),
                    [&]<int Width, int Height>(int block) { parse_vector<Width, Height>(site, list, block); });
            }
        }
        // Without 8x8 inference a direct quadrant rules the larger transform out even if its four
        // blocks turned out alike, because the syntax goes by the flag and not by the motion.
        return mb.any_sub_partitioning == Partitioning::kWhole && (inferred == 0 || sps_.direct_8x8_inference_flag);
    }

    template <int Width, int Height>
    [[gnu::always_inline]] void parse_ref_idx(const MacroblockSite& site, int list, int block, bool implied) {
        const int size = site.references.size[list];
        // With a single picture in the list there is nothing to choose, and the stream has no
        // index.
        const unsigned index = implied || size == 1 ? 0 : reader_.ref_idx(site.mb, site.around, list, block, size);
        // An empty list fails here with any index, even an implied 0, so a macroblock can't refer
        // to a picture that isn't there.
        if (index >= static_cast<unsigned>(size)) reject_slice();
        fill_blocks<Width, Height>(site.mb.motion[list].ref_idx, block, static_cast<int8_t>(index));
    }

    template <int Width, int Height>
    [[gnu::always_inline]] void parse_vector(const MacroblockSite& site, int list, int block) {
        ListMotion& motion = site.mb.motion[list];
        // The difference is read from the stream, and the prediction then needs the reference
        // index of this partition, which parse_ref_idx has stored by now.
        const MotionVector mvd = reader_.mvd(site.mb, site.around, list, block);
        const MotionVector predicted = predict_motion<Width, Height>(site.mb, site.around, list, block);
        fill_blocks<Width, Height>(motion.mv, block, MotionVector::of(predicted.x + mvd.x, predicted.y + mvd.y));
        // CABAC picks the contexts for later differences by the size of neighbouring ones; CAVLC
        // doesn't, so nothing is stored for it. Sizes are capped at kLimit to fit a byte.
        if constexpr (Reader::kIsCabac) {
            const auto size = [](int value) {
                return static_cast<uint8_t>(std::min(std::abs(value), DifferenceSize::kLimit));
            };
            fill_blocks<Width, Height>(motion.mvd, block, DifferenceSize{size(mvd.x), size(mvd.y)});
        }
    }

    static void identify_pictures(Macroblock& mb, const ActiveReferences& references) {
        const auto pictures_at = [&](int block) {
            // The tables are shifted by one so that index -1 of an unused list reads entry 0, and
            // index 2 reads entry 3.
            return std::array{references.ids[0][mb.motion[0].ref_idx[block] + 1],
                              references.ids[1][mb.motion[1].ref_idx[block] + 1]};
        };
        // One lookup per quadrant is enough, since a reference index never covers less than 8x8
        // samples.
        if (mb.partitioning == Partitioning::kWhole) return mb.pictures.fill(pictures_at(0));
        for (int quadrant = 0; quadrant < 4; ++quadrant) mb.pictures[quadrant] = pictures_at(first_block_of(quadrant));
    }

    Reader& reader_;
    const Sps& sps_;
    const Pps& pps_;
    const SliceType slice_type_;
    Residual<Coeff>& residual_;
    // Built from sps_, pps_ and the residual, so it must stay declared after those references:
    // members are initialised in the order of declaration.
    ResidualParser<Reader, Coeff> residual_parser_;
    const DirectPredictor direct_;
    // The QP of the previous macroblock in the slice, to which the next delta is added. Skipped
    // and PCM macroblocks leave it alone.
    int qp_;
    // True just when the macroblock before coded a delta other than 0. Paths that code no delta
    // must clear it, or the next delta is read with the wrong context.
    bool qp_delta_was_nonzero_ = false;
};

}  // namespace kvx::h264
