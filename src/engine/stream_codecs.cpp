/*
 * Looks up codecs by a pair of stream types, the coded one and its uncompressed counterpart. The
 * two lookups by stream description pass no settings and hand back a bare codec, which may be
 * null. The two creating functions also return the codec's settings and report a missing codec as
 * a failure, so what they return has a codec. Creating a decoder builds on the general creation
 * and then puts the container's configuration into the resulting settings.
 */
#include "engine/stream_codecs.h"

#include "api/component_params.h"
#include "api/conversion_registry.h"
#include "api/stream_info.h"
#include "engine/descriptions.h"
#include "engine/failure.h"

namespace kovix::corvana {

using namespace codecs;

namespace {

/// Keeps the other settings, if the decoder has any.
template <typename DecoderParams>
Ref<CodecParams> with_decoder_config(const Ref<CodecParams>& params, MediaBuffer* config) {
    // The cast gives null both for absent settings and for settings of another type, and a fresh
    // object then stands in. Otherwise `typed` is the same object as `params`, which is changed in
    // place.
    Ref<DecoderParams> typed(dynamic_cast<DecoderParams*>(params.get()));
    if (!typed) typed = make_ref<DecoderParams>();
    typed->decoderConfig = clone_of(config);
    return typed;
}

}  // namespace

int uncompressed_type_of(const StreamInfo& info) {
    if (as_audio(&info)) return StreamType::Lpcm;
    if (as_video(&info)) return StreamType::UncompressedVideo;
    return info.streamType();
}

Ref<Codec> decoder_for(const StreamInfo& coded) {
    // Without this, PCM sound would ask for a conversion from Lpcm to Lpcm.
    if (is_uncompressed(coded.streamType())) return nullptr;
    return createCodecForConversion(coded.streamType(), uncompressed_type_of(coded), nullptr).component;
}

Ref<Codec> encoder_for(const StreamInfo& coded) {
    return createCodecForConversion(uncompressed_type_of(coded), coded.streamType(), nullptr).component;
}

Configured<Codec, CodecParams> create_codec(int from_type, int to_type, int media_type, const ParameterList* params,
                                            const std::string& stream) {
    const Conversion* conversion = find_conversion(from_type, to_type);
    Configured<Codec, CodecParams> codec;
    // An unregistered conversion, one of another medium and a creation that yields nothing all
    // leave `component` null, so the single check below covers them.
    if (conversion && conversion->mediaType == media_type) codec = createCodecForConversion(from_type, to_type, params);
    if (!codec.component) fail_for_lack_of_codec(from_type, to_type, stream);
    return codec;
}

Configured<Codec, CodecParams> create_decoder_codec(const StreamInfo& coded, MediaBuffer* config,
                                                    const ParameterList* params, const std::string& stream) {
    auto configured =
        create_codec(coded.streamType(), uncompressed_form_of(coded)->streamType(), coded.mediaType(), params, stream);
    if (config) {
        // A reference, so that the assignment replaces the settings inside `configured`, which is
        // returned. Whatever isn't video gets the audio settings.
        Ref<CodecParams>& codec_params = configured.params;
        codec_params = as_video(&coded) ? with_decoder_config<VideoDecoderParams>(codec_params, config)
                                        : with_decoder_config<AudioDecoderParams>(codec_params, config);
    }
    return configured;
}

}  // namespace kovix::corvana
