#include "adapters/mjpeg/mjpeg_decoder.h"

#include "adapters/video/kvx_video_decoder.h"
#include "media/jpeg/mjpeg_decoder.h"

namespace kovix::codecs {
namespace {

class MjpegDecoder final : public KvxVideoDecoder {
public:
    MjpegDecoder() : KvxVideoDecoder("mjpeg-dec", nullptr) {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return std::make_unique<kvx::MJPEGVideoDecoder>(); }
    // ITU-T T.871: the colour differences of JFIF are those of ITU-R BT.601, which ISO/IEC 23091-2 numbers 5.
    std::optional<uint16_t> matrixOfCoding() const override { return 5; }
};

}  // namespace

Ref<Codec> create_mjpeg_decoder() {
    return make_ref<MjpegDecoder>();
}

}  // namespace kovix::codecs
