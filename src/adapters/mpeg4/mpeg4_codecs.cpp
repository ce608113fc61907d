#include "adapters/mpeg4/mpeg4_codecs.h"

#include "adapters/video/kvx_video_decoder.h"
#include "media/mpeg4/decoder/mpeg4_video_decoder.h"

namespace kovix::codecs {
namespace {

class Mpeg4Decoder final : public KvxVideoDecoder {
public:
    Mpeg4Decoder() : KvxVideoDecoder("mpeg4visual-dec", "mpeg4-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return kvx::mpeg4_video_decoder_new(); }
};

}  // namespace

Ref<Codec> create_mpeg4_decoder() {
    return make_ref<Mpeg4Decoder>();
}

}  // namespace kovix::codecs
