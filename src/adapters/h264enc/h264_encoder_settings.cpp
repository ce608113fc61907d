/*
 * Carries the host's encoder choices in two steps: applyH264EncoderParameters() reads a parameter
 * list into an H264EncoderParams, and copy_to() later writes that into the record the encoder
 * works with. Values are not checked against one another here; the encoder adapter settles
 * profile, rate control and slices on the record afterwards.
 */
#include "adapters/h264enc/h264_encoder_settings.h"

#include <algorithm>
#include <climits>

#include "api/parameters.h"

namespace kovix::codecs {

using namespace corvana;

namespace {

/// A host gives the value of the slice header, which is half the offset.
int filter_offset(int setting) {
    // Clamping before doubling keeps the product within int: 3 gives 6, and INT_MAX gives
    // 2147483646 rather than overflowing.
    return 2 * std::clamp(setting, INT_MIN / 2, INT_MAX / 2);
}

}  // namespace

// Must run before the adapter's settling steps, which overwrite some of these fields. It leaves
// record.info alone, which the adapter fills from the stream descriptions. Fields narrower than
// int are cast, so a setting keeps its value only within the range of its field, such as int8_t
// for the quantisers.
void H264EncoderParams::copy_to(kvx::H264EncoderParams& record) const {
    // A 0 passes through here and is replaced once the B frames, entropy coding, 8x8 transform and
    // scan type are known.
    record.profile_idc = profile;
    record.entropy_coding_mode = static_cast<uint8_t>(entropyCodingMode);
    record.num_b_frames = numBFrames;
    record.treat_b_frames_as_reference = treatBFramesAsReference;
    record.num_ref_frames = numRefFrames;
    // A 0 means that the host left the number open; only then may the adapter lower the slices to
    // suit a small bit rate.
    record.num_slices = static_cast<int16_t>(numSlices);
    record.level_idc = static_cast<uint8_t>(level);
    record.deblocking_filter_idc = static_cast<uint8_t>(deblockingFilterIdc);
    record.deblocking_filter_alpha = filter_offset(deblockingFilterAlpha);
    record.deblocking_filter_beta = filter_offset(deblockingFilterBeta);
    record.transform_8x8_mode = transform8x8;
    record.direct_pred_mode = static_cast<uint8_t>(directPredMode);
    record.quality_speed = qualitySpeed;
    record.me_range_search_x = meRangeSearchX;
    record.me_range_search_y = meRangeSearchY;
    record.me_split_mode = meSplitMode;
    record.me_method = meMethod;
    record.pic_coding_type = picCodingType;
    record.rate_control_method = rateControlMethod;
    record.rate_control_quant_i = static_cast<int8_t>(rateControlQuantI);
    record.rate_control_quant_p = static_cast<int8_t>(rateControlQuantP);
    record.rate_control_quant_b = static_cast<int8_t>(rateControlQuantB);
    record.key_frame_interval = keyFrameInterval;
    record.key_frame_idr_interval = keyFrameIdrInterval;
    record.access_unit_delimiters = accessUnitDelimiters;
    record.fixed_framerate = fixedFramerate;
}

// With no list the encoder finds no settings, and its record keeps its own defaults.
Ref<H264EncoderParams> applyH264EncoderParameters(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = make_ref<H264EncoderParams>();
    // The encoder also reads this one straight from the settings, to refuse Baseline for input
    // that isn't progressive.
    apply_parameter(list, Param::EncoderH264ProfileIdc, params->profile);
    apply_parameter(list, Param::EncoderH264EntropyCodingMode, params->entropyCodingMode);
    apply_parameter(list, Param::EncoderH264NumBFrames, params->numBFrames);
    apply_parameter(list, Param::EncoderH264TreatBFramesAsReference, params->treatBFramesAsReference);
    apply_parameter(list, Param::EncoderH264NumRefFrames, params->numRefFrames);
    apply_parameter(list, Param::EncoderH264NumSlices, params->numSlices);
    apply_parameter(list, Param::EncoderH264LevelIdc, params->level);
    apply_parameter(list, Param::EncoderH264DeblockingFilterIdc, params->deblockingFilterIdc);
    // Both offsets are held here as the halved value; copy_to() doubles them.
    apply_parameter(list, Param::EncoderH264DeblockingFilterAlpha, params->deblockingFilterAlpha);
    apply_parameter(list, Param::EncoderH264DeblockingFilterBeta, params->deblockingFilterBeta);
    apply_parameter(list, Param::EncoderH264Transform8x8, params->transform8x8);
    apply_parameter(list, Param::EncoderH264DirectPredMode, params->directPredMode);
    apply_parameter(list, Param::EncoderH264QualitySpeed, params->qualitySpeed);
    apply_parameter(list, Param::EncoderH264MeRangeSearchX, params->meRangeSearchX);
    apply_parameter(list, Param::EncoderH264MeRangeSearchY, params->meRangeSearchY);
    apply_parameter(list, Param::EncoderH264MeSplitMode, params->meSplitMode);
    apply_parameter(list, Param::EncoderH264MeMethod, params->meMethod);
    // Field pairs chosen here also make the encoder require a height that is a multiple of 4.
    apply_parameter(list, Param::EncoderH264PicCodingType, params->picCodingType);
    apply_parameter(list, Param::EncoderH264RateControlMethod, params->rateControlMethod);
    // The value alone can't tell a host that asked for the default method from one that asked for
    // nothing. With the flag set, the output's bit rate mode doesn't replace the method, even
    // where a variable rate was asked for and the output says Cbr.
    params->rateControlMethodGiven = read_parameter_as_int(list, Param::EncoderH264RateControlMethod).has_value();
    apply_parameter(list, Param::EncoderH264RateControlQuantI, params->rateControlQuantI);
    apply_parameter(list, Param::EncoderH264RateControlQuantP, params->rateControlQuantP);
    apply_parameter(list, Param::EncoderH264RateControlQuantB, params->rateControlQuantB);
    apply_parameter(list, Param::EncoderH264KeyFrameInterval, params->keyFrameInterval);
    apply_parameter(list, Param::EncoderH264KeyFrameIdrInterval, params->keyFrameIdrInterval);
    apply_parameter(list, Param::EncoderH264AccessUnitDelimiters, params->accessUnitDelimiters);
    apply_parameter(list, Param::EncoderH264FixedFramerate, params->fixedFramerate);
    // This stays in the settings: copy_to() doesn't pass it to the record.
    apply_parameter(list, Param::HardwareEncoderDevice, params->hardwareEncoderDevice);
    return params;
}

}  // namespace kovix::codecs
