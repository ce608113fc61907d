/*
 * Converts PCM a block at a time through a chain of stages: stored bytes, aligned little-endian
 * samples, floats, mixing and resampling, and back. `open` decides which stages are needed and
 * sizes the buffers for the largest block, and it must succeed before `convert` is called. An
 * absent mixer or resampler means that its stage is skipped. The float stages share two buffers,
 * which change places after each one.
 */
#include "adapters/pcm/audio_converter.h"

#include <algorithm>
#include <bit>
#include <sstream>
#include <string>

#include "api/stream_text.h"
#include "corvana/error_info.h"

namespace kovix::codecs {
namespace {

// The block where the rates agree; as many frames come out as go in.
constexpr int kBlockFrames = 128;

/// A block of more samples than this is asked for only by a header that lies about its rate or its channels.
constexpr int64_t kMaxBlockSamples = 1 << 24;

// True if the layout has one speaker bit for each channel: two bits fit 2 channels, but an empty
// layout doesn't. The cast is there because `std::popcount` takes unsigned types only.
bool layout_fits(const AudioStreamInfo& info) {
    return std::popcount(static_cast<unsigned>(info.channelLayout())) == info.channels();
}

}  // namespace

int AudioConverter::open(const AudioStreamInfo& input, const AudioStreamInfo& output) {
    const auto input_format = SampleFormat::of(input);
    const auto output_format = SampleFormat::of(output);
    // Leaves `refusal_` empty, so a caller that wants a text for this case has to make its own.
    if (!input_format || !output_format) return CodecError::Unsupported;
    if (input.sampleRate() < 1) {
        refusal_ = "Sound of " + std::to_string(input.sampleRate()) +
                   " samples a second can't be converted: the stream tells no sample rate.";
        return CodecError::InvalidParams;
    }
    if (output.sampleRate() < 1) {
        refusal_ = "Sound can't be converted to " + std::to_string(output.sampleRate()) +
                   " samples a second: the output tells no sample rate.";
        return CodecError::InvalidParams;
    }
    input_format_ = *input_format;
    output_format_ = *output_format;
    input_channels_ = input.channels();
    output_channels_ = output.channels();

    const bool resamples = input.sampleRate() != output.sampleRate();
    block_frames_ = resamples ? Resampler::kMaxInputFrames : kBlockFrames;
    const int64_t output_frames =
        resamples ? Resampler::maxOutputFrames(block_frames_, input.sampleRate(), output.sampleRate()) : kBlockFrames;
    // The buffers serve both ends of the chain, so they take the larger frame count and the larger
    // channel count. From 6 channels to 2 at one rate, that is 128 * 6 = 768 samples.
    const int64_t frames = std::max<int64_t>(block_frames_, output_frames);
    const int channels = std::max(input_channels_, output_channels_);
    // Dividing the limit avoids a product that could overflow. For 2 channels, up to 8388608
    // frames pass. The check also keeps `output_frames` within an int for the cast below.
    if (frames > kMaxBlockSamples / channels) {
        refusal_ = "Sound of " + std::to_string(input.sampleRate()) + " samples a second can't be converted to " +
                   std::to_string(output.sampleRate()) + ": the rates lie too far apart.";
        return CodecError::InvalidParams;
    }
    max_output_frames_ = static_cast<int>(output_frames);

    if (const int error = openMixer(input, output)) return error;
    if (const int error = openResampler(input.sampleRate(), output.sampleRate())) return error;
    signal_.resize(frames * channels);
    spare_.resize(frames * channels);
    // Holds the input's samples first and the output's later, so it has room for the wider format,
    // and for no less than a float a sample.
    stored_.resize(frames * channels *
                   std::max<size_t>({sizeof(float), size_t(input_format_.bytes), size_t(output_format_.bytes)}));
    return CodecError::Success;
}

int AudioConverter::openMixer(const AudioStreamInfo& input, const AudioStreamInfo& output) {
    // Equal layouts need no mixer, even if both are empty, as long as the channel counts agree
    // too.
    if (input.channelLayout() == output.channelLayout() && input_channels_ == output_channels_)
        return CodecError::Success;
    if (input.channelLayout() != output.channelLayout()) {
        mixer_ = Mixer7Point1::between(input.channelLayout(), output.channelLayout());
        // The mixer steps through frames by the number of speakers in each layout. If a channel
        // count differed from that, it would read or write at the wrong places.
        if (mixer_ && layout_fits(input) && layout_fits(output)) return CodecError::Success;
    }
    std::ostringstream text;
    const auto channels = [](int count) { return std::to_string(count) + (count == 1 ? " channel" : " channels"); };
    text << "Nothing here mixes " << channels(input_channels_) << " (" << speakers_text(input.channelLayout())
         << ") into " << channels(output_channels_) << " (" << speakers_text(output.channelLayout())
         << "): the mixer takes layouts that put each channel on a speaker of its own, of 7.1 and the back centre.";
    refusal_ = text.str();
    return CodecError::InvalidParams;
}

int AudioConverter::openResampler(int input_rate, int output_rate) {
    if (input_rate == output_rate) return CodecError::Success;
    // The smaller channel count matches the order in `convert`: 6 to 2 is mixed first and 1 to 2
    // is mixed last, so the resampler sees 2 channels and 1. Change the two together.
    resampler_ = Resampler::create(input_rate, output_rate, std::min(input_channels_, output_channels_));
    if (resampler_) return CodecError::Success;
    refusal_ = "Sound of " + std::to_string(input_rate) + " samples a second can't be converted to " +
               std::to_string(output_rate) + ": no filter between the two rates can be designed.";
    return CodecError::InvalidParams;
}

// The caller must keep `frames` within `blockFrames()` and give room for `maxOutputFrames()`
// frames; neither is checked here.
int AudioConverter::convert(const uint8_t* source, int frames, uint8_t* destination) {
    // A change of the byte order alone needs no floats, which could not hold 32-bit integers.
    const bool keeps_values = !mixer_ && !resampler_ && input_format_.type == output_format_.type;

    const int input_samples = frames * input_channels_;
    if (frames > 0) {
        input_format_.swapIfBigEndian(source, stored_.data(), input_samples);
        if (!keeps_values) input_format_.toFloat(stored_.data(), std::span(signal_).first(input_samples));
    }

    // The resampler, the costly stage, works on the smaller number of channels.
    const bool mixes_first = output_channels_ < input_channels_;
    // These stages also run for zero frames: mixing then does nothing, but the resampler must be
    // called to give out what it holds.
    if (mixer_ && mixes_first) mix(frames);
    // The count changes here, so the later steps and the return value use the resampled one.
    if (resampler_) frames = resample(frames);
    if (mixer_ && !mixes_first) mix(frames);

    const int output_samples = frames * output_channels_;
    if (frames > 0) {
        // When the values are kept, `stored_` still holds the input's samples, and the swap below
        // writes them out directly.
        if (!keeps_values) output_format_.fromFloat(std::span(signal_).first(output_samples), stored_.data());
        output_format_.swapIfBigEndian(stored_.data(), destination, output_samples);
    }
    return frames;
}

void AudioConverter::mix(int frames) {
    // The mixer's input and output must not overlap, hence the second buffer. Swapping the vectors
    // copies no samples.
    mixer_->mix(signal_.data(), spare_.data(), frames);
    signal_.swap(spare_);
}

int AudioConverter::resample(int frames) {
    const int produced = resampler_->process(signal_.data(), frames, spare_.data());
    signal_.swap(spare_);
    return produced;
}

}  // namespace kovix::codecs
