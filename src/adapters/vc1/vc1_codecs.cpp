/*
 * Plugs the VC-1 decoder and encoder into the shared video adapters, which do the work of opening,
 * processing and closing and come back here for a new codec object, its parameters and its limits.
 */
#include "adapters/vc1/vc1_codecs.h"

#include <utility>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/video/kvx_video_decoder.h"
#include "adapters/video/kvx_video_encoder.h"
#include "media/vc1/decoder/vc1_video_decoder.h"
#include "media/vc1/encoder/vc1_video_encoder.h"

namespace kovix::codecs {
namespace {

class VC1Decoder final : public KvxVideoDecoder {
public:
    VC1Decoder() : KvxVideoDecoder("vc1-dec", "vc1-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return std::make_unique<kvx::VC1VideoDecoder>(); }
};

class VC1Encoder final : public KvxVideoEncoderImpl {
public:
    VC1Encoder() : KvxVideoEncoderImpl("vc1-enc", "vc1-enc") {}

    bool codesFields(const VideoStreamInfo&) const override { return false; }

private:
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return std::make_unique<kvx::VC1VideoEncoder>(); }
    // A name here, rather than null, lets `open` try out the least bit rate on a second encoder
    // when the rate asked for is low.
    const char* codingWithLeastBitRate() const override { return "VC-1"; }
    /// The advanced profile's sequence header states a rate beside the nominal ones in FRAMERATEEXP, 16 bits of
    /// thirty-seconds of a picture a second (SMPTE 421M), so 65536 / 32 at most.
    double highestFrameRate(const kvx::VideoEncoderParams&) const override { return 2048; }

    // That trial calls this again with a copy of `output` at a tiny bit rate, so the record has to
    // follow from the arguments alone.
    std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                 const VideoStreamInfo* output,
                                                                 const CodecParams*) override {
        auto record = std::make_unique<kvx::VideoEncoderParams>();
        record->info = fill_kvx_encoder_video_info(input, output, false);
        // Null for interlaced input, with the error already set, which `open` checks before it
        // makes an encoder.
        return progressiveOnly(std::move(record));
    }
};

}  // namespace

Ref<Codec> create_vc1_encoder() {
    return make_ref<VC1Encoder>();
}

Ref<Codec> create_vc1_decoder() {
    return make_ref<VC1Decoder>();
}

}  // namespace kovix::codecs
