#include "media/h264enc/sequence/parameter_check.h"

#include <cmath>
#include <limits>
#include <string>

#include "media/core/system.h"
#include "media/h264/levels.h"
#include "media/h264/quantisation.h"
#include "media/h264/sps.h"
#include "media/h264enc/motion/vector_cost.h"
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

/// PicWidthInMbs * FrameHeightInMbs (7.4.2.1.1): field pairs code their frame in rows of macroblock pairs.
int frame_size_in_mbs(const Params& params) {
    const int rows = params.codes_fields() ? 2 * ceil_div(params.info.height, 32) : ceil_div(params.info.height, 16);
    return ceil_div(params.info.width, 16) * rows;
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

bool is_usable(int level_idc) {
    return level_idc >= kLowestLevel && level_idc <= kHighestLevel && find_level(level_idc);
}

/// The reference frames that the level's decoded picture buffer holds, MaxDpbFrames of A.3.1 h): a frame's two fields
/// share one frame buffer, so field coding holds as many as frames do. Level 4.2 keeps to the buffer of level 4.1.
int buffer_capacity(const Params& params, int level_idc) {
    return find_level(level_idc == 42 ? 41 : level_idc)->max_dpb_mbs / frame_size_in_mbs(params);
}

/// Whether a level of Table A-1 holds the picture size, the macroblock rate and the bit rate, and fields where they
/// are coded (Table A-4), and, with `references`, the reference frames too.
/// A.3.1 f): neither side of a picture exceeds the square root of 8 MaxFS, in macroblocks.
int longest_side_in_mbs(const LevelLimits& level) {
    return static_cast<int>(std::sqrt(8.0 * level.max_fs));
}

bool holds(const Params& params, const LevelLimits& level, bool references) {
    const int64_t macroblocks = frame_size_in_mbs(params);
    const bool has_bit_rate = params.info.bit_rate > 0 && params.rate_control_method != Params::kConstantQp;
    const int64_t bit_rate_unit = bit_rate_factor(params.profile_idc, false);
    const int longest_side = std::max(ceil_div(params.info.width, 16), ceil_div(params.info.height, 16));
    return (!params.codes_fields() || allows_fields(level.level_idc)) && macroblocks <= level.max_fs &&
           longest_side <= longest_side_in_mbs(level) && macroblocks * params.info.frame_rate < level.max_mbps + 1 &&
           (!has_bit_rate || params.info.bit_rate <= level.max_br * bit_rate_unit) &&
           (!references || params.num_ref_frames <= buffer_capacity(params, level.level_idc));
}

/// The lowest level that holds the stream, and then the reference frames and reference B pictures that it bounds.
void check_level(Params& params) {
    if (!is_usable(params.level_idc)) {
        constexpr int kLevel1b = 9;  // Its signalling differs between profiles.
        const auto fitting = [&](bool references) {
            return std::ranges::find_if(kLevels, [&](const LevelLimits& level) {
                return is_usable(level.level_idc) && level.level_idc != kLevel1b && holds(params, level, references);
            });
        };
        auto level = fitting(true);
        if (level == kLevels.end()) level = fitting(false);
        // Fields beyond every level that allows them are labelled with the highest of those all the same.
        const int highest = params.codes_fields() ? kHighestFieldLevel : kHighestLevel;
        params.level_idc = static_cast<uint8_t>(level == kLevels.end() ? highest : level->level_idc);
    }
    params.num_ref_frames = std::clamp(buffer_capacity(params, params.level_idc), 1, params.num_ref_frames);
    // A reference B picture waits in the buffer beside the later picture that it is shown before, so a buffer of one
    // frame would have a decoder bump that picture out early (Annex C.4).
    if (buffer_capacity(params, params.level_idc) < 2)
        params.treat_b_frames_as_reference = Params::kNoBFrameIsReference;
}

/// A.3.3 b): a picture has no more slices than MaxMBPS in its period over SliceRate.
void check_slices_of_level(Params& params) {
    const int rate = slice_rate(params.level_idc);
    if (rate == 0 || params.profile_idc == profile::kBaseline || params.profile_idc == profile::kExtended) return;
    const double pictures_per_second = params.info.frame_rate * (params.codes_fields() ? 2 : 1);
    const double most = find_level(params.level_idc)->max_mbps / (pictures_per_second * rate);
    params.num_slices = static_cast<int16_t>(std::clamp<double>(most, 1, params.num_slices));
    params.thread_count = std::min<int>(params.thread_count, params.num_slices);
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

/// A bit rate beyond the highest level becomes its MaxBR.
void check_rate_control(Params& params) {
    constexpr int kRetiredMethod = 3;
    const int64_t most_bits = int64_t{find_level(kHighestLevel)->max_br} * bit_rate_factor(params.profile_idc, false);
    params.info.bit_rate = static_cast<int>(std::min<int64_t>(params.info.bit_rate, most_bits));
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
    KVX_TRY(check_profile(params));
    check_rate_control(params);
    if (level_excess(params)) return Status::kInvalidParams;
    check_level(params);
    check_slices_of_level(params);
    check_tools(params);
    return Status::kOk;
}

std::optional<std::string> level_excess(const H264EncoderParams& params) {
    const LevelLimits& highest = *find_level(kHighestLevel);
    const int64_t macroblocks = frame_size_in_mbs(params);
    const auto level_holds = [&](const char* what, int64_t most) {
        return what + std::string(" beyond the ") + std::to_string(most) + " that H.264 level 5.2 holds";
    };
    if (macroblocks > highest.max_fs) return level_holds("macroblocks in a picture", highest.max_fs);
    if (std::max(ceil_div(params.info.width, 16), ceil_div(params.info.height, 16)) > longest_side_in_mbs(highest))
        return level_holds("macroblocks in a row or a column", longest_side_in_mbs(highest));
    if (macroblocks * params.info.frame_rate >= highest.max_mbps + 1)
        return level_holds("macroblocks a second", highest.max_mbps);
    return std::nullopt;
}

double usable_frame_rate(double frame_rate) {
    return frame_rate > 0 ? std::clamp(frame_rate, 1e-4, 1e6) : VideoEncoderParams().info.frame_rate;
}

}  // namespace kvx::h264::enc
