#include "media/h264enc/sequence/sequence.h"

#include <bit>

#include "media/h264/levels.h"
#include "media/h264enc/motion/vector_cost.h"
#include "primitives/memory/checked_size.h"

namespace kvx::h264::enc {
namespace {

PictureFormat picture_format(const H264EncoderParams& params) {
    return {.mb_cols = ceil_div(params.info.width, 16),
            .mb_rows = ceil_div(params.info.height, params.codes_fields() ? 32 : 16),
            .chroma_format = static_cast<ChromaFormat>(params.chroma_format_idc),
            .bit_depth_luma = params.bit_depth_luma,
            .bit_depth_chroma = params.bit_depth_chroma,
            .bytes_per_sample = std::max(params.bit_depth_luma, params.bit_depth_chroma) > 8 ? 2 : 1};
}

/// The most frames that precede a frame in decoding order and follow it in output order (E.2.1). A run of B pictures
/// waits for its later references, and where B pictures are references, those of the run go before the others.
uint32_t reorder_depth(const H264EncoderParams& params) {
    if (params.num_b_frames == 0) return 0;
    int run_references = 0;
    if (params.treat_b_frames_as_reference == H264EncoderParams::kAllBFramesAreReferences)
        run_references = params.num_b_frames - 1;
    else if (params.treat_b_frames_as_reference == H264EncoderParams::kMiddleBFrameIsReference)
        run_references = params.num_b_frames > 1 ? 1 : 0;
    return static_cast<uint32_t>(params.num_b_future_refs + run_references);
}

/// Without the restrictions, a decoder must assume the deepest reordering that the level's buffer allows, and hold
/// back that many pictures before it shows the first. The buffer stated is the level's: MaxDpbMbs of Table A-1 in
/// frames.
void restrict_bitstream(const H264EncoderParams& params, const Sps& sps, Vui& vui) {
    vui.bitstream_restriction_flag = true;
    vui.max_dec_frame_buffering = static_cast<uint32_t>(level_buffer_size(sps));
    vui.max_num_reorder_frames = std::min(reorder_depth(params), vui.max_dec_frame_buffering);
}

Vui make_vui(const H264EncoderParams& params) {
    Vui vui;
    vui.aspect_ratio_info_present_flag = true;
    const SampleAspectRatio ratio = {params.info.aspect_width & 0xFFFF, params.info.aspect_height & 0xFFFF};
    if (ratio.width != 0 && ratio.height != 0) vui.sample_aspect_ratio = ratio;
    vui.video_full_range_flag = params.info.full_range;
    if (const std::optional<ColourDescription>& colour = params.info.colour) {
        vui.colour_description_present_flag = true;
        vui.colour_primaries = colour->colour_primaries;
        vui.transfer_characteristics = colour->transfer_characteristics;
        vui.matrix_coefficients = colour->matrix_coefficients;
    }
    if (params.fixed_framerate) {
        vui.timing_info_present_flag = vui.fixed_frame_rate_flag = true;
        state_timing_terms(params.info.frame_rate, vui);
    }
    return vui;
}

/// A decoder finds a picture's order count only if it is less than half the range of pic_order_cnt_lsb away from that
/// of the reference picture before it (8.2.1.1).
int order_count_bits(const H264EncoderParams& params) {
    const bool all_references = params.treat_b_frames_as_reference == H264EncoderParams::kAllBFramesAreReferences;
    const unsigned frames = (all_references ? 2 : 1) * params.num_b_frames + params.num_ref_frames;
    const int runs_spanned = params.num_b_frames == 0 ? 1 : params.num_b_future_refs + 1;
    const unsigned longest_step = 2 * runs_spanned * (params.num_b_frames + 1) + 1;
    return std::clamp<int>(std::max(std::bit_width(frames) + 2, std::bit_width(longest_step) + 1), 4, 16);
}

Sps make_sps(const H264EncoderParams& params, const PictureFormat& format) {
    constexpr uint8_t kConstraintSet1 = 0x40;  // The stream obeys the Main profile.
    const bool high_profile = params.profile_idc >= profile::kHigh;
    const int pictures_per_frame = params.codes_fields() ? 2 : 1;

    Sps sps;
    sps.profile_idc = params.profile_idc;
    sps.level_idc = params.level_idc;
    sps.chroma_format = format.chroma_format;
    sps.bit_depth_luma = params.bit_depth_luma;
    sps.bit_depth_chroma = params.bit_depth_chroma;
    sps.qpprime_y_zero_transform_bypass_flag = params.transform_bypass != 0;
    sps.seq_scaling_matrix_present_flag = high_profile && params.default_scaling_matrices != 0;
    if (sps.seq_scaling_matrix_present_flag) sps.scaling_lists.list8x8.fill(kDefault8x8Inter);
    if (!params.needs_high_profile() && !sps.seq_scaling_matrix_present_flag) sps.constraint_flags = kConstraintSet1;

    sps.log2_max_frame_num = 8;
    sps.pic_order_cnt_type = params.num_b_frames > 0 || params.codes_fields() ? 0 : 2;
    sps.log2_max_pic_order_cnt_lsb = order_count_bits(params);
    sps.max_num_ref_frames = params.num_ref_frames;

    sps.width_in_mbs = format.mb_cols;
    sps.frame_height_in_mbs = format.mb_rows * pictures_per_frame;
    sps.frame_mbs_only_flag = !params.codes_fields();
    sps.direct_8x8_inference_flag = params.direct_8x8_inference_flag != 0;
    sps.cropping.right = sps.coded_width() - round_up(params.info.width, sub_width_c(sps.chroma_format));
    sps.cropping.bottom =
        sps.coded_height() - round_up(params.info.height, sub_height_c(sps.chroma_format) * pictures_per_frame);

    sps.vui_parameters_present_flag = true;
    sps.vui = make_vui(params);
    restrict_bitstream(params, sps, sps.vui);
    return sps;
}

Pps make_pps(const H264EncoderParams& params) {
    Pps pps;
    pps.entropy_coding_mode_flag = params.entropy_coding_mode != 0;
    pps.bottom_field_pic_order_in_frame_present_flag = params.codes_fields();
    pps.weighted_bipred_idc = params.implicit_weighted_bipred != 0 ? 2 : 0;
    if (params.rate_control_method == H264EncoderParams::kConstantQp) pps.pic_init_qp = params.rate_control_quant_p;
    pps.deblocking_filter_control_present_flag = true;
    pps.transform_8x8_mode_flag = params.transform_8x8_mode != 0;
    return pps;
}

std::optional<SpsExtension> make_sps_extension(const H264EncoderParams& params) {
    if (!params.describes_alpha()) return std::nullopt;
    return SpsExtension{.aux_format_idc = params.aux_format_idc,
                        .bit_depth_aux = params.bit_depth_aux,
                        .alpha_incr_flag = params.alpha_incr_flag != 0,
                        .alpha_opaque_value = params.alpha_opaque_value,
                        .alpha_transparent_value = params.alpha_transparent_value};
}

}  // namespace

Sequence::Sequence(const H264EncoderParams& checked_params)
    : params(checked_params), tools(params), format(picture_format(params)) {
    // The refinement adds up to three quarters of a sample.
    const int level_limit = find_level(params.level_idc)->max_vmv_range / pictures_per_frame() - 1;
    longest_vector = {kMaxSearchDistance, std::min(kMaxSearchDistance, level_limit)};
    update_parameter_sets();
}

void Sequence::update_parameter_sets() {
    sps = make_sps(params, format);
    pps = make_pps(params);
    sps_extension = make_sps_extension(params);
}

}  // namespace kvx::h264::enc
