/*
 * Each make function builds a settings object of its own and copies the list's values into it name
 * by name, so nothing is kept between calls. Defaults that are chosen here are set before
 * apply_parameter runs, so that a value from the list replaces them. The functions fall into two
 * groups: some answer a null list with null, the others go on and return an object that holds
 * defaults. Ranges are the matter of find_parameter_fault, which works on the list itself and not
 * on these settings.
 */
#include "api/parameter_mapping.h"

#include "api/parameters.h"

namespace kovix::corvana {

using namespace codecs;

namespace {

// Fills what the plain and the H.264 decoder settings have in common. H264DecoderParams is passed
// here as a VideoDecoderParams, so a setting added here reaches both make functions.
void apply_video_decoder_params(const ParameterList* list, VideoDecoderParams& params) {
    // A list without a configuration leaves decoderConfig null, and the settings are still
    // returned, unlike in make_audio_decoder_params, because concealDefects counts without it.
    params.decoderConfig.reset(read_parameter_as_buffer(list, Param::DecoderConfig));
    apply_parameter(list, Param::DecoderVideoConcealDefects, params.concealDefects);
}

}  // namespace

Ref<AudioDecoderParams> make_audio_decoder_params(const ParameterList* list) {
    // This covers a null list too: the read gives null for no list, a missing name, a parameter of
    // another type and one that holds no buffer. The configuration is the only setting here, so
    // without it no object is made.
    MediaBuffer* config = read_parameter_as_buffer(list, Param::DecoderConfig);
    if (!config) return nullptr;
    auto params = make_ref<AudioDecoderParams>();
    params->decoderConfig.reset(config);
    return params;
}

Ref<VideoDecoderParams> make_video_decoder_params(const ParameterList* list) {
    // Null tells the caller that there was no list, which an object full of defaults could not.
    if (!list) return nullptr;
    auto params = make_ref<VideoDecoderParams>();
    apply_video_decoder_params(list, *params);
    return params;
}

Ref<H264DecoderParams> make_h264_decoder_params(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = make_ref<H264DecoderParams>();
    apply_video_decoder_params(list, *params);
    apply_parameter(list, Param::DecoderH264MaxDecFrameBuffering, params->maxDecFrameBuffering);
    return params;
}

Ref<Mpeg2EncoderParams> make_mpeg2_video_encoder_params(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = make_ref<Mpeg2EncoderParams>();
    apply_parameter(list, Param::EncoderMpeg2VideoGopSize, params->gopSize);
    apply_parameter(list, Param::EncoderMpeg2VideoIpDistance, params->ipDistance);
    apply_parameter(list, Param::EncoderMpeg2VideoVbvBufferSize, params->vbvBufferSize);
    return params;
}

Ref<H265EncoderParams> make_h265_encoder_params(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = make_ref<H265EncoderParams>();
    apply_parameter(list, Param::EncoderH265ProfileIdc, params->profileIdc);
    apply_parameter(list, Param::EncoderH265LevelIdc, params->levelIdc);
    apply_parameter(list, Param::EncoderH265Tier, params->tier);
    apply_parameter(list, Param::EncoderH265GopLength, params->gopLength);
    apply_parameter(list, Param::HardwareEncoderDevice, params->hardwareDevice);
    return params;
}

Ref<Mp4MuxerParams> make_mp4_muxer_params(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = make_ref<Mp4MuxerParams>();
    apply_parameter(list, Param::MuxerMp4FastStart, params->fastStart);
    apply_parameter(list, Param::MuxerMp4FastStartUseTempFile, params->useTempFile);
    apply_parameter(list, Param::MuxerMp4FastStartTempFileDirectory, params->tempFileDirectory);
    return params;
}

Ref<AacEncoderParams> make_aac_encoder_params(const ParameterList* list) {
    // No test for null from here on: with a null list the reads find nothing, and the caller gets
    // an object with its defaults.
    auto params = make_ref<AacEncoderParams>();
    apply_parameter(list, Param::EncoderAacStereoMode, params->stereoMode);
    return params;
}

Ref<MpegAudioEncoderParams> make_mpeg_audio_encoder_params(const ParameterList* list) {
    auto params = make_ref<MpegAudioEncoderParams>();
    apply_parameter(list, Param::EncoderMpegAudioForceV1, params->forceV1);
    apply_parameter(list, Param::EncoderMpegAudioStereoMode, params->stereoMode);
    return params;
}

Ref<VorbisEncoderParams> make_vorbis_encoder_params(const ParameterList* list) {
    auto params = make_ref<VorbisEncoderParams>();
    apply_parameter(list, Param::EncoderVorbisQuality, params->quality);
    return params;
}

Ref<VP8EncoderParams> make_vp8_encoder_params(const ParameterList* list) {
    auto params = make_ref<VP8EncoderParams>();
    apply_parameter(list, Param::EncoderVp8KeyFrameMaxDistance, params->keyFrameMaxDistance);
    apply_parameter(list, Param::EncoderVp8KeyFrameMinDistance, params->keyFrameMinDistance);
    return params;
}

Ref<FrameRateParams> make_frame_rate_filter_params(const ParameterList* list) {
    auto params = make_ref<FrameRateParams>();
    apply_parameter(list, Param::VideoFrameRateFilterRealTime, params->realTime);
    return params;
}

Ref<DeinterlaceParams> make_deinterlace_params(const ParameterList* list) {
    auto params = make_ref<DeinterlaceParams>();
    // Has to stand before the list is read; after it, this line would undo the host's choice. The
    // threshold gets no default here and keeps the type's own when the list has none.
    params->method = DeinterlacingMethod::Blend;
    apply_parameter(list, Param::DeinterlacingMethod, params->method);
    apply_parameter(list, Param::DeinterlacingThreshold, params->threshold);
    return params;
}

Ref<ResizeParams> make_resize_params(const ParameterList* list) {
    auto params = make_ref<ResizeParams>();
    // Cubic stays unless the list names another method. The crops, pads and colour keep the type's
    // initial values when they are not listed.
    params->interpolationMethod = InterpolationMethod::Cubic;
    apply_parameter(list, Param::ResizeInterpolationMethod, params->interpolationMethod);
    apply_parameter(list, Param::CropLeft, params->cropLeft);
    apply_parameter(list, Param::CropRight, params->cropRight);
    apply_parameter(list, Param::CropTop, params->cropTop);
    apply_parameter(list, Param::CropBottom, params->cropBottom);
    apply_parameter(list, Param::PadLeft, params->padLeft);
    apply_parameter(list, Param::PadRight, params->padRight);
    apply_parameter(list, Param::PadTop, params->padTop);
    apply_parameter(list, Param::PadBottom, params->padBottom);
    apply_parameter(list, Param::PadColor, params->padColor);
    return params;
}

Ref<VideoOverlayParams> make_overlay_params(const ParameterList* list) {
    auto params = make_ref<VideoOverlayParams>();
    // Both alphas become 1 only when there is a list; a null list leaves the type's own values. A
    // list that holds just a background alpha of 0.5 ends with 0.5 and 1.
    if (list) params->backgroundAlpha = params->foregroundAlpha = 1;
    apply_parameter(list, Param::OverlayMode, params->mode);
    apply_parameter(list, Param::OverlayLocationX, params->locationX);
    apply_parameter(list, Param::OverlayLocationY, params->locationY);
    apply_parameter(list, Param::OverlayBackgroundAlpha, params->backgroundAlpha);
    apply_parameter(list, Param::OverlayForegroundAlpha, params->foregroundAlpha);
    // The settings refer to the very buffer that the parameter holds, not to a clone.
    params->foregroundBuffer.reset(read_parameter_as_buffer(list, Param::OverlayForegroundBuffer));
    // Cloned, unlike the buffer, so that a later change to the host's description does not reach
    // the settings.
    params->foregroundBufferFormat = clone_of(read_parameter_as_video_info(list, Param::OverlayForegroundBufferFormat));
    return params;
}

}  // namespace kovix::corvana
