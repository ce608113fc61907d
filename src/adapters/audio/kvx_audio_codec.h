// Makes a media-class audio codec a public one: gathers its input into whole units, pushes out what an encoder holds
// back at the end, and continues the input's time line. A decoder's frames keep the times of the packets they came
// from, so that sound which a stream lost stays a gap in time.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/codec.h"
#include "media/core/codec.h"

namespace kovix::codecs {

/// Whether samples are what the media-class encoders read: signed, little-endian and two bytes wide.
bool is_native_16_bit_pcm(const AudioStreamInfo& info);

/// "8000, 11025, ... and 48000 Hz": the sample rates that a codec takes, for the message that refuses another.
std::string sample_rates_text(std::span<const int> rates);
/// The same list of any values, followed by `unit`.
std::string values_text(std::span<const int> values, std::string_view unit);

/// All of `KvxAudioCodec` that doesn't depend on the codec's class.
class KvxAudioCodecBase : public CodecBase {
public:
    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override;
    /// Gives at most one frame. True without output means that the input was taken but doesn't complete a unit yet.
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    bool isOpen() const override { return open_; }

protected:
    KvxAudioCodecBase(const char* name, const char* alias) : CodecBase(name, alias, CodecFlags::KnownOutputSize) {}

    /// How many units of silence an encoder needs to give up all of its input. Asked once the input has ended.
    virtual int flushFrameCount() const { return 0; }
    /// Whether an encoder is finally to be called without input.
    virtual bool drainWithoutInput() const { return false; }
    /// Whether a decoder gets zeros behind the last bytes of its input, so that a frame which the end of the input
    /// cuts short is decoded as far as it goes.
    virtual bool padsCutLastFrame() const { return false; }
    /// Told of the end of the input once, as those zeros are put behind it.
    virtual void noteInputEnd() {}
    /// Whether a decoder finds its frames in a unit that isn't whole, and asks for more only where one runs past its
    /// end. A whole unit may hold many seconds of a stream of low bit rate, which would come out that late.
    virtual bool decodesPartUnits() const { return false; }
    /// Brings the output description up to date with the codec's report. False for a type without a public code.
    virtual bool describeOutput(const kvx::AudioStreamRecord& record, AudioStreamInfo& output) const;
    /// Tells at open what the codec gives whatever the stream holds, before its first frame reports the rest.
    virtual void describeFixedOutput(AudioStreamInfo&) const {}
    /// Why the codec found the stream of a form that it can't take, where it tells.
    virtual std::string unsupportedCause() const { return {}; }

    /// For `setupParams`: lends the codec a copy of the decoder configuration.
    void setInitialData(const MediaBuffer& config, kvx::BaseCodecParams& record);
    /// For `setupParams`: records a `CodecError` with the reason for it, and gives it.
    int refuse(int code, std::string_view reason) const {
        fail(code, reason);
        return code;
    }
    /// Of the input since `open`, gathered into units.
    int64_t gatheredBytes() const { return gathered_bytes_; }

private:
    virtual kvx::AudioCodec& codec() = 0;
    /// Builds the codec's parameter record afresh, and gives a `CodecError`.
    virtual int makeRecord(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams* params) = 0;
    virtual kvx::AudioCodecParams& record() = 0;

    bool start(const CodecParams* params);
    bool refreshInfo();

    bool processAccumulated(MediaSample* input, MediaSample& output);
    /// Notes the time of an input's first byte, which a decoder gives the first frame that starts from there on.
    void noteInputTime(MediaSample& input);
    /// Gives the unit the time of the frame that starts where the codec reads on, or none, so that the codec
    /// counts on from the frame before.
    void timeUnit();
    /// Moves bytes of `input` into the unit. True when it is whole.
    bool gather(MediaBuffer& input);
    /// Readies the unit for a call after the end of the input. Null if the codec is to get nothing.
    MediaSample* nextFinalUnit();
    /// After the end of the input, where the codec can't take what is left. False where there is nothing to pad.
    bool padCutLastFrame();
    kvx::Status runCodec(MediaSample* input, MediaSample& output);
    /// A decoder gives a frame of silence, with `kInvalidStream`, in place of one that is damaged, so that the rest
    /// keeps its time: that frame is a success, while a stream of which every frame was damaged fails at its end.
    bool conclude(kvx::Status status, const MediaSample& output);
    /// At the end of the input, with nothing more to give.
    bool concludeStream();

    struct PacketTime {
        int64_t offset;  ///< Of the packet's first byte among the gathered ones
        double time;
    };

    bool open_ = false;
    kvx::MediaData initial_data_;
    Ref<MediaSample> unit_;            ///< Null when each input sample is a unit by itself.
    std::optional<double> time_base_;  ///< Of an encoder, whose frames the codec counts from zero.
    bool decodes_ = false;
    std::deque<PacketTime> packet_times_;
    std::optional<double> due_time_;  ///< Of the next frame that the codec gives
    int64_t taken_bytes_ = 0;         ///< Of the gathered ones, by the codec
    std::optional<int> silence_frames_left_;
    bool has_padded_ = false;
    int64_t gathered_bytes_ = 0;
    int64_t sound_frames_ = 0;
    int64_t damaged_frames_ = 0;
};

template <typename KvxCodec, typename Record>
class KvxAudioCodec : public KvxAudioCodecBase {
protected:
    using KvxAudioCodecBase::KvxAudioCodecBase;

    /// Checks the stream types and fills in a record that holds its defaults. Gives a `CodecError`, which it may
    /// have recorded with a reason by `refuse`.
    virtual int setupParams(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams* params,
                            Record& record) = 0;

    const KvxCodec& kvxCodec() const { return codec_; }
    KvxCodec& kvxCodec() { return codec_; }

private:
    kvx::AudioCodec& codec() final { return codec_; }
    kvx::AudioCodecParams& record() final { return record_; }
    int makeRecord(const AudioStreamInfo& input, const AudioStreamInfo& output, const CodecParams* params) final {
        record_ = {};
        return setupParams(input, output, params, record_);
    }

    Record record_;
    KvxCodec codec_;
};

}  // namespace kovix::codecs
