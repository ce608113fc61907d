#include "adapters/audio/mpeg/mp3_decoder.h"

#include "adapters/audio/framed_lengths.h"
#include "adapters/audio/kvx_audio_codec.h"
#include "media/audio/mpeg/decoder/mp3_decoder.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/audio/mpeg/headers/info_header.h"

namespace kovix::codecs {
namespace {

class Mp3Decoder final : public KvxAudioCodec<kvx::MP3Decoder, kvx::AudioCodecParams> {
public:
    Mp3Decoder() : KvxAudioCodec("mpeg-audio-dec", "mpa-dec") {}

private:
    // Much of a Layer III frame's main data may stand in the frames before it (ISO/IEC 11172-3 2.4.2.7
    // main_data_begin), and the sound of a frame that the end of a file cuts short is there to be heard.
    bool padsCutLastFrame() const override { return true; }
    void noteInputEnd() override { kvxCodec().EndInput(); }

    std::optional<std::pair<double, double>> leadToldByStream() const override {
        const std::optional<kvx::MP3Decoder::ToldLead> told = kvxCodec().told_lead();
        if (!told || told->sample_rate <= 0) return std::nullopt;
        const double rate = told->sample_rate;
        return std::pair{told->samples.lead_in / rate, told->samples.lead_out / rate};
    }

    /// Every frame's header tells its size, samples and rate (ISO/IEC 11172-3 2.4.2.3). The stream's first frame may
    /// hold a header of no sound, which the decoder passes over there; further on, as where streams were joined, it
    /// decodes one as a frame of silence, as a file's reader gives it.
    std::unique_ptr<PacketLengths> packetLengthsOf(const AudioStreamInfo& coded) const override {
        return std::make_unique<FramedLengths>(coded, kvx::mpa::frame_at, kvx::mpa::sound_frame_at);
    }

    int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams*,
                    kvx::AudioCodecParams& record) override {
        if (input.streamType() != StreamType::MpegAudio || output.streamType() != StreamType::Lpcm)
            return CodecError::Failed;
        record.input.stream_type = kvx::AudioStreamType::kMpeg1Layer3;
        record.output.stream_type = kvx::AudioStreamType::kLpcm;
        return CodecError::Success;
    }
};

}  // namespace

Ref<Codec> create_mp3_decoder() {
    return make_ref<Mp3Decoder>();
}

}  // namespace kovix::codecs
