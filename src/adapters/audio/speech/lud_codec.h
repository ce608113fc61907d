// Makes a speech codec a public one: gathers its input into frames, and converts what is left at the end.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "api/codec.h"
#include "media/speech/speech_codec.h"

namespace kovix::codecs {

/// What tells the speech codecs apart.
struct SpeechFormat {
    int stream_type;
    int default_bit_rate;
    /// The codec for a coded stream; null if there is none.
    const kvx::speech::SpeechCodecFunctions* (*choose_table)(const AudioStreamInfo& coded);
    /// What `choose_table` asks of a stream's subtype, for the message that refuses another; null where it asks
    /// nothing.
    const char* subtypes_taken = nullptr;
};

class LudCodecBase : public CodecBase {
public:
    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override;
    /// Gives as many frames as the output has room for. True without output means that no frame is complete yet.
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    bool isOpen() const override { return codec_ != nullptr; }

protected:
    LudCodecBase(const char* name, const char* alias, const SpeechFormat& format)
        : CodecBase(name, alias, CodecFlags::KnownOutputSize), format_(format) {}

    /// Chooses the codec for `coded`; null, with an error, if there is none.
    const kvx::speech::SpeechCodecFunctions* acceptFormat(const AudioStreamInfo& coded);
    /// Fails with `code`, saying why, unless the sound has the one rate and channel count that the codecs take and
    /// give.
    bool acceptRateAndChannels(const AudioStreamInfo& audio, int code);
    /// Creates it at the nearest bit rate that it has, which `coded` then states.
    bool createCodec(const kvx::speech::SpeechCodecFunctions& table, kvx::speech::Direction direction,
                     const kvx::speech::PcmFormat& pcm_format, AudioStreamInfo& coded);
    int bitRate() const { return codec_->options().modes.bit_rate; }
    int codeBits() const { return bitRate() / kvx::speech::kSpeechPcm.sample_rate; }

    const SpeechFormat& format_;
    std::unique_ptr<kvx::speech::SpeechCodec> codec_;

private:
    /// Creates the codec, and sets the output description and the sizes of the units.
    virtual bool start(AudioStreamInfo& input, AudioStreamInfo& output) = 0;
    virtual int inputBitsPerSample() const = 0;
    /// Appends the conversion of one frame, of which the first `sample_count` are real and the rest is padding.
    virtual bool convertFrame(std::span<uint8_t> frame, int sample_count, MediaBuffer& output) = 0;

    /// True when a whole unit is staged.
    bool stageInput(MediaBuffer& input);
    bool convertStagedFrame(MediaSample& output);

    std::vector<uint8_t> staged_;
    std::optional<double> next_time_;  ///< Of the first staged byte.
    double last_input_time_ = kNoTime;
};

class LudDecoder final : public LudCodecBase {
public:
    LudDecoder(const char* name, const char* alias, const SpeechFormat& format) : LudCodecBase(name, alias, format) {}

private:
    bool start(AudioStreamInfo& input, AudioStreamInfo& output) override;
    int inputBitsPerSample() const override { return codeBits(); }
    bool convertFrame(std::span<uint8_t> frame, int sample_count, MediaBuffer& output) override;
};

class LudEncoder final : public LudCodecBase {
public:
    LudEncoder(const char* name, const char* alias, const SpeechFormat& format) : LudCodecBase(name, alias, format) {}

    Ref<StreamInfo> inputFor(const StreamInfo& coded) const override;
    /// One channel at 8000 Hz, so that a pin that leaves them open gets sound mixed and resampled to them.
    SpeakerLayouts speakersFor(const AudioStreamInfo& coded) const override;
    std::span<const int> sampleRatesFor(const AudioStreamInfo& coded) const override;
    /// The nearest of the codec's bit rates, at the one rate and channel count that the speech codecs have.
    ChosenAtOpen chosenAtOpen() const override { return ChosenAtOpen::kFormat; }

private:
    bool start(AudioStreamInfo& input, AudioStreamInfo& output) override;
    int inputBitsPerSample() const override { return kvx::speech::kSpeechPcm.bits_per_sample; }
    bool convertFrame(std::span<uint8_t> frame, int sample_count, MediaBuffer& output) override;
};

}  // namespace kovix::codecs
