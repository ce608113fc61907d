/*
 * Turns a pair of stream types into a new decoder or encoder by scanning one constant table, and
 * answers questions about coded samples that depend on their coding. `createCodecForConversion`
 * reads the table and pairs the codec with settings mapped from the host's parameter list. The
 * other functions branch on the coding or hand the bytes to the adapter that can parse them. Only
 * `ShownPictureStarts` keeps state between samples, so it belongs to a single stream.
 */
#include <initializer_list>

#include "adapters/audio/aac/aac_codecs.h"
#include "adapters/audio/ac3/ac3_codec.h"
#include "adapters/audio/mpeg/mp3_decoder.h"
#include "adapters/audio/mpeg/mp3_encoder.h"
#include "adapters/audio/speech/speech_codecs.h"
#include "adapters/bridge/pending_frame.h"
#include "adapters/h264/h264_decoder.h"
#include "adapters/h264enc/h264_encoder.h"
#include "adapters/h26x/h26x_codecs.h"
#include "adapters/mjpeg/mjpeg_decoder.h"
#include "adapters/mpeg2/mpeg2_codecs.h"
#include "adapters/mpeg4/mpeg4_codecs.h"
#include "adapters/pictures/image_decoder.h"
#include "adapters/pictures/picture_sequence.h"
#include "adapters/vc1/vc1_codecs.h"
#include "adapters/vorbis/vorbis_codecs.h"
#include "adapters/vp8/vp8_codecs.h"
#include "api/parameter_mapping.h"
#include "api/stream_info.h"
#include "containers/lead_in/sound_lead_in.h"
#include "engine/components/components.h"

namespace kovix::corvana {
namespace {

using namespace codecs;
using namespace StreamType;

// The two types together are the key, and their order gives the direction: {Aac, Lpcm} decodes
// where {Lpcm, Aac} encodes. A row that leaves out `make_params` gets null there, which marks a
// codec that takes no settings from the host's list.
struct CodecRow {
    int input_type;
    int output_type;
    Ref<Codec> (*create)();
    Ref<CodecParams> (*make_params)(const ParameterList*) = nullptr;
};

// Wraps `Map` in `mapped`, whose return type is fixed as Ref<CodecParams>, so that mapping
// functions fit the one pointer type of the `make_params` column whatever convertible reference
// they return.
template <auto Map>
[[maybe_unused]] constexpr auto kParams = mapped<CodecParams, Map>;

// clang-format off
constexpr std::initializer_list<CodecRow> kCodecs = {
    // Audio decoders
    {AlawPcm, Lpcm, create_alaw_pcm_decoder},
    {MulawPcm, Lpcm, create_mulaw_pcm_decoder},
    {G726Adpcm, Lpcm, create_g726_adpcm_decoder},
    {Vorbis, Lpcm, create_vorbis_decoder},
    {Ac3, Lpcm, create_ac3_decoder},
    {MpegAudio, Lpcm, create_mp3_decoder},
    {Aac, Lpcm, create_aac_decoder, kParams<make_audio_decoder_params>},

    // Audio encoders
    {Lpcm, AlawPcm, create_alaw_pcm_encoder},
    {Lpcm, MulawPcm, create_mulaw_pcm_encoder},
    {Lpcm, G726Adpcm, create_g726_adpcm_encoder},
    {Lpcm, Vorbis, create_vorbis_encoder, kParams<make_vorbis_encoder_params>},
    {Lpcm, MpegAudio, create_mp3_encoder, kParams<make_mpeg_audio_encoder_params>},
    {Lpcm, Aac, create_aac_encoder, kParams<make_aac_encoder_params>},

    // Video and picture decoders
    {Mpeg4Video, UncompressedVideo, create_mpeg4_decoder, kParams<make_video_decoder_params>},
    {H261, UncompressedVideo, create_h261_decoder, kParams<make_video_decoder_params>},
    {H263, UncompressedVideo, create_h263_decoder, kParams<make_video_decoder_params>},
    {Bmp, UncompressedVideo, create_image_decoder},
    {Png, UncompressedVideo, create_image_decoder},
    {Jpeg, UncompressedVideo, create_image_decoder},
    {Tiff, UncompressedVideo, create_image_decoder},
    {Gif, UncompressedVideo, create_image_decoder},
    {Vc1, UncompressedVideo, create_vc1_decoder, kParams<make_video_decoder_params>},
    {Vp8, UncompressedVideo, create_vp8_decoder, kParams<make_video_decoder_params>},
    {Mpeg1Video, UncompressedVideo, create_mpeg2_decoder, kParams<make_video_decoder_params>},
    {Mpeg2Video, UncompressedVideo, create_mpeg2_decoder, kParams<make_video_decoder_params>},
    {Mjpeg, UncompressedVideo, create_mjpeg_decoder, kParams<make_video_decoder_params>},
    {H264, UncompressedVideo, create_h264_decoder, kParams<make_h264_decoder_params>},

    // Video encoders
    {UncompressedVideo, Mpeg4Video, create_mpeg4_encoder},
    {UncompressedVideo, H261, create_h261_encoder},
    {UncompressedVideo, H263, create_h263_encoder},
    {UncompressedVideo, Mpeg1Video, create_mpeg2_encoder, kParams<make_mpeg2_video_encoder_params>},
    {UncompressedVideo, Mpeg2Video, create_mpeg2_encoder, kParams<make_mpeg2_video_encoder_params>},
    {UncompressedVideo, Vc1, create_vc1_encoder},
    {UncompressedVideo, Vp8, create_vp8_encoder, kParams<make_vp8_encoder_params>},
    {UncompressedVideo, H264, create_h264_encoder, kParams<applyH264EncoderParameters>},
};
// clang-format on

}  // namespace

// The first row that matches both types wins, so a second row for the same pair would never be
// reached. A pair without a row, such as H264 to Lpcm or Lpcm to Lpcm, gives a result whose two
// references are both null.
Configured<Codec, CodecParams> createCodecForConversion(int input_type, int output_type, const ParameterList* list) {
    for (const CodecRow& row : kCodecs) {
        if (row.input_type == input_type && row.output_type == output_type) {
            // The params can be null beside a codec that isn't, as for {Ac3, Lpcm}, so a null
            // there doesn't mean that the lookup failed. `list` goes to the mapping function as it
            // came, null included.
            return {row.create(), row.make_params ? row.make_params(list) : nullptr};
        }
    }
    return {};
}

void stateNoFixedRate(int coding, CodecParams& params) {
    // The cast isn't checked at run time: with H264, `params` has to be an H264EncoderParams. For
    // other codings it is left untouched.
    if (coding == H264) static_cast<H264EncoderParams&>(params).fixedFramerate = false;
}

bool beginsPictureUnit(int coding, std::span<const uint8_t> bytes) {
    // The bytes are looked at only for MPEG video, so any other coding answers true even for an
    // empty span.
    return !is_mpeg_video(coding) || begins_mpeg_video_picture(bytes);
}

// Whether `fields_` is set here decides every later answer: while it is null, `begins` is true for
// each sample.
ShownPictureStarts::ShownPictureStarts(int coding)
    : fields_(is_mpeg_video(coding) ? std::make_unique<MpegVideoFields>() : nullptr) {}

// Defined here because the header only declares MpegVideoFields, and the unique_ptr needs the
// complete type to delete it.
ShownPictureStarts::~ShownPictureStarts() = default;

// Pass each sample once, in decoding order, since a field is second only in relation to the one
// before it. For a picture coded as two fields the answers are true, then false.
bool ShownPictureStarts::begins(std::span<const uint8_t> sample) {
    return !fields_ || !fields_->is_second_field(sample);
}

bool lentPictureRuns(const MediaBuffer* buffer, std::vector<std::span<const uint8_t>>& runs) {
    // The cast gives null both for a null `buffer` and for a buffer of another kind, and `runs` is
    // then left as it was.
    const auto* frame = dynamic_cast<const PendingFrame*>(buffer);
    return frame && frame->runs(runs);
}

size_t firstPictureSize(std::span<const uint8_t> file) {
    return image::first_picture_size(file);
}

bool leadingPictureIsReference(const StreamInfo& stream, std::span<const uint8_t> config,
                               std::span<const uint8_t> sample) {
    return stream.streamType() == H264 &&
           is_h264_reference_picture(sample, stream.streamSubType() == StreamSubType::Avc1, config);
}

std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)> pictureMendFromAKey(
    const StreamInfo& stream, std::span<const uint8_t> config) {
    // The caller must test the returned function before calling it, as calling an empty
    // std::function throws.
    if (stream.streamType() != H264) return {};
    return create_h264_recovery_start_mend(stream.streamSubType() == StreamSubType::Avc1, config);
}

// A Vorbis packet decodes to the overlap of its first half with the packet before it (Vorbis I, 1.3.2).
bool decodesWithTheFrameBefore(const StreamInfo& stream) {
    return stream.streamType() == Vorbis;
}

// Asks the same class that `framesToDecodeBy` creates, so the time a copy starts early and the
// frames held back for it follow one rule.
double secondsToDecodeBefore(const StreamInfo& stream) {
    return MpegAudioFramesToDecodeBy::secondsBefore(stream);
}

}  // namespace kovix::corvana
