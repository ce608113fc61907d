// The interface through which the engine drives every decoder, encoder and filter, and a base for implementing it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/component.h"
#include "api/packet_lengths.h"
#include "corvana/media_sample.h"
#include "corvana/metadata.h"
#include "corvana/stream_info.h"

namespace kovix::codecs {

/// The root of the settings in `api/component_params.h`.
struct CodecParams : ReferenceImp<Reference> {};

namespace CodecFlags {
/// `outputBufferSize` is known once the codec is open, and the caller provides that buffer.
inline constexpr int KnownOutputSize = 1;
/// The codec gives the output sample a buffer itself.
inline constexpr int ProvidesOutputBuffer = 2;
}  // namespace CodecFlags

class Codec : public Reference {
public:
    /// The codec keeps clones of the descriptions. `params` may be null.
    virtual bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) = 0;

    /// Each call consumes from `input`'s buffer, fills `output`, or fails with `CodecError::NoOutput`. A null input
    /// drains the codec. The caller stops draining at the first call that gives nothing, so no such call may be made
    /// while there is more to come.
    virtual bool process(MediaSample* input, MediaSample* output) = 0;

    virtual bool close() = 0;
    virtual bool isOpen() const = 0;

    /// The codec's own descriptions, lent. A decoder's output is what its last `process` call gave.
    virtual StreamInfo* inputInfo() const = 0;
    virtual StreamInfo* outputInfo() const = 0;
    /// The room that `process` needs in the output buffer.
    virtual int outputBufferSize() const = 0;
    /// The bytes that make one unit of input.
    virtual int inputBufferSize() const = 0;
    /// `CodecFlags` bits.
    virtual int flags() const = 0;

    /// The tags that the codec has found or is to write, lent; may be null. They are set before `open`.
    virtual Metadata* metadata() const = 0;
    virtual void setMetadata(Metadata* metadata) = 0;

    virtual const ErrorInfoImpl* errorInfo() const = 0;
    /// Such as "h264-dec".
    virtual const char* name() const = 0;
    /// A second name; may be null.
    virtual const char* alias() const = 0;

protected:
    ~Codec() = default;
};

/// The speakers that an encoder codes: the layouts that it names, of which the first with a number of channels is the
/// one that a mix to that number goes to, and up to how many channels it codes without naming their speakers.
struct SpeakerLayouts {
    std::span<const int> layouts;
    int most_unnamed_channels = 0;
};

/// What an encoder chooses itself at `open`, where its coding states few values: the nearest of them to those asked.
enum class ChosenAtOpen {
    kNothing,
    kFrameRate,
    /// Rate, channels and bit rate: the whole description of the output.
    kFormat,
};

/// How a copy carries a stream whose container keeps its decoder configuration apart into a format that keeps none
/// apart: a filter puts the configuration in band.
struct InBandFraming {
    Ref<Codec> filter;  ///< Not open. It opens with the configuration among a decoder's settings.
    int subtype = 0;    ///< Of what the filter gives.
    /// Whether the framing can describe only some configurations, those that the filter opens with.
    bool describes_some_configurations = false;
};

/// Leaves `open`, `process`, `close` and `isOpen` to the codec, whose `open` fills in the protected members.
class CodecBase : public Component<Codec> {
public:
    StreamInfo* inputInfo() const override { return requireOpen() ? input_info_.get() : nullptr; }
    StreamInfo* outputInfo() const override { return requireOpen() ? output_info_.get() : nullptr; }
    int outputBufferSize() const override { return requireOpen() ? output_buffer_size_ : 0; }
    int inputBufferSize() const override { return requireOpen() ? input_buffer_size_ : 0; }
    int flags() const override { return flags_; }
    Metadata* metadata() const override { return nullptr; }
    void setMetadata(Metadata*) override {}
    const char* alias() const override { return alias_; }
    /// Seconds of output, once open, that come before the first of the input: an encoder's delay.
    virtual double leadIn() const { return 0; }
    /// Seconds of output, once drained, that come after the last of the input: an encoder's padding.
    virtual double leadOut() const { return 0; }
    /// For a decoder: the seconds at the start and the end of its output that its stream tells are decoded but not
    /// presented, once it has met where the stream tells them, as an MP3 stream's header frame does that no reader in
    /// front took out. None from a decoder whose stream tells none.
    virtual std::optional<std::pair<double, double>> leadToldByStream() const { return std::nullopt; }
    /// Gives the next of the packets that an open encoder's stream begins with and that its settings alone decide, its
    /// headers, so that a multiplexer can have them before any input has come. False once none is left, with an error
    /// if it failed. `process` gives first those that are not taken this way.
    virtual bool takeHeader(MediaSample& /*output*/) { return false; }
    /// What an encoder takes to code a stream that `coded` describes: the same stream uncompressed, in the one form
    /// of pictures or samples that it reads. Asked before `open`; null from a codec that encodes nothing.
    virtual Ref<StreamInfo> inputFor(const StreamInfo& /*coded*/) const { return nullptr; }
    /// The speakers that an encoder codes into a stream that `coded` describes. Asked before `open`; none from a codec
    /// that doesn't say, which codes what it is given.
    virtual SpeakerLayouts speakersFor(const AudioStreamInfo& /*coded*/) const { return {}; }
    /// The sample rates that an encoder codes into a stream that `coded` describes, in increasing order. Asked before
    /// `open`; none from a codec that doesn't say, which takes any rate or refuses one at `open`.
    virtual std::span<const int> sampleRatesFor(const AudioStreamInfo& /*coded*/) const { return {}; }
    /// What a decoder that reads its headers among the pictures needs in front of the first picture of a copy, of
    /// those that its container keeps apart (`config`): those that the picture doesn't bring itself, which it may read
    /// in place of the container's. Asked without `open`; none from a decoder that doesn't say, which has them apart.
    virtual std::vector<uint8_t> headersMissingFrom(std::span<const uint8_t> /*picture*/,
                                                    std::span<const uint8_t> /*config*/) const {
        return {};
    }
    /// How a decoder's stream (`coded`) tells how long its packets last, where a container gives them no times. Asked
    /// without `open`; null from a decoder whose stream doesn't tell, whose packets are counted by its bit rate.
    virtual std::unique_ptr<PacketLengths> packetLengthsOf(const AudioStreamInfo& /*coded*/) const { return nullptr; }
    /// How a decoder's stream whose container keeps its configuration apart (`input`) goes in band. Asked without
    /// `open`; none from a decoder whose stream has no other framing.
    virtual std::optional<InBandFraming> inBandFramingOf(const StreamInfo& /*input*/) const { return std::nullopt; }
    /// For an open decoder, before its first input: the stream begins at this time of the input, which is earlier than
    /// the first input's time where the input starts within the stream, as after a seek. A decoder whose frames are
    /// coded by their place in the stream counts them from there; any other ignores it.
    virtual void startStreamAt(double /*seconds*/) {}
    /// What an encoder's output description, once it is open, tells that the plan didn't.
    virtual ChosenAtOpen chosenAtOpen() const { return ChosenAtOpen::kNothing; }
    /// Whether the tags that an encoder is given go in front of its stream, bytes of their own that a container's
    /// track would take for coded ones.
    virtual bool writesTagsAhead() const { return false; }
    /// Whether an encoder's stream can say that its pictures are of full range (`is_full_range`), so that it takes
    /// such pictures as they are and says so. One that can't is given them of video range.
    virtual bool codesFullRange() const { return false; }
    /// Whether an encoder codes the pictures of `coded`'s coding as fields where they are interlaced; one that doesn't
    /// codes frames only.
    virtual bool codesFields(const VideoStreamInfo& /*coded*/) const { return true; }
    /// The matrix coefficients (as ISO/IEC 23091-2 numbers them) that a decoder's coding fixes, whatever a container
    /// says; none where the coding leaves them open.
    virtual std::optional<uint16_t> matrixOfCoding() const { return std::nullopt; }
    /// An open encoder's buffer for its next frame, laid out as its input description lays frames out, in which the
    /// block before it may make that frame: the encoder then codes the frame where it lies, without copying it. Asked
    /// before each frame is made; valid until the encoder is reset or closed. Null where it lends none. With
    /// `another`, a buffer beyond all those lent, for a frame made while the ones before it are coded: frames then come
    /// in the buffers in the order they were lent.
    virtual MediaBuffer* lendInputBuffer(bool /*another*/) { return nullptr; }
    /// Has `taken` called once the encoder has taken the frame that it is given, before it codes it: a buffer lent
    /// with `another` from then on may be one that the frames before held. False where it never calls it.
    virtual bool whenInputTaken(std::function<void()> /*taken*/) { return false; }

protected:
    CodecBase(const char* name, const char* alias, int flags) : Component(name), alias_(alias), flags_(flags) {}

    /// For `close`.
    void forgetFormats() {
        input_info_.reset();
        output_info_.reset();
        input_buffer_size_ = 0;
        output_buffer_size_ = 0;
    }

    Ref<StreamInfo> input_info_;
    Ref<StreamInfo> output_info_;
    int input_buffer_size_ = 0;
    int output_buffer_size_ = 0;

private:
    const char* alias_;
    int flags_;
};

/// The lead-in and lead-out of a codec built on `CodecBase`; 0 for any other.
inline double lead_in_of(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->leadIn() : 0;
}
inline double lead_out_of(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->leadOut() : 0;
}
inline std::optional<std::pair<double, double>> lead_told_by_stream_of(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->leadToldByStream() : std::nullopt;
}
/// Likewise what an encoder takes, the speakers it codes and its sample rates.
inline Ref<StreamInfo> encoder_input_of(const Codec& codec, const StreamInfo& coded) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->inputFor(coded) : nullptr;
}
inline SpeakerLayouts encoder_speakers_of(const Codec& codec, const AudioStreamInfo& coded) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->speakersFor(coded) : SpeakerLayouts{};
}
inline std::span<const int> encoder_sample_rates_of(const Codec& codec, const AudioStreamInfo& coded) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->sampleRatesFor(coded) : std::span<const int>{};
}
/// Likewise what a decoder, which may be null, needs in front of a picture.
inline std::vector<uint8_t> headers_missing_from(const Codec* decoder, std::span<const uint8_t> picture,
                                                 std::span<const uint8_t> config) {
    const auto* ours = dynamic_cast<const CodecBase*>(decoder);
    return ours ? ours->headersMissingFrom(picture, config) : std::vector<uint8_t>{};
}
/// Likewise how long the packets of a decoder's stream last, and how they go in band; none from a null decoder.
inline std::unique_ptr<PacketLengths> packet_lengths_of(const Codec* decoder, const AudioStreamInfo& coded) {
    const auto* ours = dynamic_cast<const CodecBase*>(decoder);
    return ours ? ours->packetLengthsOf(coded) : nullptr;
}
inline std::optional<InBandFraming> in_band_framing_of(const Codec* decoder, const StreamInfo& input) {
    const auto* ours = dynamic_cast<const CodecBase*>(decoder);
    return ours ? ours->inBandFramingOf(input) : std::nullopt;
}
/// Likewise where a decoder's stream begins.
inline void start_stream_at(Codec& decoder, double seconds) {
    if (auto* ours = dynamic_cast<CodecBase*>(&decoder)) ours->startStreamAt(seconds);
}
inline ChosenAtOpen chosen_at_open_by(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->chosenAtOpen() : ChosenAtOpen::kNothing;
}
inline bool writes_tags_ahead(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours && ours->writesTagsAhead();
}
inline bool codes_full_range(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours && ours->codesFullRange();
}
inline bool codes_fields(const Codec& codec, const VideoStreamInfo& coded) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return !ours || ours->codesFields(coded);
}
inline std::optional<uint16_t> matrix_of_coding(const Codec& codec) {
    const auto* ours = dynamic_cast<const CodecBase*>(&codec);
    return ours ? ours->matrixOfCoding() : std::nullopt;
}
/// Likewise the buffer that an encoder lends for its next frame; null from any other.
inline MediaBuffer* input_buffer_lent_by(Codec& codec, bool another = false) {
    auto* ours = dynamic_cast<CodecBase*>(&codec);
    return ours ? ours->lendInputBuffer(another) : nullptr;
}
/// Likewise whether it calls `taken` once it has taken its input; never from any other.
inline bool when_input_taken(Codec& codec, std::function<void()> taken) {
    auto* ours = dynamic_cast<CodecBase*>(&codec);
    return ours && ours->whenInputTaken(std::move(taken));
}
/// Likewise the next header; none from any other.
inline bool take_header_of(Codec& codec, MediaSample& output) {
    auto* ours = dynamic_cast<CodecBase*>(&codec);
    return ours && ours->takeHeader(output);
}

}  // namespace kovix::codecs
