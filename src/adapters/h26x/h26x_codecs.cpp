/*
 * Puts the kvx H.261 and H.263 decoders and encoders behind the public codec interface. Each
 * factory function at the end makes one codec, whose class hands its names to a shared base and
 * overrides the hooks in which its standard differs. The two encoders share one more layer, which
 * fills in their parameter record and holds them to progressive pictures.
 */
#include "adapters/h26x/h26x_codecs.h"

#include <utility>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/video/kvx_video_decoder.h"
#include "adapters/video/kvx_video_encoder.h"
#include "media/h26x/h261/decoding/h261_video_decoder.h"
#include "media/h26x/h261/encoding/h261_video_encoder.h"
#include "media/h26x/h263/decoding/h263_video_decoder.h"
#include "media/h26x/h263/encoding/h263_video_encoder.h"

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

    std::string unsupportedReason(const kvx::VideoDecoder& decoder) const override {
        // An empty name gives an empty reason. Otherwise the name is copied into a string first,
        // since a string_view can't be joined to a literal with +.
        const std::string_view tool = kvx::h263_unsupported_tool(decoder);
        return tool.empty() ? std::string() : "Pictures coded with " + std::string(tool) + " are not decoded here.";
    }
};

// What the two encoders have in common; a derived class adds the kvx encoder to create and the
// name of its coding.
class ProgressiveEncoder : public KvxVideoEncoderImpl {
public:
    /// A picture lasts a whole number of ticks of the picture clock: 30000/1001 Hz in H.261 (ITU-T H.261 4.2.1), 1.8
    /// MHz over 1000 or 1001 and over up to 127 in H.263 (ITU-T H.263 5.1.2 and 5.1.8). The nearest rate that the clock
    /// counts is the one that the pictures come at.
    ChosenAtOpen chosenAtOpen() const override { return ChosenAtOpen::kFrameRate; }
    bool codesFields(const VideoStreamInfo&) const override { return false; }

protected:
    explicit ProgressiveEncoder(const char* name) : KvxVideoEncoderImpl(name, name) {}

private:
    // Codec parameters are ignored: the record depends on the two stream descriptions alone.
    std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                 const VideoStreamInfo* output,
                                                                 const CodecParams*) override {
        auto record = std::make_unique<kvx::VideoEncoderParams>();
        record->info = fill_kvx_encoder_video_info(input, output, false);
        // Needs the filled info, so it follows that step. 255 is the most that 8 bits hold, the
        // size of each term of H.263's extended pixel aspect ratio.
        bound_kvx_aspect_ratio(record->info, UINT8_MAX);
        // The record is given away here, so any further setting has to be made before this line.
        return progressiveOnly(std::move(record));
    }
};

class H261Encoder final : public ProgressiveEncoder {
public:
    H261Encoder() : ProgressiveEncoder("h261-enc") {}

private:
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return kvx::create_h261_video_encoder(); }
    const char* codingWithLeastBitRate() const override { return "H.261"; }
};

class H263Encoder final : public ProgressiveEncoder {
public:
    H263Encoder() : ProgressiveEncoder("h263-enc") {}

private:
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return kvx::create_h263_video_encoder(); }
    const char* codingWithLeastBitRate() const override { return "H.263"; }
};

}  // namespace

// Each call makes a new codec. Callers hold it as a `Codec`, because its class can't be named
// outside this file.
Ref<Codec> create_h261_encoder() {
    return make_ref<H261Encoder>();
}

Ref<Codec> create_h263_encoder() {
    return make_ref<H263Encoder>();
}

Ref<Codec> create_h261_decoder() {
    return make_ref<H261Decoder>();
}

Ref<Codec> create_h263_decoder() {
    return make_ref<H263Decoder>();
}

}  // namespace kovix::codecs
