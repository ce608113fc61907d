/*
 * Codes 16-bit PCM into MPEG audio of the layer that the output's subtype chooses, with an ID3v2
 * tag ahead of the frames when metadata is set. `setupParams` checks both stream descriptions and
 * fills the record that the kvx encoder takes, wording a refusal for the caller. `process` sends
 * the tag until none of it is left, and from then on passes its calls to the base class. The
 * lead-out and the flush count depend on the bytes gathered so far, so they change while input
 * still comes in.
 */
#include "adapters/audio/mpeg/mp3_encoder.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "adapters/audio/kvx_audio_codec.h"
#include "adapters/bridge/kvx_maps.h"
#include "api/audio_format.h"
#include "api/component_params.h"
#include "api/stream_text.h"
#include "api/uncompressed_form.h"
#include "media/audio/mpeg/encoder/framing/encoder_setup.h"
#include "media/audio/mpeg/encoder/mp3_encoder.h"
#include "metadata/id3/id3_metadata.h"

namespace kovix::codecs {
namespace {

using KvxStereoMode = kvx::MP3EncoderParams::StereoMode;

// Used when the output states no bit rate, that is 0 or less.
constexpr int kDefaultBitrate = 128000;

/// 0 for a subtype that is no layer.
int layer_of(int subtype) {
    // Unknown and None count as layer 3, so an output that names no layer still gets one. A 0
    // makes `speakersFor` return an empty list and `setupParams` refuse.
    switch (subtype) {
        case StreamSubType::MpegAudioLayer1: return 1;
        case StreamSubType::MpegAudioLayer2: return 2;
        case StreamSubType::MpegAudioLayer3:
        case StreamSubType::Unknown:
        case StreamSubType::None: return 3;
        default: return 0;
    }
}

// The spans that `speakersFor` hands out point into this table and the next, so both have to keep
// static storage.
constexpr int kMonoOrStereo[] = {ChannelLayout::Mono, ChannelLayout::Stereo};
// ISO/IEC 13818-3 2.5.2.5: two or three front channels, no surround, a mono or a stereo surround, and the low
// frequencies, beyond the two of the ISO/IEC 11172-3 stream. The first of each count is the one that a mix goes to.
constexpr int kMultichannelSpeakers[] = {
    ChannelLayout::Mono,
    ChannelLayout::Stereo,
    speakers::kThreeFront,
    speakers::kThreeFront | ChannelLayout::BackCenter,
    speakers::kThreeFront | speakers::kBackPair,
    speakers::kFivePointOne,
    ChannelLayout::Stereo | ChannelLayout::BackCenter,
    ChannelLayout::Stereo | speakers::kBackPair,
    speakers::kThreeFront | ChannelLayout::LowFrequency,
    ChannelLayout::Stereo | ChannelLayout::BackCenter | ChannelLayout::LowFrequency,
    ChannelLayout::Stereo | speakers::kBackPair | ChannelLayout::LowFrequency,
    speakers::kThreeFront | ChannelLayout::BackCenter | ChannelLayout::LowFrequency,
};

/// 8000, 11025, ... 48000: those of the three versions' sampling_frequency (ISO/IEC 11172-3 and 13818-3 2.4.2.3, and
/// the lower rates of the extension to 8 kHz), in increasing order.
const std::vector<int>& stated_rates() {
    // Filled on the first call and then kept, because `sampleRatesFor` returns a span into it.
    static const std::vector<int> rates = [] {
        using kvx::mpa::Version;
        std::vector<int> found;
        for (const Version version : {Version::kMpeg1, Version::kMpeg2, Version::kMpeg25})
            for (int index = 0; index < 3; ++index)
                found.push_back(kvx::mpa::FrameHeader{.version = version, .sampling_frequency = index}.sample_rate());
        // Three indexes in each of three versions make nine rates. They arrive in the order of the
        // header's codes, MPEG-1 first with 44100, 48000 and 32000, so they have to be sorted.
        std::ranges::sort(found);
        return found;
    }();
    return rates;
}

class Mp3Encoder final : public KvxAudioCodec<kvx::MP3Encoder, kvx::MP3EncoderParams> {
public:
    Mp3Encoder() : KvxAudioCodec("mpeg-audio-enc", "mpa-enc") {}

    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override { return pcm_16_bit_form_of(coded); }
    /// Only layer II has the multichannel extension here.
    SpeakerLayouts speakersFor(const AudioStreamInfo& coded) const override {
        const int layer = layer_of(coded.streamSubType());
        if (layer == 0) return {};
        return {layer == 2 ? std::span<const int>(kMultichannelSpeakers) : std::span<const int>(kMonoOrStereo)};
    }

    std::span<const int> sampleRatesFor(const AudioStreamInfo&) const override { return stated_rates(); }

    // Belongs before the first `process` call after opening: the tag is built at whichever call
    // first finds metadata, and its place is ahead of the frames.
    void setMetadata(Metadata* metadata) override { metadata_.reset(metadata); }
    bool writesTagsAhead() const override { return true; }

    /// The tag comes first, in as many pieces as it takes; meanwhile the input is left alone.
    bool process(MediaSample* input, MediaSample* output) override {
        // An engaged `tag_` marks the tag as built, even once all of it is sent. Without that test
        // it would be built again at the next call and sent in place of sound.
        if (isOpen() && metadata_ && !tag_) {
            tag_ = build_id3v2_tag(*metadata_);
            unsent_tag_ = *tag_;
        }
        // The call that sends the last piece of the tag returns without coding anything; the next
        // one reaches the encoder.
        return unsent_tag_.empty() ? KvxAudioCodec::process(input, output) : sendTag(input, output);
    }

    bool close() override {
        metadata_.reset();
        // The view is cleared before the vector whose bytes it points at. A tag that is half sent
        // is dropped, and the metadata has to be set again for another one.
        unsent_tag_ = {};
        tag_.reset();
        return KvxAudioCodec::close();
    }

private:
    /// The rates of the tables are whole kbit/s; another is named as it was asked for.
    static std::string bit_rate_text(int bit_rate) {
        // 128000 gives "128 kbit/s", while 128500 gives "128500 bit/s" and not a rounded figure.
        return bit_rate % 1000 == 0 ? std::to_string(bit_rate / 1000) + " kbit/s" : std::to_string(bit_rate) + " bit/s";
    }

    int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams* params,
                    kvx::MP3EncoderParams& record) override {
        if (input.streamType() != StreamType::Lpcm || output.streamType() != StreamType::MpegAudio)
            return CodecError::Failed;
        // `inputSamples` counts two bytes to a sample, which holds only for this form of PCM.
        if (!is_native_16_bit_pcm(input)) return CodecError::Unsupported;
        // Checked ahead of the trial setup so that the message can list the rates. A later
        // kInvalidParams is then put down to the channels or the bit rate.
        if (!kvx::mpa::header_for_sample_rate(input.sampleRate()))
            return refuse(CodecError::InvalidParams, "MPEG audio has no sample rate of " +
                                                         std::to_string(input.sampleRate()) + " Hz, only " +
                                                         sample_rates_text(stated_rates()) + ".");

        record.input = fill_kvx_audio_info_from_stream_info(input);
        record.output.bit_rate = output.bitrate() > 0 ? output.bitrate() : kDefaultBitrate;
        // An average bit rate sets the same flag as a variable one.
        record.vbr = output.bitrateMode() == BitrateMode::Vbr || output.bitrateMode() == BitrateMode::Abr;
        record.layer = layer_of(output.streamSubType());
        if (record.layer == 0)
            return refuse(CodecError::InitFailed,
                          "MPEG audio is coded here in the layer that the output's subtype names, MpegAudioLayer1, "
                          "MpegAudioLayer2 or MpegAudioLayer3 (6 to 8), or in layer 3 for none, not subtype " +
                              std::to_string(output.streamSubType()) + ".");
        // The cast gives null both for absent params and for params of another type, and the
        // record then keeps its defaults. A stereo mode other than these two keeps the default as
        // well.
        if (const auto* settings = dynamic_cast<const MpegAudioEncoderParams*>(params)) {
            record.forceMpeg1 = settings->forceV1;
            if (settings->stereoMode == StereoMode::MidSide) record.stereoMode = KvxStereoMode::kMidSide;
            if (settings->stereoMode == StereoMode::Joint) record.stereoMode = KvxStereoMode::kJoint;
        }
        // A trial run: the setup itself is thrown away, and only its status is used, to word a
        // refusal here.
        kvx::mpa::EncoderSetup setup;
        const kvx::Status status = kvx::mpa::make_encoder_setup(record, setup);
        // Comes before the status is read, so that a count of 0 or less is named as such and not
        // blamed on the bit rate.
        if (input.channels() < 1)
            return refuse(CodecError::InvalidParams,
                          "MPEG audio codes one channel or more, not " + std::to_string(input.channels()) + ".");
        if (status == kvx::Status::kUnsupported && input.channels() > 2) {
            // Only layer II has the multichannel extension here.
            return refuse(CodecError::Unsupported, "MPEG audio layer " + std::to_string(record.layer) +
                                                       " codes one or two channels, not " +
                                                       std::to_string(input.channels()) + ".");
        }
        if (status == kvx::Status::kInvalidParams) {
            const std::string refusal =
                record.layer == 2 && input.channels() > 2
                    ? "MPEG audio layer 2 has no place for " + std::to_string(input.channels()) + " channels (" +
                          speakers_text(input.channelLayout()) + ")" +
                          ": it codes one or two, or in the multichannel extension of ISO/IEC 13818-3 two or three "
                          "front channels, a mono or stereo surround and the low frequencies, at most 5.1."
                    : "MPEG audio layer " + std::to_string(record.layer) + " has no bit rate of " +
                          bit_rate_text(record.output.bit_rate) + " for " +
                          sound_text(input.channels(), input.sampleRate()) + ".";
            return refuse(CodecError::InvalidParams, refusal);
        }
        return CodecError::Success;
    }

    int flushFrameCount() const override { return kvxCodec().DelayFrames(inputSamples()); }
    double leadIn() const override { return kvxCodec().DelaySeconds(); }
    /// After the sound: what fills up the last frame and the frames that push it through.
    double leadOut() const override {
        const AudioStreamInfo* input = as_audio(input_info_.get());
        const int64_t frame = kvxCodec().FrameInputSamples(), samples = inputSamples();
        // Without an input description, a sample rate or a frame size there is nothing to divide
        // by, and the answer is no lead-out.
        if (!input || input->sampleRate() <= 0 || frame <= 0) return 0;
        // Rounds the sound up to whole frames and adds those that flush the delay. For 44100
        // samples at 44100 Hz, with frames of 1152 and one delay frame, that is 39 + 1 = 40 frames
        // or 46080 samples, of which 1980 are padding, about 0.045 s.
        const int64_t frames = (samples + frame - 1) / frame + kvxCodec().DelayFrames(samples);
        const double padding = static_cast<double>(frames * frame - samples) / input->sampleRate();
        // The delay moves the sound back, so that share of the padding lies ahead of it as
        // lead-in: with 0.025 s there, 0.020 s remain here.
        return std::max(padding - kvxCodec().DelaySeconds(), 0.0);
    }
    int64_t inputSamples() const {
        const AudioStreamInfo* input = as_audio(input_info_.get());
        // Samples of one channel: 4608 bytes of stereo are 1152. The test for channels also keeps
        // the division from meeting a zero.
        return input && input->channels() > 0 ? gatheredBytes() / (int64_t{2} * input->channels()) : 0;
    }
    bool drainWithoutInput() const override { return true; }

    bool sendTag(const MediaSample* input, MediaSample* output) {
        error().reset();
        if (!output) return fail(CodecError::NullPointer);
        // A full buffer is an error because a call that moves no byte of the tag would get the
        // caller no further.
        if (!output->buffer() || output->buffer()->tailSpace() == 0) return fail(CodecError::NotEnoughBuffer);
        // A tag of 10000 bytes with 4096 free at each call goes out as 4096, 4096 and 1808.
        const size_t count = std::min<size_t>(unsent_tag_.size(), output->buffer()->tailSpace());
        if (!output->buffer()->append(unsent_tag_.data(), static_cast<int>(count))) throw std::bad_alloc();
        unsent_tag_ = unsent_tag_.subspan(count);
        // The tag lasts no time of its own: it takes the start time of the input that is waiting,
        // and no end time.
        output->setStartTime(input ? input->startTime() : kNoTime);
        output->setEndTime(kNoTime);
        return true;
    }

    Ref<Metadata> metadata_;
    std::optional<std::vector<uint8_t>> tag_;  ///< built once for each `open`
    // Points into `tag_`; empty before the tag is built and after it is sent.
    std::span<const uint8_t> unsent_tag_;
};

}  // namespace

Ref<Codec> create_mp3_encoder() {
    return make_ref<Mp3Encoder>();
}

}  // namespace kovix::codecs
