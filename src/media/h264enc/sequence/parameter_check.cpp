#include "media/h264enc/sequence/parameter_check.h"

#include <limits>

#include "media/core/system.h"
#include "media/h264/levels.h"
#include "media/h264/quantisation.h"
#include "media/h264/sps.h"
#include "media/h264enc/search/vector_cost.h"
#include "primitives/memory/checked_size.h"

namespace kvx::h264::enc {
namespace {

using Params = H264EncoderParams;

constexpr int kMaxSide = 16384;
constexpr int kMaxBFrames = 32;
constexpr int kMaxFilterOffset = 12;

template <typename Value>
void replace_outside(Value& value, int lowest, int highest, int replacement) {
    if (value < lowest || value > highest) value = static_cast<Value>(replacement);
}

int frame_size_in_mbs(const Params& params) {
    return ceil_div(params.info.width, 16) * ceil_div(params.info.height, 16);
}

void check_structure(Params& params) {
    const bool interlaced = params.info.interlace_type != InterlaceType::kProgressive;
    if (params.pic_coding_type != Params::kFieldPairs)
        params.pic_coding_type = interlaced ? Params::kFieldPairs : Params::kFramePictures;

    if (params.key_frame_interval == 1) {
        params.num_b_frames = 0;
        params.num_ref_frames = 1;
    }
    if (params.key_frame_interval < 1) params.key_frame_interval = 250;
    if (params.key_frame_idr_interval < 0) params.key_frame_idr_interval = 4;

    params.num_b_frames = std::clamp(params.num_b_frames, 0, kMaxBFrames);
    params.treat_b_frames_as_reference =
        std::clamp<int>(params.treat_b_frames_as_reference, 0, Params::kAllBFramesAreReferences);
    params.num_ref_frames = std::clamp(params.num_ref_frames, 1, kMaxReferenceFrames);
    if (params.num_b_frames > 0) {
        if (params.num_b_future_refs < 1) params.num_ref_frames = 2;
        params.num_b_future_refs = std::clamp(params.num_b_future_refs, 1, kMaxReferenceFrames - 1);
        params.num_ref_frames = std::max(params.num_ref_frames, params.num_b_future_refs + 1);
    }
}

void check_slices(Params& params) {
    const int picture_rows = ceil_div(params.info.height, params.codes_fields() ? 32 : 16);
    const int most = std::min<int>(ceil_div(params.info.width, 16) * picture_rows, std::numeric_limits<int16_t>::max());
    if (params.thread_count < 1) params.thread_count = sys_cpu_count();
    params.num_slices =
        static_cast<int16_t>(std::min(params.num_slices > 0 ? params.num_slices : params.thread_count, most));
    params.thread_count = std::min<int>(params.thread_count, params.num_slices);
}

/// The level goes by size and frame rate alone, and then bounds the reference frames.
void check_level(Params& params) {
    const auto is_usable = [](int level_idc) {
        return level_idc >= kLowestLevel && level_idc <= kHighestLevel && find_level(level_idc);
    };
    const int macroblocks = frame_size_in_mbs(params);
    if (!is_usable(params.level_idc)) {
        const auto fitting = std::ranges::find_if(kLevels, [&](const LevelLimits& level) {
            constexpr int kPassedOver = 13;  // Level 2 has its size and rate, and more bits.
            return is_usable(level.level_idc) && level.level_idc != kPassedOver && macroblocks <= level.max_fs &&
                   macroblocks * params.info.frame_rate < level.max_mbps + 1;
        });
        params.level_idc = static_cast<uint8_t>(fitting == kLevels.end() ? kHighestLevel : fitting->level_idc);
    }

    // Field coding counts each frame twice, and level 4.2 keeps to the buffer of level 4.1.
    const int buffer = find_level(params.level_idc == 42 ? 41 : params.level_idc)->max_dpb_mbs;
    const int capacity = buffer / (params.codes_fields() ? 2 * macroblocks : macroblocks);
    params.num_ref_frames = std::clamp(capacity, 1, params.num_ref_frames);
}

Status check_profile(Params& params) {
    int& idc = params.profile_idc;
    constexpr int kKnown[] = {profile::kBaseline, profile::kMain,    profile::kExtended, profile::kHigh,
                              profile::kHigh10,   profile::kHigh422, profile::kHigh444};
    if (std::ranges::find(kKnown, idc) == std::end(kKnown)) return Status::kInvalidStream;

    const bool cabac = params.entropy_coding_mode != 0;
    const bool beyond_baseline =
        cabac || params.num_b_frames > 0 || params.codes_fields() || params.implicit_weighted_bipred != 0;
    if ((idc == profile::kBaseline && beyond_baseline) || (idc == profile::kExtended && cabac)) idc = profile::kMain;
    if (params.needs_high_profile()) idc = std::max(idc, profile::kHigh);
    if (params.largest_bit_depth() > 8) idc = std::max(idc, profile::kHigh10);
    if (params.chroma_format_idc == 2) idc = std::max(idc, profile::kHigh422);
    if (params.transform_bypass != 0) idc = profile::kHigh444;

    for (const int depth : {params.bit_depth_luma, params.bit_depth_chroma, params.bit_depth_aux})
        if (depth < 8 || depth > 12) return Status::kInvalidStream;
    return params.chroma_format_idc < 0 || params.chroma_format_idc > 2 ? Status::kNotImplemented : Status::kOk;
}

void check_rate_control(Params& params) {
    constexpr int kRetiredMethod = 3;
    if (params.rate_control_method == kRetiredMethod || params.info.bit_rate <= 0)
        params.rate_control_method = Params::kConstantQp;
    replace_outside(params.rate_control_method, Params::kConstantQp, Params::kVbrPerSlice, Params::kVbr);
    for (int8_t* qp : {&params.rate_control_quant_i, &params.rate_control_quant_p, &params.rate_control_quant_b})
        replace_outside(*qp, -qp_bit_depth_offset(params.bit_depth_luma), kMaxQp, 0);
}

void check_tools(Params& params) {
    replace_outside(params.me_method, 0, 31, 2);
    replace_outside(params.me_split_mode, 0, 3, 1);
    params.me_range_search_x = std::clamp(params.me_range_search_x, 0, 2 * kMaxSearchDistance);
    params.me_range_search_y = std::clamp(params.me_range_search_y, 0, 2 * kMaxSearchDistance);
    replace_outside(params.implicit_weighted_bipred, 0, 1, 0);

    const int last_direct_mode = params.codes_fields() ? Params::kSpatialDirect : Params::kAdaptiveDirect;
    replace_outside(params.direct_pred_mode, 0, last_direct_mode, Params::kSpatialDirect);
    replace_outside(params.direct_8x8_inference_flag, 0, 1, 1);
    if (params.profile_idc == profile::kExtended || params.level_idc >= 30 || params.codes_fields())
        params.direct_8x8_inference_flag = 1;

    replace_outside(params.deblocking_filter_idc, 0, 2, 0);
    for (int* offset : {&params.deblocking_filter_alpha, &params.deblocking_filter_beta}) {
        replace_outside(*offset, -kMaxFilterOffset, kMaxFilterOffset, 6);
        *offset &= ~1;  // The slice header carries half of it.
    }
    replace_outside(params.entropy_coding_mode, 0, 1, 0);
    replace_outside(params.cabac_init_idc, 0, 2, 0);
}

}  // namespace

Status CheckParams(H264EncoderParams& params) {
    VideoStreamRecord& info = params.info;
    if (std::min(info.width, info.height) < 1 || std::max(info.width, info.height) > kMaxSide)
        return Status::kInvalidParams;
    info.frame_rate = usable_frame_rate(info.frame_rate);

    check_structure(params);
    check_slices(params);
    check_level(params);
    KVX_TRY(check_profile(params));
    check_rate_control(params);
    check_tools(params);
    return Status::kOk;
}

double usable_frame_rate(double frame_rate) {
    return frame_rate > 0 ? std::clamp(frame_rate, 1e-4, 1e6) : VideoEncoderParams().info.frame_rate;
}

}  // namespace kvx::h264::enc
