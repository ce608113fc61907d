// From a host's parameter list, which may be null, to the settings of one component. Names that a component does not
// know and values of the wrong type are ignored; nothing is checked.
#pragma once

#include "api/component_params.h"
#include "corvana/parameters.h"

namespace kovix::corvana {

/// Null unless the list has a decoder configuration.
Ref<codecs::AudioDecoderParams> make_audio_decoder_params(const ParameterList* list);

// Null for no list.
Ref<codecs::VideoDecoderParams> make_video_decoder_params(const ParameterList* list);
Ref<codecs::H264DecoderParams> make_h264_decoder_params(const ParameterList* list);
Ref<codecs::Mpeg2EncoderParams> make_mpeg2_video_encoder_params(const ParameterList* list);
Ref<codecs::H265EncoderParams> make_h265_encoder_params(const ParameterList* list);
Ref<codecs::Mp4MuxerParams> make_mp4_muxer_params(const ParameterList* list);

// Never null.
Ref<codecs::AacEncoderParams> make_aac_encoder_params(const ParameterList* list);
Ref<codecs::MpegAudioEncoderParams> make_mpeg_audio_encoder_params(const ParameterList* list);
Ref<codecs::VorbisEncoderParams> make_vorbis_encoder_params(const ParameterList* list);
Ref<codecs::VP8EncoderParams> make_vp8_encoder_params(const ParameterList* list);
Ref<codecs::FrameRateParams> make_frame_rate_filter_params(const ParameterList* list);
Ref<codecs::DeinterlaceParams> make_deinterlace_params(const ParameterList* list);
Ref<codecs::ResizeParams> make_resize_params(const ParameterList* list);
Ref<codecs::VideoOverlayParams> make_overlay_params(const ParameterList* list);

}  // namespace kovix::corvana
