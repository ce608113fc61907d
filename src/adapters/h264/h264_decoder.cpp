/*
 * Puts the H.264 decoder of kvx behind the codec interface and answers two questions about coded
 * samples without a decoder. The class fills in the hooks of KvxVideoDecoder: it creates the
 * decoder and its settings, finds missing parameter sets, chooses the framing and words the
 * refusals. The free functions rely on the caller to say whether NAL units stand behind lengths or
 * start codes.
 */
#include "adapters/h264/h264_decoder.h"

#include "adapters/h264_annex_b/annex_b_filter.h"
#include "adapters/video/kvx_video_decoder.h"
#include "api/component_params.h"
#include "media/h264/avc_configuration.h"
#include "media/h264/levels.h"
#include "media/h264/nal_unit.h"
#include "media/h264/parameter_set_units.h"
#include "media/h264/recovery_start.h"
#include "media/h264dec/h264_video_decoder.h"

namespace kovix::codecs {
namespace {

class H264Decoder final : public KvxVideoDecoder {
public:
    H264Decoder() : KvxVideoDecoder("h264-dec", "h264-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return kvx::h264_video_decoder_new(); }

    /// A picture may bring parameter sets of its own, as where a copy begins in a later part of a stream, and they
    /// replace those of the same id.
    std::vector<uint8_t> headersMissingFrom(std::span<const uint8_t> picture,
                                            std::span<const uint8_t> config) const override {
        return kvx::h264::sets_missing_from(picture, config);
    }

    /// NAL units behind their lengths go in the byte stream of Annex B, with start codes and the parameter sets.
    std::optional<InBandFraming> inBandFramingOf(const StreamInfo& input) const override {
        // Input of any other subtype keeps the framing it has.
        if (input.streamSubType() != StreamSubType::Avc1) return std::nullopt;
        return InBandFraming{create_h264_annex_b_filter(), StreamSubType::AvcAnnexB};
    }

    std::unique_ptr<kvx::VideoDecoderParams> createDecoderParams(const CodecParams* params) override {
        auto record = std::make_unique<kvx::H264VideoDecoderParams>();
        // The cast gives null both for no params and for those of another type, and the record
        // then keeps its own default.
        if (const auto* settings = dynamic_cast<const H264DecoderParams*>(params))
            record->max_dec_frame_buffering = settings->maxDecFrameBuffering;
        return record;
    }

    // The first cause found is the one told: a coding tool, then the frame size, then the profile.
    // An empty string means that the decoder reports none of them.
    std::string unsupportedReason(const kvx::VideoDecoder& decoder) const override {
        const auto* h264 = dynamic_cast<const kvx::H264VideoDecoder*>(&decoder);
        if (const std::string_view tool = h264 ? h264->UnsupportedTool() : ""; !tool.empty())
            return "Pictures coded with " + std::string(tool) + " are not decoded here.";
        if (const auto size = h264 ? h264->UnsupportedFrameSize() : std::nullopt) {
            // This must stay a level that find_level knows, because the answer is dereferenced at
            // once.
            const int level_idc = kvx::h264::kHighestLevel;
            const kvx::h264::LevelLimits& level = *kvx::h264::find_level(level_idc);
            // A macroblock is 16 by 16 pixels, so 1920x1088 counts 120 * 68 = 8160. A level_idc of
            // 41 would read as 4.1.
            return "Pictures of " + std::to_string(size->first) + "x" + std::to_string(size->second) + " (" +
                   std::to_string(size->first / 16 * (size->second / 16)) + " macroblocks) are larger than the " +
                   std::to_string(level.max_fs) + " that level " + std::to_string(level_idc / 10) + "." +
                   std::to_string(level_idc % 10) + ", the highest decoded here, holds.";
        }
        const int profile = h264 ? h264->UnsupportedProfile() : 0;
        if (profile == 0) return {};
        const std::string_view name = kvx::h264::profile_name(profile);
        return "Pictures of the " + std::string(name.empty() ? "unknown" : name) + " profile (profile_idc " +
               std::to_string(profile) + ") are not decoded here.";
    }
};

}  // namespace

Ref<Codec> create_h264_decoder() {
    return make_ref<H264Decoder>();
}

bool is_h264_reference_picture(std::span<const uint8_t> sample, bool length_prefixed, std::span<const uint8_t> config) {
    // A length size of 0 stands for start codes. If the record can't be parsed, the default of
    // AvcConfiguration is used and the question is still answered.
    int length_size = 0;
    if (length_prefixed) {
        const auto configuration = kvx::h264::parse_avc_configuration(config);
        length_size = configuration ? configuration->length_size : kvx::h264::AvcConfiguration{}.length_size;
    }
    return kvx::h264::is_reference_picture(sample, length_size);
}

PictureMend create_h264_recovery_start_mend(bool length_prefixed, std::span<const uint8_t> config) {
    // A std::function must be copyable, so the RecoveryStart is held by a shared_ptr. Copies of
    // the mend work on the same object, which lives as long as the last of them; each copied run
    // of pictures needs a mend of its own.
    auto start = std::make_shared<kvx::h264::RecoveryStart>(length_prefixed ? config : std::span<const uint8_t>{});
    return [start](std::span<const uint8_t> sample) { return start->mend(sample); };
}

}  // namespace kovix::codecs
