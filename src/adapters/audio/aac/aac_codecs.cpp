#include "adapters/audio/aac/aac_codecs.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/audio/aac/aac_bitstream_filter.h"
#include "adapters/audio/framed_lengths.h"
#include "adapters/audio/kvx_audio_codec.h"
#include "adapters/bridge/kvx_maps.h"
#include "adapters/bridge/least_bit_rate.h"
#include "api/audio_format.h"
#include "api/component_params.h"
#include "api/media_sample.h"
#include "api/uncompressed_form.h"
#include "media/audio/aac/decoder/aac_decoder.h"
#include "media/audio/aac/encoder/aac_encoder.h"
#include "media/audio/aac/headers/adts_header.h"
#include "media/audio/aac/headers/audio_specific_config.h"
#include "media/audio/aac/headers/channel_layout.h"
#include "media/audio/aac/headers/sampling_frequency.h"

namespace kovix::codecs {
namespace {

using HeaderType = kvx::AACEncoderParams::HeaderType;

constexpr int kDefaultBitrate = 128000;

class AacDecoder final : public KvxAudioCodec<kvx::AACDecoder, kvx::AACDecoderParams> {
public:
    AacDecoder() : KvxAudioCodec("aac-dec", "aac-dec") {}

private:
    // ADTS frames state their lengths (ISO/IEC 13818-7 6.2), and an incomplete one waits for its rest.
    bool decodesPartUnits() const override {
        return input_info_ && input_info_->streamSubType() == StreamSubType::AacAdts;
    }

    std::string unsupportedCause() const override { return kvxCodec().Refusal(); }

    void startStreamAt(double seconds) override { kvxCodec().StartStreamAt(seconds); }

    /// An ADTS header tells its frame's size, blocks and rate. A bare access unit holds 1024 samples, but at the
    /// core's rate, which is half the stream's where SBR is signalled only within the sound (ISO/IEC 14496-3, implicit
    /// signalling), so nothing but a configuration could tell how long it lasts.
    std::unique_ptr<PacketLengths> packetLengthsOf(const AudioStreamInfo& coded) const override {
        if (coded.streamSubType() != StreamSubType::AacAdts) return nullptr;
        return std::make_unique<FramedLengths>(coded, kvx::aac::adts_frame_at);
    }

    /// Bare access units in ADTS frames, whose headers can't describe every configuration: not lossless audio, nor
    /// the low-delay coding.
    std::optional<InBandFraming> inBandFramingOf(const StreamInfo& input) const override {
        if (input.streamSubType() != StreamSubType::AacMp4) return std::nullopt;
        return InBandFraming{create_aac_bitstream_filter(), StreamSubType::AacAdts, true};
    }

    int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams* params,
                    kvx::AACDecoderParams& record) override {
        if (input.streamType() != StreamType::Aac || output.streamType() != StreamType::Lpcm) return CodecError::Failed;
        if (input.streamSubType() == StreamSubType::AacMp4) record.input = fill_kvx_audio_info_from_stream_info(input);
        record.output.stream_type = kvx::AudioStreamType::kLpcm;

        if (const auto* settings = dynamic_cast<const AudioDecoderParams*>(params)) {
            if (bytes_of(settings->decoderConfig.get()).empty()) return CodecError::Failed;
            if (const int refused = refuse_configuration(bytes_of(settings->decoderConfig.get()))) return refused;
            setInitialData(*settings->decoderConfig, record);
        } else if (input.streamSubType() == StreamSubType::AacMp4) {
            // Bare access units have no header to tell their coding, as the LATM of a transport stream, whose own
            // framing isn't read here, comes out.
            return refuse(CodecError::InvalidParams, "The AAC access units come without their decoder configuration.");
        }
        return CodecError::Success;
    }

    /// Says what in a configuration the decoder can't take. `Success` where it can.
    int refuse_configuration(std::span<const uint8_t> bytes) const {
        using kvx::aac::AudioObjectType;
        if (const auto config = kvx::aac::aac_read_audio_specific_config(bytes)) {
            if (config->lossless || !config->general_audio.frameLengthFlag) return CodecError::Success;
            return refuse(CodecError::Unsupported, "AAC frames of 960 samples are not decoded here.");
        }
        const std::optional<AudioObjectType> type = kvx::aac::asc_core_object_type(bytes);
        if (!type || kvx::aac::asc_is_read(*type))
            return refuse(CodecError::InvalidStream, "The AAC decoder configuration is damaged.");
        const std::string_view name = kvx::aac::audio_object_type_name(*type);
        return refuse(CodecError::Unsupported,
                      "MPEG-4 audio of object type " + std::to_string(static_cast<int>(*type)) +
                          (name.empty() ? "" : " (" + std::string(name) + ")") + " is not decoded here.");
    }
};

/// The rates of the sampling frequency index that the encoder codes, in increasing order.
const std::vector<int>& encoded_rate_list() {
    static const std::vector<int> rates = [] {
        std::vector<int> found;
        std::ranges::copy_if(kvx::aac::kSamplingFrequencies, std::back_inserter(found),
                             kvx::AACEncoder::EncodesSampleRate);
        std::ranges::sort(found);
        return found;
    }();
    return rates;
}

/// "96000, 88200, ... and 8000 Hz": the standard's rates that the encoder has band tables for, highest first, as the
/// index lists them.
std::string encoded_rates() {
    const std::vector<int>& rates = encoded_rate_list();
    return sample_rates_text(std::vector<int>(rates.rbegin(), rates.rend()));
}

/// A share of the six bits per sample that the format allows.
int bitrate_ceiling(int sample_rate, int channels) {
    const double share = channels == 1 ? 0.6 : channels == 2 ? 0.7 : 0.8;
    return static_cast<int>(std::clamp<double>(6.0 * sample_rate * channels * share, 0, INT32_MAX));
}

kvx::aac::StereoMode stereo_mode_of(const CodecParams* params, int channels) {
    const auto* settings = dynamic_cast<const AacEncoderParams*>(params);
    switch (settings && channels == 2 ? settings->stereoMode : StereoMode::LeftRight) {
        case StereoMode::MidSide: return kvx::aac::StereoMode::kMidSide;
        case StereoMode::Joint: return kvx::aac::StereoMode::kMidSidePerBand;
        default: return kvx::aac::StereoMode::kLeftRight;
    }
}

HeaderType header_type_of(int subtype) {
    return subtype == StreamSubType::AacAdif  ? HeaderType::kAdif
           : subtype == StreamSubType::AacRaw ? HeaderType::kNone
                                              : HeaderType::kAdts;
}

// ISO/IEC 14496-3 Table 1.19, channel configurations 1 to 7, as the elements of each feed the speakers.
constexpr int kConfigurationSpeakers[] = {
    ChannelLayout::Mono,
    ChannelLayout::Stereo,
    speakers::kThreeFront,
    speakers::kThreeFront | ChannelLayout::BackCenter,
    speakers::kThreeFront | speakers::kBackPair,
    speakers::kFivePointOne,
    speakers::kFivePointOne | ChannelLayout::SideLeft | ChannelLayout::SideRight,
};

class AacEncoder final : public KvxAudioCodec<kvx::AACEncoder, kvx::AACEncoderParams> {
public:
    AacEncoder() : KvxAudioCodec("aac-enc", "aac-enc") {}

    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override { return pcm_16_bit_form_of(coded); }
    SpeakerLayouts speakersFor(const AudioStreamInfo&) const override { return {kConfigurationSpeakers}; }
    std::span<const int> sampleRatesFor(const AudioStreamInfo&) const override { return encoded_rate_list(); }

private:
    int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams* params,
                    kvx::AACEncoderParams& record) override {
        if (input.streamType() != StreamType::Lpcm || output.streamType() != StreamType::Aac) return CodecError::Failed;
        if (!is_native_16_bit_pcm(input)) return CodecError::Unsupported;
        if (!kvx::AACEncoder::EncodesSampleRate(input.sampleRate()))
            return refuse(CodecError::InvalidParams, "AAC is encoded here at " + encoded_rates() + ", not at " +
                                                         std::to_string(input.sampleRate()) + " Hz.");

        if (kvx::aac::configuration_of_channels(input.channels()) == 0)
            return refuse(CodecError::InvalidParams,
                          "AAC is encoded here in the channel configurations of ISO/IEC 14496-3, "
                          "of one to six or eight channels, not " +
                              std::to_string(input.channels()) + ".");

        // Below the least, frames would code silence, or sound far below its level.
        const int least = kvx::AACEncoder::LeastBitRate(input.sampleRate(), input.channels());
        if (output.bitrate() > 0 && output.bitrate() < least) {
            const std::string stream = std::to_string(input.channels()) +
                                       (input.channels() == 1 ? " channel at " : " channels at ") +
                                       std::to_string(input.sampleRate()) + " Hz";
            return refuse(CodecError::InvalidParams,
                          below_least_bit_rate("AAC", output.bitrate(), stream,
                                               "frames with sound, twice those of silence,", least));
        }

        record.input = fill_kvx_audio_info_from_stream_info(input);
        record.output.stream_type = kvx::AudioStreamType::kAac;
        record.output.bit_rate = std::min(output.bitrate() > 0 ? output.bitrate() : kDefaultBitrate,
                                          bitrate_ceiling(input.sampleRate(), input.channels()));
        record.stereoMode = stereo_mode_of(params, input.channels());
        record.headerType = header_type_of(output.streamSubType());
        return CodecError::Success;
    }

    int flushFrameCount() const override { return kvx::AACEncoder::kDelayFrames; }
    double leadIn() const override {
        const AudioStreamInfo* input = as_audio(input_info_.get());
        return input && input->sampleRate() > 0 ? 1.0 * kvx::AACEncoder::kDelaySamples / input->sampleRate() : 0;
    }
    /// The last frame of the input is filled up with silence.
    double leadOut() const override {
        const AudioStreamInfo* input = as_audio(input_info_.get());
        if (!input || input->sampleRate() <= 0 || input->channels() <= 0) return 0;
        const int64_t frames = gatheredBytes() / (int64_t{2} * input->channels());
        const int64_t padding =
            (kvx::AACEncoder::kFrameSamples - frames % kvx::AACEncoder::kFrameSamples) % kvx::AACEncoder::kFrameSamples;
        return static_cast<double>(padding) / input->sampleRate();
    }

    // The encoder's report doesn't tell the framing, which would be taken for ADTS.
    bool describeOutput(const kvx::AudioStreamRecord& record, AudioStreamInfo& output) const override {
        const int subtype = output.streamSubType();
        if (!KvxAudioCodec::describeOutput(record, output)) return false;
        return header_type_of(subtype) == HeaderType::kAdts || output.setStreamSubType(subtype);
    }
};

}  // namespace

Ref<Codec> create_aac_decoder() {
    return make_ref<AacDecoder>();
}

Ref<Codec> create_aac_encoder() {
    return make_ref<AacEncoder>();
}

}  // namespace kovix::codecs
