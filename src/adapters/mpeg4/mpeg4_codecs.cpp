/*
 * Puts the kvx MPEG-4 Visual decoder and encoder behind the public codec interface. The decoder
 * class also decides, picture by picture, whether the container's headers have to be supplied. The
 * encoder class turns the stream descriptions into a parameter record, from which the field
 * settings are derived.
 */
#include "adapters/mpeg4/mpeg4_codecs.h"

#include "adapters/bridge/kvx_maps.h"
#include "adapters/video/kvx_video_decoder.h"
#include "adapters/video/kvx_video_encoder.h"
#include "media/mpeg4/decoder/mpeg4_video_decoder.h"
#include "media/mpeg4/encoder/mpeg4_video_encoder.h"
#include "media/mpeg4/headers/video_object_layer.h"

namespace kovix::codecs {
namespace {

class Mpeg4Decoder final : public KvxVideoDecoder {
public:
    Mpeg4Decoder() : KvxVideoDecoder("mpeg4visual-dec", "mpeg4-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return kvx::mpeg4_video_decoder_new(); }

    /// A picture that brings a video object layer of its own needs none of the container's.
    std::vector<uint8_t> headersMissingFrom(std::span<const uint8_t> picture,
                                            std::span<const uint8_t> config) const override {
        if (kvx::mpeg4::brings_video_object_layer(picture)) return {};
        // Copied, because the span only borrows the bytes. An empty `config` gives the same result
        // as a picture that needs no headers.
        return {config.begin(), config.end()};
    }
};

class Mpeg4Encoder final : public KvxVideoEncoderImpl {
public:
    Mpeg4Encoder() : KvxVideoEncoderImpl("mpeg4visual-enc", "mpeg4-enc") {}

private:
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return kvx::mpeg4_video_encoder_new(); }
    const char* codingWithLeastBitRate() const override { return "MPEG-4 Part 2"; }
    /// vop_time_increment_resolution has 16 bits (ISO/IEC 14496-2 6.3.3).
    double highestFrameRate(const kvx::VideoEncoderParams&) const override { return 65535; }
    /// The visual object's video_range (ISO/IEC 14496-2 6.3.2).
    bool codesFullRange() const override { return true; }

    // Codec parameters are ignored. The record is made as the MPEG-4 type, which has the
    // `settings` written below, and is returned as its base.
    std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                 const VideoStreamInfo* output,
                                                                 const CodecParams*) override {
        auto record = std::make_unique<kvx::MPEG4EncoderParams>();
        record->info = fill_kvx_encoder_video_info(input, output, false);
        // The stream writes par_width and par_height in 8 bits each, hence the bound of 255.
        bound_kvx_aspect_ratio(record->info, UINT8_MAX);
        // Both flags come from the interlace type in the filled info, so they must follow that
        // step. Progressive gives false and false, top field first gives true and true, and any
        // other type gives interlaced without top field first.
        record->settings.interlaced = record->info.interlace_type != kvx::InterlaceType::kProgressive;
        record->settings.top_field_first = record->info.interlace_type == kvx::InterlaceType::kTopFieldFirst;
        return record;
    }
};

}  // namespace

Ref<Codec> create_mpeg4_encoder() {
    return make_ref<Mpeg4Encoder>();
}

Ref<Codec> create_mpeg4_decoder() {
    return make_ref<Mpeg4Decoder>();
}

}  // namespace kovix::codecs
