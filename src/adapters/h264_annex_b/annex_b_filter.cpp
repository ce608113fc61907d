#include "adapters/h264_annex_b/annex_b_filter.h"

#include <algorithm>
#include <utility>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/h264/avc_configuration.h"
#include "media/h264/parameter_set_units.h"
#include "primitives/bitstream/byte_cursor.h"

namespace kovix::codecs {
namespace {

using kvx::ByteSpan;
using kvx::h264::NalUnitType;

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

std::optional<kvx::h264::AvcConfiguration> configuration_of(const CodecParams* params) {
    const auto* decoder_params = dynamic_cast<const VideoDecoderParams*>(params);
    const ByteSpan record = bytes_of(decoder_params ? decoder_params->decoderConfig.get() : nullptr);
    if (record.empty() || record[0] != 1) return std::nullopt;
    auto configuration = kvx::h264::parse_avc_configuration(record);
    return configuration && configuration->length_size != 3 ? configuration : std::nullopt;
}

class H264BitstreamFilterAVC1ToAnnexB final : public CodecBase {
public:
    H264BitstreamFilterAVC1ToAnnexB()
        : CodecBase("h264-bitstream-filter-avc1-to-annexb", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        close();
        const auto configuration = configuration_of(params);
        if (!configuration || !as_video(input) || input->streamType() != StreamType::H264 ||
            input->streamSubType() != StreamSubType::Avc1)
            return fail(CodecError::InvalidParams);

        input_info_ = adopt(input->clone());
        output_info_ = adopt((as_video(output) ? output : input)->clone());
        if (!input_info_ || !output_info_) return fail(CodecError::OutOfMemory);
        output_info_->setStreamType(StreamType::H264);
        output_info_->setStreamSubType(StreamSubType::AvcAnnexB);
        input_buffer_size_ = 1;
        for (const ByteSpan unit : configuration->sequence_parameter_sets) parameter_sets_.store(unit);
        for (const ByteSpan unit : configuration->picture_parameter_sets) parameter_sets_.store(unit);
        length_size_ = configuration->length_size;
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::InvalidParams);
        output->clear();
        if (!input || !input->buffer()) return true;
        if (!split(bytes_of(input))) return fail(CodecError::InvalidStream);
        insert_parameter_sets();

        size_t size = 0;
        for (const ByteSpan unit : units_) size += sizeof kStartCode + unit.size();
        MediaBuffer* buffer = allocate_data(*output, size);
        if (!buffer) return fail(CodecError::OutOfMemory);
        uint8_t* next = buffer->data();
        for (const ByteSpan unit : units_) next = std::ranges::copy(unit, std::ranges::copy(kStartCode, next).out).out;
        copy_properties(*input, *output);
        input->buffer()->clear();
        return true;
    }

    bool close() override {
        length_size_ = 0;
        parameter_sets_ = {};
        previous_slice_.reset();
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return length_size_ != 0; }

private:
    /// Fills `units_`. Parameter sets in the stream replace those of the record.
    bool split(ByteSpan access_unit) {
        units_.clear();
        kvx::ByteCursor cursor(access_unit);
        while (!cursor.empty()) {
            const ByteSpan unit = cursor.take(cursor.be(length_size_));
            if (unit.empty()) continue;
            parameter_sets_.store(unit);
            units_.push_back(unit);
        }
        return !access_unit.empty() && !cursor.overrun();
    }

    void insert_parameter_sets() {
        const auto slice = std::ranges::find_if(units_, [](ByteSpan unit) {
            const NalUnitType type = kvx::h264::nal_unit_type(unit[0]);
            return type >= NalUnitType::kSlice && type <= NalUnitType::kIdrSlice;
        });
        if (slice == units_.end()) return;
        const NalUnitType type = kvx::h264::nal_unit_type(slice->front());
        const std::optional<NalUnitType> previous = std::exchange(previous_slice_, type);
        if (previous && (type != NalUnitType::kIdrSlice || previous == type)) return;

        std::vector<ByteSpan> sets = parameter_sets_.of_type(NalUnitType::kSps);
        std::ranges::copy(parameter_sets_.of_type(NalUnitType::kPps), std::back_inserter(sets));
        units_.insert(slice, sets.begin(), sets.end());
    }

    size_t length_size_ = 0;
    kvx::h264::ParameterSetUnits parameter_sets_;
    std::optional<NalUnitType> previous_slice_;
    std::vector<ByteSpan> units_;  ///< Of the access unit in hand.
};

}  // namespace

Ref<Codec> create_h264_annex_b_filter() {
    return make_ref<H264BitstreamFilterAVC1ToAnnexB>();
}

}  // namespace kovix::codecs
