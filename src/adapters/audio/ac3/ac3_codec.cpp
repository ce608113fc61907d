#include "adapters/audio/ac3/ac3_codec.h"

#include "adapters/audio/framed_lengths.h"
#include "adapters/audio/kvx_audio_codec.h"
#include "api/audio_format.h"
#include "media/audio/ac3/ac3_decoder.h"
#include "media/audio/ac3/headers/sync_frame_header.h"

namespace kovix::codecs {
namespace {

class AC3Decoder final : public KvxAudioCodec<kvx::AC3Decoder, kvx::AC3DecoderParams> {
public:
    AC3Decoder() : KvxAudioCodec("ac3-dec", "ac3-dec") {}

private:
    std::string unsupportedCause() const override { return kvxCodec().Refusal(); }
    // crc1 covers the first five eighths of a syncframe (ATSC A/52 5.4.1.2): of a frame that the end of a file cuts
    // short, the blocks that it vouches for are heard, and the rest are concealed as those of a damaged frame.
    bool padsCutLastFrame() const override { return true; }

    int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams*,
                    kvx::AC3DecoderParams& record) override {
        if (input.streamType() != StreamType::Ac3 || output.streamType() != StreamType::Lpcm) return CodecError::Failed;
        record.output.stream_type = kvx::AudioStreamType::kLpcm;
        return CodecError::Success;
    }

    // The record's output mode, a two-channel mix, holds for every stream; so the planned layout is no guess.
    void describeFixedOutput(AudioStreamInfo& output) const override {
        output.setChannels(kStereoChannels);
        output.setChannelLayout(ChannelLayout::Stereo);
        output.setBytesPerFrame(0);
        output.setBytesPerFrame(pcm_frame_bytes(output));
    }

    /// Every syncframe tells its size and rate, and holds six blocks of 256 samples (ATSC A/52 5.3.1).
    std::unique_ptr<PacketLengths> packetLengthsOf(const AudioStreamInfo& coded) const override {
        return std::make_unique<FramedLengths>(coded, kvx::ac3::frame_at);
    }

    static constexpr int kStereoChannels = 2;
};

}  // namespace

Ref<Codec> create_ac3_decoder() {
    return make_ref<AC3Decoder>();
}

}  // namespace kovix::codecs
