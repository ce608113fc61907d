// The settings of the H.264 encoder that a host can choose, and the parameters that set them.
#pragma once

#include "api/component_params.h"
#include "corvana/parameters.h"
#include "media/h264enc/sequence/h264_encoder_params.h"

namespace kovix::codecs {

/// Holds values as they were given. `kvx::H264EncoderParams` tells their meaning and has their defaults.
struct H264EncoderParams : VideoEncoderParams {
    int profile = defaults().profile_idc;  ///< 0: the tools choose it.
    int entropyCodingMode = defaults().entropy_coding_mode;
    int numBFrames = defaults().num_b_frames;
    int treatBFramesAsReference = defaults().treat_b_frames_as_reference;  ///< A `BReferenceMode`.
    int numRefFrames = defaults().num_ref_frames;
    int numSlices = defaults().num_slices;
    int level = defaults().level_idc;
    int deblockingFilterIdc = defaults().deblocking_filter_idc;
    int deblockingFilterAlpha = defaults().deblocking_filter_alpha / 2;
    int deblockingFilterBeta = defaults().deblocking_filter_beta / 2;
    bool transform8x8 = defaults().transform_8x8_mode;
    int directPredMode = defaults().direct_pred_mode;
    int qualitySpeed = defaults().quality_speed;
    int meRangeSearchX = defaults().me_range_search_x;
    int meRangeSearchY = defaults().me_range_search_y;
    int meSplitMode = defaults().me_split_mode;
    int meMethod = defaults().me_method;
    int picCodingType = defaults().pic_coding_type;
    int rateControlMethod = defaults().rate_control_method;
    bool rateControlMethodGiven = false;  ///< Else the bit rate mode of the output chooses it.
    int rateControlQuantI = defaults().rate_control_quant_i;
    int rateControlQuantP = defaults().rate_control_quant_p;
    int rateControlQuantB = defaults().rate_control_quant_b;
    int keyFrameInterval = defaults().key_frame_interval;
    int keyFrameIdrInterval = defaults().key_frame_idr_interval;
    bool accessUnitDelimiters = defaults().access_unit_delimiters;
    bool fixedFramerate = defaults().fixed_framerate;
    int64_t hardwareEncoderDevice = -1;  ///< Accepted and ignored.

    void copy_to(kvx::H264EncoderParams& record) const;

private:
    static kvx::H264EncoderParams defaults() { return {}; }
};

/// Null for no list.
Ref<H264EncoderParams> applyH264EncoderParameters(const corvana::ParameterList* list);

}  // namespace kovix::codecs
