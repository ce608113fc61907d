/*
 * Serialises parameter sets and slice headers bit by bit, and packs finished payloads into a byte
 * stream. The payload functions for parameter sets each fill a BitWriter of their own and close it
 * with trailing bits. write_slice_header() instead adds to the caller's writer and leaves it open,
 * because the slice data continues in the same payload. ByteStreamWriter::append() is where every
 * NAL unit gets its start code and header byte. Field order and widths are fixed by the standard,
 * and the slice header takes its widths and conditions from the same Sps and Pps that were sent.
 */
#include "media/h264enc/entropy/header_writer.h"

#include <utility>

#include "media/h264/scans.h"
#include "primitives/bitstream/start_code.h"

namespace kvx::h264::enc {
namespace {

// Initial quantisers in the PPS are sent relative to this value, so 26 costs a single bit.
constexpr int kQpOrigin = 26;

// 7.3.2.1.1.1
template <size_t Size>
void write_scaling_list(BitWriter& bits, const std::array<uint8_t, Size>& list, const std::array<uint8_t, Size>& scan) {
    bits.write_flag(true);  // seq_scaling_list_present_flag
    // Each entry is sent as its difference from the one before in scan order, and the first as its
    // difference from 8.
    int last_scale = 8;
    for (const uint8_t position : scan) {
        // The cast wraps the difference into the signed byte that the syntax allows, and a decoder
        // adds it modulo 256. From 8 to 200 is 192, sent as -64. Entries must not be 0, which a
        // decoder takes as the end of the explicit values.
        bits.write_se(static_cast<int8_t>(list[position] - last_scale));
        last_scale = list[position];
    }
}

// E.1.1
void write_vui(BitWriter& bits, const Vui& vui) {
    bits.write_flag(vui.aspect_ratio_info_present_flag);
    if (vui.aspect_ratio_info_present_flag) {
        const auto listed = std::ranges::find(kSampleAspectRatios, vui.sample_aspect_ratio);
        if (listed != kSampleAspectRatios.end()) {
            // Listed ratios are numbered from 1, as 0 stands for an unspecified ratio.
            bits.write(static_cast<uint32_t>(listed - kSampleAspectRatios.begin() + 1), 8);
        } else {
            // A ratio that isn't listed follows its marker as an explicit width and height.
            bits.write(kExtendedSar, 8);
            bits.write(vui.sample_aspect_ratio.width, 16);
            bits.write(vui.sample_aspect_ratio.height, 16);
        }
    }
    bits.write_flag(false);  // overscan_info_present_flag
    // A signal type only for samples of full range or of stated colours, which no default says.
    const bool video_signal_type_present_flag = vui.video_full_range_flag || vui.colour_description_present_flag;
    bits.write_flag(video_signal_type_present_flag);
    if (video_signal_type_present_flag) {
        bits.write(static_cast<uint32_t>(vui.video_format), 3);
        bits.write_flag(vui.video_full_range_flag);
        bits.write_flag(vui.colour_description_present_flag);
        if (vui.colour_description_present_flag) {
            bits.write(static_cast<uint32_t>(vui.colour_primaries), 8);
            bits.write(static_cast<uint32_t>(vui.transfer_characteristics), 8);
            bits.write(static_cast<uint32_t>(vui.matrix_coefficients), 8);
        }
    }
    bits.write_flag(false);  // chroma_loc_info_present_flag
    bits.write_flag(vui.timing_info_present_flag);
    if (vui.timing_info_present_flag) {
        bits.write(vui.num_units_in_tick, 32);
        bits.write(vui.time_scale, 32);
        bits.write_flag(vui.fixed_frame_rate_flag);
    }
    // The flag for low delay would stand before the last of these, but only if one of the HRD
    // flags were set.
    bits.write(0, 3);  // No NAL or VCL HRD or picture structure.
    bits.write_flag(vui.bitstream_restriction_flag);
    // The restrictions are the last part of the VUI, so nothing else is left out by returning
    // here.
    if (!vui.bitstream_restriction_flag) return;
    // Vectors may point beyond the picture, no picture or macroblock has a size limit of its own, and vectors keep to
    // the level's range, which 15 bits of quarter samples hold either way.
    constexpr uint32_t kLog2MaxVectorLength = 15;
    bits.write_flag(true);  // motion_vectors_over_pic_boundaries_flag
    bits.write_ue(0);       // max_bytes_per_pic_denom
    bits.write_ue(0);       // max_bits_per_mb_denom
    bits.write_ue(kLog2MaxVectorLength);
    bits.write_ue(kLog2MaxVectorLength);
    bits.write_ue(vui.max_num_reorder_frames);
    bits.write_ue(vui.max_dec_frame_buffering);
}

void write_sample_format(BitWriter& bits, const Sps& sps) {
    bits.write_ue(static_cast<uint32_t>(sps.chroma_format));
    // Bit depths are sent less 8, so neither may be below 8.
    bits.write_ue(sps.bit_depth_luma - 8);
    bits.write_ue(sps.bit_depth_chroma - 8);
    bits.write_flag(sps.qpprime_y_zero_transform_bypass_flag);
    bits.write_flag(sps.seq_scaling_matrix_present_flag);
    // Without the matrix a decoder assumes flat scaling lists.
    if (!sps.seq_scaling_matrix_present_flag) return;
    // Lists always travel in zigzag order, even for field coding, whose coefficients have another
    // scan. The 4x4 lists come before the 8x8 ones.
    for (const auto& list : sps.scaling_lists.list4x4) write_scaling_list(bits, list, kZigzagScan4x4);
    for (const auto& list : sps.scaling_lists.list8x8) write_scaling_list(bits, list, kZigzagScan8x8);
}

void write_frame_size(BitWriter& bits, const Sps& sps) {
    // Interlaced sequences state their height in rows of a field. A frame of 68 macroblock rows is
    // sent as 68 / 2 - 1 = 33, against 67 for a progressive one, so the row count must be even.
    const int fields = sps.frame_mbs_only_flag ? 1 : 2;
    bits.write_ue(sps.width_in_mbs - 1);
    bits.write_ue(sps.frame_height_in_mbs / fields - 1);
    bits.write_flag(sps.frame_mbs_only_flag);
    if (!sps.frame_mbs_only_flag) bits.write_flag(sps.mb_adaptive_frame_field_flag);
    bits.write_flag(sps.direct_8x8_inference_flag);
    bits.write_flag(sps.cropping != Cropping{});
    if (sps.cropping == Cropping{}) return;
    const int unit_x = sub_width_c(sps.chroma_format);
    // Cropping is counted in chroma samples, and vertically per field as well. For interlaced
    // 4:2:0 the unit is 2 * 2 = 4 lines, so 8 cropped lines at the bottom are sent as 2. Amounts
    // must be multiples of the unit, or the division drops the rest.
    const int unit_y = sub_height_c(sps.chroma_format) * fields;
    bits.write_ue(sps.cropping.left / unit_x);
    bits.write_ue(sps.cropping.right / unit_x);
    bits.write_ue(sps.cropping.top / unit_y);
    bits.write_ue(sps.cropping.bottom / unit_y);
}

// 7.3.2.1.1
BitWriter sps_payload(const Sps& sps) {
    BitWriter bits;
    bits.write(sps.profile_idc, 8);
    bits.write(sps.constraint_flags, 8);
    bits.write(sps.level_idc, 8);
    bits.write_ue(sps.seq_parameter_set_id);
    // Other profiles have no such fields, and a decoder takes them as 8-bit 4:2:0.
    if (sps.has_high_profile_tools()) write_sample_format(bits, sps);
    // The syntax sends this width less 4, so it must be at least 4. write_slice_header() writes
    // frame_num with the full width.
    bits.write_ue(sps.log2_max_frame_num - 4);
    bits.write_ue(sps.pic_order_cnt_type);
    // Only type 0 sends the low bits of the picture order count in slice headers, and so needs
    // their width.
    if (sps.pic_order_cnt_type == 0) bits.write_ue(sps.log2_max_pic_order_cnt_lsb - 4);
    bits.write_ue(sps.max_num_ref_frames);
    bits.write_flag(sps.gaps_in_frame_num_value_allowed_flag);
    write_frame_size(bits, sps);
    bits.write_flag(sps.vui_parameters_present_flag);
    if (sps.vui_parameters_present_flag) write_vui(bits, sps.vui);
    write_trailing_bits(bits);
    return bits;
}

// 7.3.2.1.2
BitWriter sps_extension_payload(const SpsExtension& extension) {
    BitWriter bits;
    bits.write_ue(extension.seq_parameter_set_id);
    bits.write_ue(extension.aux_format_idc);
    // An auxiliary format of 0 means no auxiliary pictures, and then neither depth nor alpha
    // values follow.
    if (extension.aux_format_idc != 0) {
        bits.write_ue(extension.bit_depth_aux - 8);
        bits.write_flag(extension.alpha_incr_flag);
        // Alpha values have one bit more than the samples: 9 bits for a depth of 8.
        bits.write(extension.alpha_opaque_value, extension.bit_depth_aux + 1);
        bits.write(extension.alpha_transparent_value, extension.bit_depth_aux + 1);
    }
    bits.write_flag(false);  // additional_extension_flag
    write_trailing_bits(bits);
    return bits;
}

// 7.3.2.2
BitWriter pps_payload(const Pps& pps, const Sps& sps) {
    BitWriter bits;
    bits.write_ue(pps.pic_parameter_set_id);
    bits.write_ue(pps.seq_parameter_set_id);
    bits.write_flag(pps.entropy_coding_mode_flag);
    bits.write_flag(pps.bottom_field_pic_order_in_frame_present_flag);
    bits.write_ue(0);  // num_slice_groups_minus1
    // Defaults for both lists are always sent, less 1, so each must be at least 1 even if no B
    // slice uses the second.
    for (const int count : pps.num_ref_idx_default_active) bits.write_ue(count - 1);
    bits.write_flag(pps.weighted_pred_flag);
    bits.write(pps.weighted_bipred_idc, 2);
    bits.write_se(pps.pic_init_qp - kQpOrigin);
    bits.write_se(pps.pic_init_qs - kQpOrigin);
    bits.write_se(pps.chroma_qp_index_offset[0]);
    bits.write_flag(pps.deblocking_filter_control_present_flag);
    bits.write_flag(pps.constrained_intra_pred_flag);
    bits.write_flag(pps.redundant_pic_cnt_present_flag);
    // These fields are an optional tail that a decoder finds by checking for more data. Without
    // them it uses the first chroma offset for both planes, so the two offsets should agree in
    // such profiles.
    if (sps.has_high_profile_tools()) {
        bits.write_flag(pps.transform_8x8_mode_flag);
        bits.write_flag(false);  // pic_scaling_matrix_present_flag
        bits.write_se(pps.chroma_qp_index_offset[1]);
    }
    write_trailing_bits(bits);
    return bits;
}

void write_list_sizes(BitWriter& bits, const Pps& pps, const SliceHeader& header) {
    const int lists = header.list_count();
    const auto& sizes = header.num_ref_idx_active;
    // Only the lists that the slice uses are compared, so a P slice doesn't send an override
    // because of list 1. With a default of 3 and 2 active references, the flag is set and 2 - 1 =
    // 1 follows.
    const bool overridden = !std::equal(sizes.begin(), sizes.begin() + lists, pps.num_ref_idx_default_active.begin());
    bits.write_flag(overridden);
    for (int list = 0; overridden && list < lists; ++list) bits.write_ue(sizes[list] - 1);
    // One zero bit for each list in use: one for P, two for B.
    bits.write(0, lists);  // ref_pic_list_modification_flag_l0 and _l1
}

}  // namespace

// `sps` and `pps` must be the ones the slice refers to, since they decide which fields are present
// and how wide some are.
void write_slice_header(BitWriter& bits, const Sps& sps, const Pps& pps, const SliceHeader& header) {
    bits.write_ue(header.first_mb_in_slice);
    bits.write_ue(static_cast<uint32_t>(header.slice_type));
    bits.write_ue(header.pic_parameter_set_id);
    // A field of fixed width, so frame_num must already be reduced modulo 2 to the power of
    // log2_max_frame_num.
    bits.write(header.frame_num, sps.log2_max_frame_num);
    // In a sequence that isn't limited to frames, each slice is written as part of a field; the
    // flag is always true here.
    if (!sps.frame_mbs_only_flag) {
        bits.write_flag(true);  // field_pic_flag
        bits.write_flag(header.bottom_field_flag);
    }
    // Tells apart IDR pictures that follow each other directly.
    if (header.idr) bits.write_ue(header.idr_pic_id);
    if (sps.pic_order_cnt_type == 0) bits.write(header.pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb);
    if (header.slice_type == SliceType::kB) bits.write_flag(header.direct_spatial_mv_pred_flag);
    if (header.slice_type != SliceType::kI) write_list_sizes(bits, pps, header);
    // dec_ref_pic_marking(): earlier pictures are output, none is long-term, and the window slides.
    if (header.is_reference()) bits.write(0, header.idr ? 2 : 1);
    if (pps.entropy_coding_mode_flag && header.slice_type != SliceType::kI) bits.write_ue(header.cabac_init_idc);
    // The slice's quantiser is relative to that of the PPS; the macroblock deltas go on from
    // there.
    bits.write_se(header.slice_qp - pps.pic_init_qp);
    bits.write_ue(static_cast<uint32_t>(header.deblocking));
    if (header.deblocking != Deblocking::kOff) {
        // Offsets are sent in steps of two and must be even: 6 is sent as 3. They are absent when
        // the filter is off.
        bits.write_se(header.filter_offset_a / 2);
        bits.write_se(header.filter_offset_b / 2);
    }
}

// Reading the picture start also clears it, so if a delimiter comes first, the slices after it get
// the short start code.
void ByteStreamWriter::append_delimiter(PictureType type) {
    BitWriter bits;
    bits.write(static_cast<uint32_t>(type), 3);
    write_trailing_bits(bits);
    append(NalUnitType::kAccessUnitDelimiter, 0, bits.bytes(), std::exchange(at_picture_start_, false));
}

void ByteStreamWriter::append_parameter_sets(const Sequence& sequence) {
    // Parameter sets get the long start code whatever the picture state, and leave that state for
    // the delimiter or slice. The temporary BitWriter lives until append() has returned, so its
    // bytes stay valid for the copy.
    append(NalUnitType::kSps, 1, sps_payload(sequence.sps).bytes(), true);
    // The extension has to come right after the SPS it extends, and before the PPS.
    if (sequence.sps_extension)
        append(NalUnitType::kSpsExtension, 1, sps_extension_payload(*sequence.sps_extension).bytes(), false);
    append(NalUnitType::kPps, 1, pps_payload(sequence.pps, sequence.sps).bytes(), true);
}

// `header` supplies only the NAL unit type and nal_ref_idc. The payload must already contain the
// written slice header, the slice data and the trailing bits.
void ByteStreamWriter::append_slice(const SliceHeader& header, ByteSpan payload) {
    append(header.idr ? NalUnitType::kIdrSlice : NalUnitType::kSlice, header.nal_ref_idc, payload,
           std::exchange(at_picture_start_, false));
}

// `zero_byte` makes the start code four bytes long, 00 00 00 01 instead of 00 00 01.
void ByteStreamWriter::append(NalUnitType type, int ref_idc, ByteSpan payload, bool zero_byte) {
    if (zero_byte) bytes_.push_back(0);
    bytes_.insert(bytes_.end(), {0, 0, 1, nal_unit_header(type, ref_idc)});
    // Only the payload is escaped, as the start code itself must stay recognisable. Payload bytes
    // 00 00 01 become 00 00 03 01, so that no false start code appears inside a NAL unit.
    append_with_emulation_prevention(payload, bytes_);
}

}  // namespace kvx::h264::enc
