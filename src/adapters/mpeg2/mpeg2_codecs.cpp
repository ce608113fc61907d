#include "adapters/mpeg2/mpeg2_codecs.h"

#include "adapters/video/kvx_video_decoder.h"
#include "media/mpeg2/decoder/mpeg2_video_decoder.h"

namespace kovix::codecs {
namespace {

class Mpeg2Decoder final : public KvxVideoDecoder {
public:
    Mpeg2Decoder() : KvxVideoDecoder("mpeg2video-dec", "mpeg2-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return std::make_unique<kvx::MPEG2VideoDecoder>(); }
};

}  // namespace

Ref<Codec> create_mpeg2_decoder() {
    return make_ref<Mpeg2Decoder>();
}

}  // namespace kovix::codecs
