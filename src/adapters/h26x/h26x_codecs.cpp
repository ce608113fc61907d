#include "adapters/h26x/h26x_codecs.h"

#include "adapters/video/kvx_video_decoder.h"
#include "media/h26x/h261/h261_video_decoder.h"
#include "media/h26x/h263/h263_video_decoder.h"

namespace kovix::codecs {
namespace {

class H261Decoder final : public KvxVideoDecoder {
public:
    H261Decoder() : KvxVideoDecoder("h261-dec", "h261-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return kvx::create_h261_video_decoder(); }
};

class H263Decoder final : public KvxVideoDecoder {
public:
    H263Decoder() : KvxVideoDecoder("h263-dec", "h263-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return kvx::create_h263_video_decoder(); }
};

}  // namespace

Ref<Codec> create_h261_decoder() {
    return make_ref<H261Decoder>();
}

Ref<Codec> create_h263_decoder() {
    return make_ref<H263Decoder>();
}

}  // namespace kovix::codecs
