/*
 * Parses slice headers in three steps that continue on one bit reader, each relying on what the
 * earlier ones stored. The start names the picture parameter set, the picture fields need the sets
 * found through it, and the tail needs the slice type, the reference state and the MBAFF flag.
 * Ranges are checked while reading, so after a false result the header is only partly filled.
 * Marking operations can also be written back, by a function that mirrors their parser. Two
 * predicates compare finished headers to find where pictures and field pairs begin.
 */
#include "media/h264/slice_header.h"

#include <bit>
#include <climits>

#include "media/h264/rbsp.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::h264 {
namespace {

// frame_num has at most 16 bits, and the picture numbers of fields span twice the range of
// frame_num.
constexpr int kMaxPicNum = 2 << 16;
/// Enough to convert every reference field and then drop it, and for the three operations that name no picture.
constexpr size_t kMaxMarkingOperations = 2 * kMaxListSize + 3;

bool parse_list_sizes(BitReader& bits, const Pps& pps, SliceHeader& header) {
    // Without a list there is no override flag in the stream either, so not even that bit may be
    // read.
    if (header.list_count() == 0) return true;
    const bool num_ref_idx_active_override_flag = bits.read_flag();
    for (int list = 0; list < header.list_count(); ++list) {
        int& size = header.num_ref_idx_active[list];
        // The default stands unless the flag announces a size of its own. It has to pass the MBAFF
        // limit below as well, since that depends on the slice and not on the picture parameter
        // set.
        size = pps.num_ref_idx_default_active[list];
        if (num_ref_idx_active_override_flag && !read_count(bits, kMaxListSize, size)) return false;
        // Field macroblocks see each frame of the list as two fields.
        if (header.mbaff_frame && size > kMaxListSize / 2) return false;
    }
    return true;
}

// 7.3.3.1
bool parse_list_modifications(BitReader& bits, std::vector<ListModification>& modifications) {
    constexpr int kEnd = 3;
    if (!bits.read_flag()) return true;
    while (true) {
        int idc = 0, value = 0;
        if (!read_ue(bits, kEnd, idc)) return false;
        if (idc == kEnd) return true;
        // The steps are ended by a code and not counted in advance, so the bound is tested before
        // each further one is stored.
        if (modifications.size() == kMaxListSize || !read_ue(bits, kMaxPicNum - 1, value)) return false;
        const auto kind = static_cast<ListModification::Kind>(idc);
        // Differences are coded less one, so a coded 0 is stored as 1. A long-term number is
        // stored as coded.
        modifications.push_back({kind, kind == ListModification::Kind::kLongTermPicNum ? value : value + 1});
    }
}

/// A flag, and behind it the weights of the components [first, end).
bool parse_component_weights(BitReader& bits, int first, int end, PredictionWeights& weights) {
    if (!bits.read_flag()) return true;
    // Set by the flag alone, even if the weights that follow equal the neutral ones.
    weights.coded = true;
    for (int component = first; component < end; ++component) {
        int weight = 0, offset = 0;
        // A weight of 128 is beyond the standard's range, but it is the neutral one at the largest denominator.
        if (!read_se(bits, -128, 128, weight) || !read_se(bits, -128, 127, offset)) return false;
        weights.weight[component] = static_cast<int16_t>(weight);
        weights.offset[component] = static_cast<int16_t>(offset);
    }
    return true;
}

// 7.3.3.2
bool parse_weight_table(BitReader& bits, const Sps& sps, SliceHeader& header) {
    if (!read_ue(bits, 7, header.luma_log2_weight_denom)) return false;
    if (sps.has_chroma() && !read_ue(bits, 7, header.chroma_log2_weight_denom)) return false;
    // The neutral weight is 1 on the scale of the denominator: 32 for a log2 denominator of 5, and
    // 128 for 7. Without chroma its denominator stays 0 and its unit is 1.
    const auto luma_unit = static_cast<int16_t>(1 << header.luma_log2_weight_denom);
    const auto chroma_unit = static_cast<int16_t>(1 << header.chroma_log2_weight_denom);
    for (int list = 0; list < header.list_count(); ++list) {
        // Neutral weights go in first, so that a cleared flag needs no further work. The length
        // comes from num_ref_idx_active, which is why parse_list_sizes() has to run before this.
        header.weights[list].assign(header.num_ref_idx_active[list],
                                    {{luma_unit, chroma_unit, chroma_unit}, {}, false});
        for (PredictionWeights& weights : header.weights[list]) {
            // Luma has a flag of its own, while Cb and Cr share one.
            if (!parse_component_weights(bits, 0, 1, weights)) return false;
            if (sps.has_chroma() && !parse_component_weights(bits, 1, 3, weights)) return false;
        }
    }
    return true;
}

bool parse_marking_operation(BitReader& bits, MarkingOperation& operation) {
    using Kind = MarkingOperation::Kind;
    int code = 0;
    if (!read_ue(bits, static_cast<int>(Kind::kCurrentToLongTerm), code)) return false;
    operation.kind = static_cast<Kind>(code);
    switch (operation.kind) {
        case Kind::kUnmarkShortTerm: return read_count(bits, kMaxPicNum, operation.difference_of_pic_nums);
        case Kind::kUnmarkLongTerm: return read_ue(bits, kMaxListSize - 1, operation.long_term_pic_num);
        case Kind::kShortTermToLongTerm:
            return read_count(bits, kMaxPicNum, operation.difference_of_pic_nums) &&
                   read_ue(bits, kMaxReferenceFrames - 1, operation.long_term_frame_idx);
        case Kind::kLimitLongTermIndices:
            // The limit is one higher than for an index, because the value is an index plus one
            // and 0 means that no long-term index is allowed.
            return read_ue(bits, kMaxReferenceFrames, operation.max_long_term_frame_idx_plus1);
        case Kind::kCurrentToLongTerm: return read_ue(bits, kMaxReferenceFrames - 1, operation.long_term_frame_idx);
        // kEnd and kUnmarkAll have no operands.
        default: return true;
    }
}

// 7.3.3.3
bool parse_marking(BitReader& bits, SliceHeader& header) {
    if (header.idr) {
        bits.skip(1);  // no_output_of_prior_pics_flag: every decoded picture is delivered.
        header.long_term_reference_flag = bits.read_flag();
        return true;
    }
    // A cleared flag selects the sliding window, and marking_operations stays empty.
    if (!bits.read_flag()) return true;  // adaptive_ref_pic_marking_mode_flag
    // With the vector at its limit the loop runs once more, so that kEnd can still follow. Any
    // other operation there makes the header fail.
    while (header.marking_operations.size() <= kMaxMarkingOperations) {
        MarkingOperation operation;
        if (!parse_marking_operation(bits, operation)) return false;
        if (operation.kind == MarkingOperation::Kind::kEnd) return true;
        header.marking_operations.push_back(operation);
    }
    return false;
}

bool parse_deblocking_control(BitReader& bits, SliceHeader& header) {
    int idc = 0, alpha_div2 = 0, beta_div2 = 0;
    if (!read_ue(bits, static_cast<int>(Deblocking::kInsideSlice), idc)) return false;
    header.deblocking = static_cast<Deblocking>(idc);
    // The offsets aren't coded when the filter is off, and they keep their 0.
    if (header.deblocking == Deblocking::kOff) return true;
    if (!read_se(bits, -6, 6, alpha_div2) || !read_se(bits, -6, 6, beta_div2)) return false;
    // Offsets are coded in halves: -6 to 6 becomes an even number from -12 to 12.
    header.filter_offset_a = 2 * alpha_div2;
    header.filter_offset_b = 2 * beta_div2;
    return true;
}

}  // namespace

// 7.3.3.3
void write_marking(BitWriter& bits, const std::vector<MarkingOperation>& operations) {
    using Kind = MarkingOperation::Kind;
    bits.write_flag(!operations.empty());  // adaptive_ref_pic_marking_mode_flag
    if (operations.empty()) return;
    for (const MarkingOperation& operation : operations) {
        bits.write_ue(static_cast<uint32_t>(operation.kind));
        switch (operation.kind) {
            // The field holds the difference itself, and the stream holds it less one: 1 is
            // written as 0.
            case Kind::kUnmarkShortTerm: bits.write_ue(operation.difference_of_pic_nums - 1); break;
            case Kind::kUnmarkLongTerm: bits.write_ue(operation.long_term_pic_num); break;
            case Kind::kShortTermToLongTerm:
                bits.write_ue(operation.difference_of_pic_nums - 1);
                bits.write_ue(operation.long_term_frame_idx);
                break;
            case Kind::kLimitLongTermIndices: bits.write_ue(operation.max_long_term_frame_idx_plus1); break;
            case Kind::kCurrentToLongTerm: bits.write_ue(operation.long_term_frame_idx); break;
            default: break;
        }
    }
    // parse_marking() doesn't store kEnd, so it is added here. Without it a reader would take the
    // bits that follow for more operations.
    bits.write_ue(static_cast<uint32_t>(Kind::kEnd));
}

bool parse_slice_start(BitReader& bits, uint8_t nal_header, SliceHeader& header) {
    header.idr = nal_unit_type(nal_header) == NalUnitType::kIdrSlice;
    header.nal_ref_idc = nal_ref_idc(nal_header);
    int slice_type = 0;
    // The frame size isn't known before the parameter sets are found, so first_mb_in_slice is only
    // bounded by int here; parse_slice_picture_fields() holds it against the picture.
    if (!read_ue(bits, INT_MAX, header.first_mb_in_slice) || !read_ue(bits, 9, slice_type)) return false;
    header.slice_type = static_cast<SliceType>(slice_type % 5);
    return read_ue(bits, kMaxPpsCount - 1, header.pic_parameter_set_id) && !bits.overrun();
}

std::optional<SliceHeader> parse_slice_start(ByteSpan nal_unit) {
    if (nal_unit.empty()) return std::nullopt;
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    SliceHeader header;
    if (!parse_slice_start(bits, nal_unit[0], header)) return std::nullopt;
    return header;
}

bool parse_slice_picture_fields(BitReader& bits, const Sps& sps, const Pps& pps, SliceHeader& header) {
    // The width of this field comes from the sequence parameter set; with the wrong set,
    // everything behind it would be misread.
    header.frame_num = bits.read(sps.log2_max_frame_num);
    if (!sps.frame_mbs_only_flag) header.field_pic_flag = bits.read_flag();
    if (header.field_pic_flag) header.bottom_field_flag = bits.read_flag();
    header.mbaff_frame = sps.mb_adaptive_frame_field_flag && !header.field_pic_flag;
    // A field has half the macroblocks of its frame, and an MBAFF frame is addressed in pairs. A
    // frame of 1920x1088 has 8160 macroblocks, so the limit is 4080 in both cases.
    const int first_mb_limit = sps.frame_size_in_mbs() / (header.field_pic_flag || header.mbaff_frame ? 2 : 1);
    if (header.first_mb_in_slice >= first_mb_limit) return false;
    if (header.idr && !read_ue(bits, UINT16_MAX, header.idr_pic_id)) return false;

    const bool has_bottom_delta = pps.bottom_field_pic_order_in_frame_present_flag && !header.field_pic_flag;
    // Type 2 codes nothing here, since its order follows from frame_num. The fields then keep
    // their 0, which lets starts_new_picture() compare them without knowing the type.
    if (sps.pic_order_cnt_type == 0) {
        header.pic_order_cnt_lsb = bits.read(sps.log2_max_pic_order_cnt_lsb);
        if (has_bottom_delta) header.delta_pic_order_cnt_bottom = bits.read_se();
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        header.delta_pic_order_cnt[0] = bits.read_se();
        if (has_bottom_delta) header.delta_pic_order_cnt[1] = bits.read_se();
    }
    if (pps.redundant_pic_cnt_present_flag && !read_ue(bits, 127, header.redundant_pic_cnt)) return false;
    return !bits.overrun();
}

std::optional<SliceHeader> parse_slice_picture_header(ByteSpan nal_unit, const std::map<int, Sps>& sequence_sets,
                                                      const std::map<int, Pps>& picture_sets) {
    if (nal_unit.empty()) return std::nullopt;
    const Rbsp rbsp(nal_unit);
    BitReader bits = rbsp.reader();
    SliceHeader slice;
    if (!parse_slice_start(bits, nal_unit[0], slice)) return std::nullopt;
    // The slice names only the picture set, and that one names the sequence set. Both must be at
    // hand before reading on.
    const auto pps = picture_sets.find(slice.pic_parameter_set_id);
    if (pps == picture_sets.end()) return std::nullopt;
    const auto sps = sequence_sets.find(pps->second.seq_parameter_set_id);
    if (sps == sequence_sets.end()) return std::nullopt;
    if (!parse_slice_picture_fields(bits, sps->second, pps->second, slice)) return std::nullopt;
    return slice;
}

// Appends to the vectors of list modifications and marking operations, so `header` must not have
// been through this step before.
bool parse_slice_tail(BitReader& bits, const Sps& sps, const Pps& pps, SliceHeader& header) {
    const SliceType type = header.slice_type;
    if (type == SliceType::kB) header.direct_spatial_mv_pred_flag = bits.read_flag();
    if (!parse_list_sizes(bits, pps, header)) return false;
    for (int list = 0; list < header.list_count(); ++list)
        if (!parse_list_modifications(bits, header.list_modifications[list])) return false;
    // A weighted_bipred_idc of 2 derives the weights from picture distances, so no table is coded
    // for it.
    const bool explicit_weights =
        (type == SliceType::kP && pps.weighted_pred_flag) || (type == SliceType::kB && pps.weighted_bipred_idc == 1);
    if (explicit_weights && !parse_weight_table(bits, sps, header)) return false;
    // Both positions are noted even for a picture that isn't a reference; they are then equal and
    // enclose nothing.
    header.marking_begin = bits.position();
    if (header.is_reference() && !parse_marking(bits, header)) return false;
    header.marking_end = bits.position();
    if (pps.entropy_coding_mode_flag && type != SliceType::kI && !read_ue(bits, 2, header.cabac_init_idc)) return false;

    int slice_qp_delta = 0;
    // Each bit of luma depth beyond 8 extends the QP range downwards by 6. At 10 bits slice_qp may
    // reach -12, so with a pic_init_qp of 26 the delta may go down to -38.
    const int smallest_qp = -qp_bit_depth_offset(sps.bit_depth_luma);
    if (!read_se(bits, smallest_qp - pps.pic_init_qp, kMaxQp - pps.pic_init_qp, slice_qp_delta)) return false;
    header.slice_qp = pps.pic_init_qp + slice_qp_delta;
    if (pps.deblocking_filter_control_present_flag && !parse_deblocking_control(bits, header)) return false;
    if (pps.slice_groups.evolves()) {
        const int rate = pps.slice_groups.change_rate;
        // The division rounds up, and the field is as wide as its largest value needs: 99 map
        // units at a rate of 10 give 10 cycles, hence 4 bits. The rate has to be at least 1.
        const unsigned largest_cycle = (sps.pic_size_in_map_units() + rate - 1) / rate;
        header.slice_group_change_cycle = bits.read(std::bit_width(largest_cycle));
    }
    return !bits.overrun();
}

bool starts_new_picture(const SliceHeader& previous, const SliceHeader& current) {
    // Reference use is compared only as zero or not, so a change of nal_ref_idc from 2 to 3 stays
    // within the picture.
    return previous.frame_num != current.frame_num || previous.field_pic_flag != current.field_pic_flag ||
           previous.bottom_field_flag != current.bottom_field_flag ||
           previous.is_reference() != current.is_reference() ||
           previous.pic_order_cnt_lsb != current.pic_order_cnt_lsb ||
           previous.delta_pic_order_cnt_bottom != current.delta_pic_order_cnt_bottom ||
           previous.delta_pic_order_cnt != current.delta_pic_order_cnt || previous.idr != current.idr ||
           previous.idr_pic_id != current.idr_pic_id;
}

bool may_complete_field_pair(const SliceHeader& first, const SliceHeader& next) {
    // Only `next` is barred from being IDR: an IDR first field may be followed by a second field
    // that isn't.
    return first.field_pic_flag && next.field_pic_flag && !next.idr &&
           next.bottom_field_flag != first.bottom_field_flag && next.is_reference() == first.is_reference();
}

}  // namespace kvx::h264
