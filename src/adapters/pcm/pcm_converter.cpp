/*
 * Offers the PCM converter as a codec that takes input in blocks and appends the result to the
 * output's buffer. `open` checks both formats, prepares an `AudioConverter` and publishes the
 * buffer sizes. Each `process` call converts up to one block, moves the input past what it used
 * and stamps the output from a running frame count. `close` drops the converter and the clock, and
 * `open` begins with it.
 */
#include "adapters/pcm/pcm_converter.h"

#include <algorithm>
#include <optional>
#include <string>

#include "adapters/pcm/audio_converter.h"
#include "adapters/pcm/sample_format.h"
#include "api/audio_format.h"
#include "api/media_sample.h"
#include "api/stream_info.h"

namespace kovix::codecs {
namespace {

/// One side of the conversion.
struct FrameFormat {
    // Of a whole frame, all channels together.
    int bytes = 0;
    // In floating point, so that frames divided by it keep their fraction of a second.
    double rate = 0;
};

/// What a refusal names of PCM samples that the converter doesn't take, such as "64-bit floats", or of frames that hold
/// no whole sample for each channel, as a damaged header gives; none for those that it takes, and for a description
/// that isn't of PCM.
std::optional<std::string> unconverted_samples(const AudioStreamInfo& info) {
    if (info.streamType() != StreamType::Lpcm || SampleFormat::of(info)) return std::nullopt;
    const int frame_bytes = pcm_frame_bytes(info);
    // The channel count is tested first, which keeps the remainder from dividing by zero. A frame
    // of 7 bytes for 2 channels leaves 1 and is named here.
    if (info.channels() < 1 || frame_bytes % info.channels() != 0) {
        return "frames of " + std::to_string(frame_bytes) + " bytes for " + std::to_string(info.channels()) +
               " channels";
    }
    const int flags = info.pcmFlags();
    const char* kind = flags & PcmFlags::Float      ? "floats"
                       : flags & PcmFlags::Unsigned ? "unsigned integers"
                                                    : "signed integers";
    // The size that the description gives, where the frame's bytes round it up.
    const int64_t bits = info.bitsPerSample() > 0 ? info.bitsPerSample() : int64_t{8} * frame_bytes / info.channels();
    // With no size given, a float frame of 16 bytes for 2 channels makes 8 * 16 / 2 = 64, so
    // "64-bit floats".
    return std::to_string(bits) + "-bit " + kind;
}

Ref<AudioStreamInfo> with_frame_size(const AudioStreamInfo& info) {
    // Works on a clone, so the caller's description stays as it was.
    Ref<AudioStreamInfo> completed = clone_of(&info);
    completed->setBytesPerFrame(pcm_frame_bytes(info));
    return completed;
}

/// Converts at most one block a call. The output's times are counted from the first time that an input brings.
class PcmConverter final : public CodecBase {
public:
    PcmConverter() : CodecBase("lpcm", "pcm", CodecFlags::KnownOutputSize) {}

    bool open(const StreamInfo* input, const StreamInfo* output, const CodecParams* params) override;
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    bool isOpen() const override { return converter_.has_value(); }

private:
    void consume(MediaSample& input, int frames);

    std::optional<AudioConverter> converter_;
    FrameFormat from_;
    FrameFormat to_;
    // Unset until an input with a time of zero or more is consumed; until then output times count
    // from 0.
    std::optional<double> base_time_;
    int64_t frames_produced_ = 0;
};

bool PcmConverter::open(const StreamInfo* input, const StreamInfo* output, const CodecParams*) {
    close();
    if (!input || !output) return fail(CodecError::NullPointer);
    const AudioStreamInfo* from = as_audio(input);
    const AudioStreamInfo* to = as_audio(output);
    if (!from || !to) return fail(CodecError::InvalidParams);

    for (const AudioStreamInfo* end : {from, to}) {
        // Checked ahead of the converter, which refuses an unknown sample format without a text.
        if (const std::optional<std::string> samples = unconverted_samples(*end))
            return fail(CodecError::Unsupported, "Nothing here converts PCM of " + *samples + ".");
    }
    // Opened as a local and moved into the member last. The member's presence is what `isOpen`
    // reports, so a failure on the way leaves the codec closed.
    AudioConverter converter;
    if (const int error = converter.open(*from, *to)) return fail(error, converter.refusal());
    from_ = {pcm_frame_bytes(*from), static_cast<double>(from->sampleRate())};
    to_ = {pcm_frame_bytes(*to), static_cast<double>(to->sampleRate())};
    input_info_ = with_frame_size(*from);
    output_info_ = with_frame_size(*to);
    // For 16-bit stereo at one rate, 128 frames of 4 bytes make 512 bytes on either side.
    input_buffer_size_ = converter.blockFrames() * from_.bytes;
    output_buffer_size_ = converter.maxOutputFrames() * to_.bytes;
    converter_ = std::move(converter);
    return true;
}

bool PcmConverter::process(MediaSample* input, MediaSample* output) {
    if (!isOpen()) return fail(CodecError::InvalidOperation);
    if (!output || !output->buffer()) return fail(CodecError::NullPointer);
    const auto source = bytes_of(input);
    // Whole frames only: of 10 bytes in frames of 4, 2 frames are taken and 2 bytes stay in the
    // input.
    const int frames = std::min(static_cast<int>(source.size()) / from_.bytes, converter_->blockFrames());
    // A remnant shorter than a frame must not reach `convert`, where zero frames mean the end of
    // the signal. An empty input does go on, to drain the resampler.
    if (frames == 0 && !source.empty()) return fail(CodecError::NoOutput);
    MediaBuffer& buffer = *output->buffer();
    // Asks for the room of the largest block, whatever this call will produce, and does so before
    // any input is used.
    if (buffer.tailSpace() < output_buffer_size_) return fail(CodecError::InvalidParams);

    const int produced = converter_->convert(source.data(), frames, buffer.data() + buffer.dataSize());
    // Comes after `convert`, which reads the input's bytes, and before the time stamp below, which
    // needs the base time that the first input sets.
    if (frames > 0) consume(*input, frames);
    if (produced > 0) {
        buffer.setData(buffer.dataOffset(), buffer.dataSize() + produced * to_.bytes);
        // The count is still that of the earlier blocks. From a base of 2 s at 48000 Hz, the third
        // block of 128 frames starts at 2 + 256 / 48000, about 2.0053 s. Dividing the total keeps
        // rounding errors from adding up.
        output->setStartTime(base_time_.value_or(0) + static_cast<double>(frames_produced_) / to_.rate);
        output->setEndTime(kNoTime);
        frames_produced_ += produced;
    }
    return report(CodecError::Success);
}

void PcmConverter::consume(MediaSample& input, int frames) {
    input.buffer()->consume(frames * from_.bytes);
    // A negative start means that the input has no time; it is left so and sets no base.
    if (input.startTime() < 0) return;
    if (!base_time_) base_time_ = input.startTime();
    // The rest of the sample starts later: 128 frames at 48000 Hz move it by about 2.67 ms.
    input.setStartTime(input.startTime() + frames / from_.rate);
}

bool PcmConverter::close() {
    converter_.reset();
    forgetFormats();
    base_time_.reset();
    frames_produced_ = 0;
    return report(CodecError::Success);
}

}  // namespace

Ref<Codec> create_pcm_converter() {
    return make_ref<PcmConverter>();
}

}  // namespace kovix::codecs
