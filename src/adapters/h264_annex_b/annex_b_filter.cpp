#include "adapters/h264_annex_b/annex_b_filter.h"

#include <algorithm>
#include <utility>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "media/h264/length_prefixed_units.h"
#include "primitives/bitstream/start_code.h"

namespace kovix::codecs {
namespace {

using kvx::ByteSpan;
using kvx::kFourByteStartCode;

kvx::ByteSpan record_of(const CodecParams* params) {
    const auto* decoder_params = dynamic_cast<const VideoDecoderParams*>(params);
    return bytes_of(decoder_params ? decoder_params->decoderConfig.get() : nullptr);
}

class H264BitstreamFilterAVC1ToAnnexB final : public CodecBase {
public:
    H264BitstreamFilterAVC1ToAnnexB()
        : CodecBase("h264-bitstream-filter-avc1-to-annexb", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        close();
        if (!as_video(input) || input->streamType() != StreamType::H264 ||
            input->streamSubType() != StreamSubType::Avc1)
            return fail(CodecError::InvalidParams);
        // The record tells how long the lengths are, and holds the parameter sets (ISO/IEC 14496-15 5.3.3.1).
        const kvx::ByteSpan record = record_of(params);
        auto units = kvx::h264::LengthPrefixedUnits::from_record(record);
        if (!units) {
            return fail(record.empty() ? CodecError::InvalidParams : CodecError::InvalidStream,
                        kvx::h264::LengthPrefixedUnits::refusal_of(record));
        }

        input_info_ = clone_of(input);
        output_info_ = clone_of(as_video(output) ? output : input);
        output_info_->setStreamType(StreamType::H264);
        output_info_->setStreamSubType(StreamSubType::AvcAnnexB);
        input_buffer_size_ = 1;
        units_ = std::move(units);
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::InvalidParams);
        output->clear();
        if (!input || !input->buffer()) return true;
        // A damaged sample may hold no unit; there is then no picture to pass on.
        if (!units_->split(bytes_of(input))) {
            input->buffer()->clear();
            return true;
        }
        if (turnsInPlace(*input, *output)) return true;

        size_t size = 0;
        for (const ByteSpan unit : units_->units()) size += kFourByteStartCode.size() + unit.size();
        MediaBuffer* buffer = allocate_data(*output, size);
        if (!buffer) return fail(CodecError::OutOfMemory);
        uint8_t* next = buffer->data();
        // std::copy moves a unit's bytes with memmove, where std::ranges::copy of libstdc++ 12 loops over them.
        for (const ByteSpan unit : units_->units())
            next = std::copy(unit.begin(), unit.end(), std::ranges::copy(kFourByteStartCode, next).out);
        copy_properties(*input, *output);
        input->buffer()->clear();
        return true;
    }

    bool close() override {
        units_.reset();
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return units_.has_value(); }

private:
    /// Where each unit stands behind a length as long as a start code, and the input's buffer may be rewritten, the
    /// start codes replace the lengths there, and the buffer becomes the output's.
    bool turnsInPlace(MediaSample& input, MediaSample& output) {
        MediaBuffer* buffer = lendable_buffer(input);
        if (!buffer || !units_->lie_behind_lengths_of_4(bytes_of(buffer))) return false;
        for (const ByteSpan unit : units_->units()) {
            uint8_t* const length = buffer->data() + (unit.data() - kFourByteStartCode.size() - buffer->data());
            std::ranges::copy(kFourByteStartCode, length);
        }
        const Ref<MediaBuffer> turned(buffer);
        input.setBuffer(output.buffer());
        output.setBuffer(turned.get());
        copy_properties(input, output);
        if (input.buffer()) input.buffer()->clear();
        return true;
    }

    std::optional<kvx::h264::LengthPrefixedUnits> units_;
};

}  // namespace

Ref<Codec> create_h264_annex_b_filter() {
    return make_ref<H264BitstreamFilterAVC1ToAnnexB>();
}

}  // namespace kovix::codecs
