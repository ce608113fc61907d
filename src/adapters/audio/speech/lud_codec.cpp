/*
 * Runs a speech codec that works in frames behind the public codec interface, for input of any
 * length. `open` copies both stream descriptions and lets the subclass's `start` choose a table,
 * create the codec and set the unit sizes that the rest relies on. `process` gathers bytes in
 * `staged_` until a unit is there, and `convertStagedFrame` takes a frame off the front, keeps the
 * time and passes it to the subclass's `convertFrame`. A call without input drains what is staged
 * and pads the last frame.
 */
#include "adapters/audio/speech/lud_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "adapters/audio/kvx_audio_codec.h"
#include "api/media_sample.h"
#include "api/stream_info.h"
#include "api/uncompressed_form.h"
#include "primitives/memory/checked_size.h"

namespace kovix::codecs {

using namespace kvx::speech;

namespace {

// The bit rate follows from the width of a sample or code at 8000 Hz: 16 bits give 128000, and the
// 4-bit codes of G.726 give 32000.
void describe(AudioStreamInfo& output, int stream_type, int bits_per_sample, int bytes_per_frame, int channel_layout) {
    output.setStreamType(stream_type);
    output.setChannelLayout(channel_layout);
    output.setSampleRate(kSpeechPcm.sample_rate);
    output.setChannels(kSpeechPcm.channels);
    output.setBitsPerSample(bits_per_sample);
    output.setBitrate(kSpeechPcm.sample_rate * bits_per_sample);
    output.setBytesPerFrame(bytes_per_frame);
}

}  // namespace

bool LudCodecBase::open(const StreamInfo* input, const StreamInfo* output, const CodecParams*) {
    if (isOpen()) return fail(CodecError::Failed);
    error().reset();
    if (!as_audio(input) || !as_audio(output)) return fail(CodecError::InvalidParams);

    // `start` writes to these copies, for instance the bit rate that was settled on, and leaves
    // the caller's descriptions alone.
    input_info_ = clone_of(input);
    output_info_ = clone_of(output);
    if (start(*as_audio(input_info_.get()), *as_audio(output_info_.get()))) return true;
    // `isOpen` goes by `codec_`, which this path doesn't reset. In both `start` methods creating
    // the codec is the last step that can fail, and a new check belongs ahead of it.
    forgetFormats();
    return false;
}

const SpeechCodecFunctions* LudCodecBase::acceptFormat(const AudioStreamInfo& coded) {
    const SpeechCodecFunctions* table = format_.choose_table(coded);
    // The right stream type without a table means that the subtype was the reason, so the message
    // can say which ones are taken.
    if (!table && format_.subtypes_taken && coded.streamType() == format_.stream_type) {
        fail(CodecError::Unsupported,
             std::string(format_.subtypes_taken) + ", not subtype " + std::to_string(coded.streamSubType()) + ".");
    } else if (!table) {
        fail(CodecError::Unsupported);
    }
    return table;
}

// The caller picks `code`: the decoder fails with Failed, the encoder with Unsupported.
bool LudCodecBase::acceptRateAndChannels(const AudioStreamInfo& audio, int code) {
    using kvx::speech::kSpeechPcm;
    if (audio.sampleRate() == kSpeechPcm.sample_rate && audio.channels() == kSpeechPcm.channels) return true;
    return fail(code, "G.711 and G.726 are coded here at " + std::to_string(kSpeechPcm.sample_rate) +
                          " Hz in one channel, not at " + std::to_string(audio.sampleRate()) + " Hz in " +
                          std::to_string(audio.channels()) + (audio.channels() == 1 ? " channel." : " channels."));
}

bool LudCodecBase::createCodec(const SpeechCodecFunctions& table, Direction direction, const PcmFormat& pcm_format,
                               AudioStreamInfo& coded) {
    // A rate of 0 or less takes the format's default, and for G.726 a stated 33000 becomes 32000.
    // It is written back first because the options below read it.
    coded.setBitrate(table.info.nearest_rate(coded.bitrate() > 0 ? coded.bitrate() : format_.default_bit_rate));
    const SpeechCodecOptions options{.direction = direction,
                                     .pcm_format = pcm_format,
                                     .modes = {.bit_rate = coded.bitrate()},
                                     .conceals_losses = false};
    return table.create(options, codec_) == SpeechStatus::kOk || fail(CodecError::Failed);
}

bool LudCodecBase::process(MediaSample* input, MediaSample* output) {
    error().reset();
    if (!isOpen()) return fail(CodecError::Failed);
    if (!output || !output->buffer()) return fail(CodecError::NullPointer);
    const bool draining = !input || !input->buffer();
    // A drain with nothing staged needs no room, so it succeeds with a buffer of any size.
    const bool has_work = !draining || !staged_.empty();
    if (has_work && output->buffer()->capacity() < output_buffer_size_) return fail(CodecError::NotEnoughBuffer);
    // The test above looks at the capacity and not at the free space, because what the buffer held
    // is thrown away here.
    output->clear();

    // An input that takes several calls keeps its start time, which holds only for its first byte.
    if (!draining && input->startTime() >= 0 && input->startTime() != last_input_time_) {
        last_input_time_ = input->startTime();
        // The staged bytes came before this input, so the first of them is earlier. With 80 bytes
        // of A-law staged, 640 bits at 64000 a second are 0.01 s, and an input at 1.00 s sets the
        // time to 0.99 s.
        const double staged_seconds = 8.0 * staged_.size() / (inputBitsPerSample() * kSpeechPcm.sample_rate);
        next_time_ = std::max(last_input_time_ - staged_seconds, 0.0);
    }
    // Stops when another frame might not fit. Input that isn't consumed by then stays in the
    // caller's buffer for the next call.
    while (output->buffer()->tailSpace() >= output_buffer_size_) {
        // With input, conversion waits for a whole unit; a drain also converts a short rest.
        if (draining ? staged_.empty() : !stageInput(*input->buffer())) break;
        if (!convertStagedFrame(*output)) return fail(CodecError::InvalidStream);
    }
    return true;
}

bool LudCodecBase::stageInput(MediaBuffer& input) {
    // Takes only what the unit lacks: in a unit of 320 bytes with 100 staged, an input of 500
    // gives 220 and keeps 280.
    const int count = std::min(input.dataSize(), input_buffer_size_ - static_cast<int>(staged_.size()));
    staged_.insert(staged_.end(), input.data(), input.data() + count);
    input.consume(count);
    return std::ssize(staged_) == input_buffer_size_;
}

bool LudCodecBase::convertStagedFrame(MediaSample& output) {
    const size_t frame_bytes = kPcmFrameSamples * inputBitsPerSample() / 8;
    const size_t taken = std::min(staged_.size(), frame_bytes);
    // Counts real samples only: 30 bytes of 4-bit codes are 60, and the zeros that fill up the
    // frame are left out. Rounding down drops an odd last byte of 16-bit PCM.
    const int sample_count = static_cast<int>(taken) * 8 / inputBitsPerSample();
    std::array<uint8_t, kPcmFrameBytes> frame{};
    std::copy_n(staged_.begin(), taken, frame.begin());
    staged_.erase(staged_.begin(), staged_.begin() + taken);

    if (next_time_) {
        // One output can hold several frames, and its time is that of the first, so this has to
        // run before `convertFrame` appends. The clock then moves on by the real samples, 60 of
        // them being 0.0075 s.
        if (!has_data(&output)) output.setStartTime(*next_time_);
        *next_time_ += 1.0 * sample_count / kSpeechPcm.sample_rate;
    }
    return convertFrame(std::span(frame).first(frame_bytes), sample_count, *output.buffer());
}

// Anything still staged is lost, so a caller that wants the tail drains it first by calling
// `process` without input.
bool LudCodecBase::close() {
    error().reset();
    codec_.reset();
    staged_.clear();
    next_time_.reset();
    last_input_time_ = kNoTime;
    forgetFormats();
    return true;
}

bool LudDecoder::start(AudioStreamInfo& input, AudioStreamInfo& output) {
    // The input is the coded side here, so the table and the bit rate come from it.
    const SpeechCodecFunctions* table = acceptFormat(input);
    if (!table || !acceptRateAndChannels(input, CodecError::Failed)) return false;
    const PcmFormat pcm_format{.sample_rate = input.sampleRate(), .channels = input.channels()};
    if (!createCodec(*table, Direction::kDecode, pcm_format, input)) return false;

    input_buffer_size_ = table->info.frame_bytes;
    output_buffer_size_ = kPcmFrameBytes;
    describe(output, StreamType::Lpcm, kSpeechPcm.bits_per_sample, sizeof(int16_t), input.channelLayout());
    output.setStreamSubType(StreamSubType::None);
    output.setPcmFlags(0);
    return true;
}

bool LudDecoder::convertFrame(std::span<uint8_t> frame, int sample_count, MediaBuffer& output) {
    std::array<int16_t, kPcmFrameSamples> samples;
    SpeechBitstream bits{frame, SpeechFrameType::kActive, bitRate()};
    SpeechPcmStream pcm{samples};
    // The codec decodes a full frame, padding included, but only the real samples are appended, at
    // two bytes each.
    return codec_->decode(&bits, pcm) == SpeechStatus::kOk &&
           output.append(reinterpret_cast<const uint8_t*>(samples.data()), 2 * sample_count);
}

Ref<StreamInfo> LudEncoder::inputFor(const StreamInfo& coded) const {
    return pcm_16_bit_form_of(coded);
}

SpeakerLayouts LudEncoder::speakersFor(const AudioStreamInfo&) const {
    // Static, because the returned span points at it.
    static constexpr int kSpeakers[] = {ChannelLayout::Mono};
    return {kSpeakers};
}

std::span<const int> LudEncoder::sampleRatesFor(const AudioStreamInfo&) const {
    static constexpr int kRates[] = {kSpeechPcm.sample_rate};
    return kRates;
}

bool LudEncoder::start(AudioStreamInfo& input, AudioStreamInfo& output) {
    const SpeechCodecFunctions* table = acceptFormat(output);
    if (!table || !acceptRateAndChannels(input, CodecError::Unsupported)) return false;
    const PcmFormat pcm_format{input.sampleRate(), input.bitsPerSample(), input.channels()};
    // The sample rate and channel count have passed by now, so what this turns away is another
    // sample width or form.
    if (pcm_format != kSpeechPcm || !is_native_16_bit_pcm(input)) return fail(CodecError::Unsupported);
    // The decoder takes the nearest rate of a header that states it loosely; an encoder codes what it was asked.
    if (output.bitrate() > 0 && !table->info.supports(output.bitrate()))
        return fail(CodecError::InvalidParams, std::string(table->info.name) + " has no bit rate of " +
                                                   std::to_string(output.bitrate()) + " bit/s, only " +
                                                   values_text(table->info.bit_rates, "bit/s") + ".");
    // `bitRate()` and `codeBits()` read `codec_`, so the sizes below can't be worked out before
    // this.
    if (!createCodec(*table, Direction::kEncode, pcm_format, output)) return false;

    input_buffer_size_ = kPcmFrameBytes;
    output_buffer_size_ = coded_frame_bytes(bitRate());
    describe(output, format_.stream_type, codeBits(), output_buffer_size_, input.channelLayout());
    return true;
}

bool LudEncoder::convertFrame(std::span<uint8_t> frame, int sample_count, MediaBuffer& output) {
    // A single byte left over from 16-bit PCM makes no sample, and it ends here without output and
    // without an error.
    if (sample_count == 0) return true;
    std::array<int16_t, kPcmFrameSamples> samples;
    std::memcpy(samples.data(), frame.data(), sizeof samples);
    std::array<uint8_t, kPcmFrameSamples> bytes;
    SpeechPcmStream pcm{samples, bitRate()};
    SpeechBitstream bits{bytes};
    // Codes of less than a byte are written in whole groups of eight.
    const int size = codeBits() == 8 ? sample_count : kvx::ceil_div(sample_count, 8) * codeBits();
    // Eight codes of 4 bits fill 4 bytes, so 60 samples become 8 groups or 32 bytes, the last two
    // from padding. At 8 bits a sample is a byte of its own, and 60 stay 60.
    return codec_->encode(pcm, bits) == SpeechStatus::kOk && output.append(bytes.data(), size);
}

}  // namespace kovix::codecs
