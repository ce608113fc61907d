// Converts interleaved linear PCM in sample format, speaker layout and sample rate, by way of floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapters/pcm/channel_mixer.h"
#include "adapters/pcm/resampler.h"
#include "adapters/pcm/sample_format.h"

namespace kovix::codecs {

class AudioConverter {
public:
    /// Once for each converter. Returns a `CodecError`.
    int open(const AudioStreamInfo& input, const AudioStreamInfo& output);
    /// Why `open` failed, where the speakers of the two sides are the cause; empty otherwise.
    const std::string& refusal() const { return refusal_; }

    /// The most frames that one call of `convert` takes, and gives.
    int blockFrames() const { return block_frames_; }
    int maxOutputFrames() const { return max_output_frames_; }

    /// Returns the number of frames written. No input ends the signal, and brings out what the resampler holds.
    int convert(const uint8_t* source, int frames, uint8_t* destination);

private:
    int openMixer(const AudioStreamInfo& input, const AudioStreamInfo& output);
    int openResampler(int input_rate, int output_rate);
    void mix(int frames);
    int resample(int frames);

    SampleFormat input_format_;
    SampleFormat output_format_;
    int input_channels_ = 0;
    int output_channels_ = 0;
    int block_frames_ = 0;
    int max_output_frames_ = 0;
    std::optional<Mixer7Point1> mixer_;
    std::optional<Resampler> resampler_;
    std::string refusal_;

    std::vector<uint8_t> stored_;  ///< Samples in their stored format, but aligned and little-endian.
    std::vector<float> signal_;    ///< Each stage reads this and writes `spare_`; then the two change places.
    std::vector<float> spare_;
};

}  // namespace kovix::codecs
