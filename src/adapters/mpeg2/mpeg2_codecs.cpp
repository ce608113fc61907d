#include "adapters/mpeg2/mpeg2_codecs.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>

#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/least_bit_rate.h"
#include "adapters/video/kvx_video_decoder.h"
#include "adapters/video/kvx_video_encoder.h"
#include "api/component_params.h"
#include "media/mpeg2/decoder/mpeg2_video_decoder.h"
#include "media/mpeg2/encoder/mpeg2_video_encoder.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/start_codes.h"
#include "media/mpeg2/headers/unit_reader.h"

namespace kovix::codecs {
namespace {

class Mpeg2Decoder final : public KvxVideoDecoder {
public:
    Mpeg2Decoder() : KvxVideoDecoder("mpeg2video-dec", "mpeg2-dec") {}

private:
    std::unique_ptr<kvx::VideoDecoder> createDecoder() override { return std::make_unique<kvx::MPEG2VideoDecoder>(); }
};

/// MPEG-1 has a constant rate unless told otherwise, MPEG-2 only when told so.
void choose_rate_control(const VideoStreamInfo* output, kvx::MPEG2EncoderParams& record) {
    constexpr int kDefaultMpeg1BitRate = 1'150'000;
    constexpr int kDefaultMpeg2BitRate = 5'000'000;
    const bool mpeg1 = output && output->streamType() == StreamType::Mpeg1Video;
    const bool constant =
        output && (mpeg1 ? output->bitrateMode() != BitrateMode::Vbr : output->bitrateMode() == BitrateMode::Cbr);
    int& bit_rate = record.info.bit_rate;
    if (constant && bit_rate == 0) bit_rate = mpeg1 ? kDefaultMpeg1BitRate : kDefaultMpeg2BitRate;
    record.rateControlMode = constant       ? kvx::MPEG2EncoderParams::kConstantBitRate
                             : bit_rate > 0 ? kvx::MPEG2EncoderParams::kVariableBitRate
                                            : kvx::MPEG2EncoderParams::kConstantQuantisers;
}

void apply_settings(const Mpeg2EncoderParams& settings, kvx::MPEG2EncoderParams& record) {
    const int gop_size = std::clamp(settings.gopSize, 1, kvx::MPEG2EncoderParams::kLargestGopSize);
    record.IPDistance = std::clamp(settings.ipDistance, 1, gop_size);
    record.gopSize = gop_size - gop_size % record.IPDistance;
    if (settings.vbvBufferSize > 0) record.vbvBufferSize = settings.vbvBufferSize;
}

class Mpeg2Encoder final : public KvxVideoEncoderImpl {
    /// 8192x8192. The buffers grow with the area, and the largest pictures that the headers describe, 16383x16383,
    /// would take 2.6 GB.
    static constexpr int64_t kMostPixels = int64_t{8192} * 8192;

public:
    Mpeg2Encoder() : KvxVideoEncoderImpl("mpeg2video-enc", "mpeg2-enc") {}

    /// The stream states one of a few frame rates (ISO/IEC 13818-2 6.3.3, Table 6-4), and the pictures come at it.
    ChosenAtOpen chosenAtOpen() const override { return ChosenAtOpen::kFrameRate; }
    /// MPEG-1 video has progressive pictures only (ISO/IEC 11172-2 2.4.3.6); MPEG-2 codes fields too.
    bool codesFields(const VideoStreamInfo& coded) const override {
        return coded.streamType() != StreamType::Mpeg1Video;
    }

private:
    std::unique_ptr<kvx::VideoEncoder> createEncoder() override { return std::make_unique<kvx::MPEG2VideoEncoder>(); }
    bool reportsDisplayRatio() const override { return true; }
    /// The eight rates of frame_rate_code; MPEG-2 multiplies them by up to 4 with frame_rate_extension_n (ISO/IEC
    /// 13818-2 6.3.3).
    double highestFrameRate(const kvx::VideoEncoderParams& record) const override {
        return record.info.stream_type == kvx::VideoStreamType::kMpeg1 ? 60 : 240;
    }

    std::unique_ptr<kvx::VideoEncoderParams> createEncoderParams(const VideoStreamInfo& input,
                                                                 const VideoStreamInfo* output,
                                                                 const CodecParams* params) override {
        auto record = std::make_unique<kvx::MPEG2EncoderParams>();
        record->info = fill_kvx_encoder_video_info(input, output, true);
        if (int64_t{record->info.width} * record->info.height > kMostPixels) {
            fail(CodecError::InvalidParams, std::to_string(record->info.width) + "x" +
                                                std::to_string(record->info.height) + " is beyond the " +
                                                std::to_string(kMostPixels) + " pixels that " + name() + " takes.");
            return nullptr;
        }
        record->thread_count = 0;
        choose_rate_control(output, *record);
        if (const auto* settings = dynamic_cast<const Mpeg2EncoderParams*>(params)) apply_settings(*settings, *record);
        // Below its least rate the encoder would code at a higher one and answer true. It raises a rate below a 500th
        // of the raw frames' to that, and every rate to the header's units, before the least is weighed.
        const int least = kvx::MPEG2VideoEncoder::LeastBitRate(*record);
        if (record->rateControlMode != kvx::MPEG2EncoderParams::kConstantQuantisers &&
            kvx::MPEG2VideoEncoder::CodedBitRate(*record) < least) {
            std::ostringstream stream;
            stream << std::setprecision(10) << record->info.width << 'x' << record->info.height << " at "
                   << record->info.frame_rate << " frames a second";
            fail(CodecError::InvalidParams,
                 below_least_bit_rate(
                     record->info.stream_type == kvx::VideoStreamType::kMpeg1 ? "MPEG-1 video" : "MPEG-2 video",
                     record->info.bit_rate, stream.str(), "its pictures, of twice what their headers take at least,",
                     least));
            error().setComponentUtf8(name());
            return nullptr;
        }
        return record;
    }
};

}  // namespace

Ref<Codec> create_mpeg2_decoder() {
    return make_ref<Mpeg2Decoder>();
}

Ref<Codec> create_mpeg2_encoder() {
    return make_ref<Mpeg2Encoder>();
}

bool begins_mpeg_video_picture(std::span<const uint8_t> bytes) {
    return kvx::mpeg2::begins_picture_unit(bytes);
}

struct MpegVideoFields::FirstField {
    kvx::mpeg2::PictureHeader header;
    kvx::mpeg2::PictureCodingExtension coding;
};

MpegVideoFields::MpegVideoFields() = default;
MpegVideoFields::~MpegVideoFields() = default;

bool MpegVideoFields::is_second_field(std::span<const uint8_t> sample) {
    using namespace kvx::mpeg2;
    const std::unique_ptr<FirstField> first = std::move(open_);
    // A group or sequence header in front of the picture begins another frame.
    bool after_header = false;
    UnitReader units(sample);
    for (; !units.at_end() && !units.is(start_code::kPicture); units.next())
        after_header = after_header || units.is(start_code::kGroup) || units.is(start_code::kSequenceHeader);
    if (units.at_end()) return false;
    kvx::BitReader bits = units.bits();
    const std::optional<PictureHeader> header = parse_picture_header(bits);
    if (!header) return false;
    units.next();
    const PictureCodingExtension coding =
        find_picture_coding_extension(units.rest()).value_or(PictureCodingExtension{});
    if (first && !after_header && kvx::mpeg2::is_second_field(first->header, first->coding, *header, coding))
        return true;
    if (coding.picture_structure != PictureStructure::kFrame)
        open_ = std::make_unique<FirstField>(FirstField{*header, coding});
    return false;
}

}  // namespace kovix::codecs
