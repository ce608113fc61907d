// The settings of the H.264 encoder. Init repairs what is out of range, and GetInfo reports the result.
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/core/codec.h"
#include "media/h264/levels.h"

namespace kvx {

/// Of the base record, the encoder reads the size, the sample aspect ratio, the frame rate, the bit rate (0 switches
/// rate control off), the interlace type and the thread count.
struct H264EncoderParams : VideoEncoderParams {
    KVX_CLASS_IDENTITY(H264EncoderParams, VideoEncoderParams);

    enum PicCodingType { kFramePictures, kFieldPairs };
    enum BReferenceMode { kNoBFrameIsReference, kMiddleBFrameIsReference, kAllBFramesAreReferences };
    enum RateControlMethod { kConstantQp = 0, kCbr = 1, kVbr = 2, kCbrPerSlice = 4, kVbrPerSlice = 5 };
    enum DirectPredMode { kTemporalDirect, kSpatialDirect, kAdaptiveDirect };

    H264EncoderParams() { info.bit_rate = 2222222; }

    int chroma_format_idc = 1;
    int pic_coding_type = kFramePictures;  ///< Interlaced input is always coded as field pairs.
    int num_b_frames = 0;
    int treat_b_frames_as_reference = kNoBFrameIsReference;
    int num_ref_frames = 3;
    int num_b_future_refs = 1;  ///< How many later references a B picture waits for.
    uint8_t level_idc = 0;      ///< 0: the lowest that fits the size and the frame rate.

    int rate_control_method = kVbr;
    int8_t rate_control_quant_i = 20;  ///< These three are for kConstantQp.
    int8_t rate_control_quant_p = 20;
    int8_t rate_control_quant_b = 20;

    int16_t num_slices = 0;              ///< Per picture; 0: one for each thread.
    uint8_t keep_b_pattern_after_i = 0;  ///< 0: a full run of B pictures follows every I picture.

    uint8_t deblocking_filter_idc = 0;
    int deblocking_filter_alpha = 0;  ///< FilterOffsetA
    int deblocking_filter_beta = 0;   ///< FilterOffsetB

    int me_method = 2;      ///< See IntegerMethod.
    int me_split_mode = 0;  ///< 0: 16x16 only; 1: down to 8x8; 2 and 3: down to 4x4.
    int me_range_search_x = 8;
    int me_range_search_y = 8;

    int implicit_weighted_bipred = 0;
    uint8_t direct_pred_mode = kTemporalDirect;
    int direct_8x8_inference_flag = 1;
    uint8_t entropy_coding_mode = 1;  ///< 0: CAVLC; 1: CABAC.
    uint8_t cabac_init_idc = 1;
    uint8_t access_unit_delimiters = 0;

    int key_frame_interval = 90;     ///< From one I picture to the next.
    int key_frame_idr_interval = 1;  ///< Every nth I picture is an IDR picture; 0: only the first.
    uint8_t fixed_framerate = 1;     ///< Write timing information.

    int profile_idc = h264::profile::kMain;  ///< Raised to the lowest one that has the tools asked for.
    uint8_t transform_8x8_mode = 0;
    int transform_bypass = 0;  ///< Macroblocks of the lowest quantiser are lossless.
    int default_scaling_matrices = 0;

    // The sequence parameter set extension.
    int aux_format_idc = 0;
    uint8_t alpha_incr_flag = 0;
    int alpha_opaque_value = 0;
    int alpha_transparent_value = 0;
    int bit_depth_aux = 8;

    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;

    int quality_speed = 0;  ///< From 0, the fastest, to 6; see CodingTools.
    /// Trellis quantisation of 8-bit samples. 1: inter and Intra_16x16 blocks; 2: all luma; 3: also in inter trials.
    int trellis_level = 0;

    int largest_bit_depth() const { return std::max({bit_depth_luma, bit_depth_chroma, bit_depth_aux}); }
    bool codes_fields() const { return pic_coding_type != kFramePictures; }
    bool describes_alpha() const {
        return aux_format_idc != 0 || alpha_incr_flag != 0 || alpha_opaque_value != 0 || alpha_transparent_value != 0 ||
               bit_depth_aux != 8;
    }
    bool needs_high_profile() const {
        return describes_alpha() || bit_depth_luma != 8 || bit_depth_chroma != 8 || chroma_format_idc != 1 ||
               transform_8x8_mode != 0 || transform_bypass != 0;
    }
    bool has_constant_bitrate() const { return rate_control_method == kCbr || rate_control_method == kCbrPerSlice; }
    bool controls_rate_per_slice() const {
        return rate_control_method == kCbrPerSlice || rate_control_method == kVbrPerSlice;
    }

    bool operator==(const H264EncoderParams&) const = default;
};

}  // namespace kvx
