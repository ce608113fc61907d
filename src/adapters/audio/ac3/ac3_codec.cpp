#include "adapters/audio/ac3/ac3_codec.h"

#include "adapters/audio/kvx_audio_codec.h"
#include "media/audio/ac3/ac3_decoder.h"

namespace kovix::codecs {
namespace {

class AC3Decoder final : public KvxAudioCodec<kvx::AC3Decoder, kvx::AC3DecoderParams> {
public:
    AC3Decoder() : KvxAudioCodec("ac3-dec", "ac3-dec") {}

private:
    int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams*,
                    kvx::AC3DecoderParams& record) override {
        if (input.streamType() != StreamType::Ac3 || output.streamType() != StreamType::Lpcm) return CodecError::Failed;
        record.output.stream_type = kvx::AudioStreamType::kLpcm;
        return CodecError::Success;
    }
};

}  // namespace

Ref<Codec> create_ac3_decoder() {
    return make_ref<AC3Decoder>();
}

}  // namespace kovix::codecs
