#include "adapters/audio/aac/aac_bitstream_filter.h"

#include <string>

#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/reference_imp.h"
#include "api/stream_info.h"
#include "media/audio/aac/headers/adts_header.h"

namespace kovix::codecs {
namespace {

using namespace kvx::aac;

std::optional<AudioSpecificConfig> config_of(const AudioStreamInfo& input, const CodecParams* params) {
    const auto* settings = dynamic_cast<const AudioDecoderParams*>(params);
    if (settings && !bytes_of(settings->decoderConfig.get()).empty())
        return aac_read_audio_specific_config(bytes_of(settings->decoderConfig.get()));
    if (input.sampleRate() <= 0) return std::nullopt;
    const int index = sampling_frequency_index_of(input.sampleRate());
    return AudioSpecificConfig{.audioObjectType = AudioObjectType::kLowComplexity,
                               .samplingFrequencyIndex = index,
                               .samplingFrequency = input.sampleRate(),
                               .channelConfiguration = configuration_of_channels(input.channels())};
}

/// A configuration that isn't read here still names its object type.
std::string why_not_described(const std::optional<AudioSpecificConfig>& config, const CodecParams* params) {
    if (config) return adts_cannot_describe(*config);
    const auto* settings = dynamic_cast<const AudioDecoderParams*>(params);
    const std::optional<AudioObjectType> type =
        settings ? asc_core_object_type(bytes_of(settings->decoderConfig.get())) : std::nullopt;
    const std::string why = type ? adts_cannot_describe(AudioSpecificConfig{.audioObjectType = *type}) : "";
    return why.empty() ? "its decoder configuration can't be read" : why;
}

/// A whole ADTS frame, as a job gives a host that pulls AAC. A raw access unit can't pass for one: its first element
/// would be the one that ends the block (ISO/IEC 14496-3 4.5.2.1).
bool is_adts_frame(std::span<const uint8_t> unit) {
    const std::optional<AdtsHeader> header = aac_read_adts_header(unit);
    return header && header->layer == 0 && header->frame_length == unit.size();
}

bool is_aac(const StreamInfo& info, int subtype) {
    return info.streamType() == StreamType::Aac && info.streamSubType() == subtype;
}

class AacBitstreamFilter final : public CodecBase {
public:
    AacBitstreamFilter() : CodecBase("aac-bitstream-filter", nullptr, CodecFlags::ProvidesOutputBuffer) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override {
        if (isOpen()) return fail(CodecError::InvalidOperation);
        error().reset();
        if (!as_audio(input) || !as_audio(output)) return fail(CodecError::NullPointer);
        if (!is_aac(*input, StreamSubType::AacMp4) || !is_aac(*output, StreamSubType::AacAdts))
            return fail(CodecError::InvalidParams);

        const std::optional<AudioSpecificConfig> config = config_of(*as_audio(input), params);
        header_ = config ? adts_header_for(*config) : std::nullopt;
        if (!header_) {
            return fail(CodecError::Unsupported,
                        "ADTS headers cannot describe this stream: " + why_not_described(config, params) + ".");
        }
        program_element_.clear();
        if (config->general_audio.program) {
            program_element_.write(static_cast<uint32_t>(ElementId::kProgramConfig), kElementIdBits);
            aac_write_program_config(*config->general_audio.program, program_element_);
        }

        input_info_ = clone_of(input);
        output_info_ = clone_of(input);
        output_info_->setStreamSubType(StreamSubType::AacAdts);
        input_buffer_size_ = 1;
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (!output) return fail(CodecError::NullPointer);
        output->clear();
        if (!has_data(input)) return true;

        // Framed once more, the frame's own header would be taken for the start of the sound.
        if (is_adts_frame(bytes_of(input))) {
            if (!assign_data(*output, bytes_of(input))) return fail(CodecError::OutOfMemory);
            copy_properties(*input, *output);
            input->buffer()->clear();
            return true;
        }
        // A unit that opens with a layout of its own, as the first of a stream framed from ADTS may, takes no
        // second: a decoder reads one program_config_element of a block.
        const std::span<const uint8_t> program =
            opens_with_program_config(bytes_of(input)) ? std::span<const uint8_t>{} : program_element_.bytes();
        header_->frame_length = header_->size() + program.size() + bytes_of(input).size();
        if (header_->frame_length > AdtsHeader::kMaxFrameBytes)
            return fail(CodecError::InvalidStream, "An access unit is too large for an ADTS frame.");
        frame_.clear();
        aac_write_adts_header(*header_, frame_);
        frame_.write_bytes(program);
        frame_.write_bytes(bytes_of(input));
        if (!assign_data(*output, frame_.bytes())) return fail(CodecError::OutOfMemory);

        copy_properties(*input, *output);
        input->buffer()->clear();
        return true;
    }

    bool close() override {
        header_.reset();
        forgetFormats();
        return report(CodecError::Success);
    }

    bool isOpen() const override { return header_.has_value(); }

private:
    std::optional<AdtsHeader> header_;
    /// A layout that the header can't name opens every frame, so that a decoder can start anywhere. It ends
    /// byte-aligned.
    kvx::BitWriter program_element_;
    kvx::BitWriter frame_;
};

}  // namespace

Ref<Codec> create_aac_bitstream_filter() {
    return make_ref<AacBitstreamFilter>();
}

}  // namespace kovix::codecs
