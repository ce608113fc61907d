// Runs the encoder over whole signals.
#pragma once

#include "decoding.h"
#include "media/audio/aac/encoder/aac_encoder.h"

namespace kvx::aac {

inline AACEncoderParams settings(int channels, int sample_rate, int bitrate, StereoMode mode = StereoMode::kLeftRight,
                                 bool adaptive = false) {
    AACEncoderParams params;
    params.input = {.channels = channels, .sample_rate = sample_rate};
    params.output.bit_rate = bitrate;
    params.stereoMode = mode;
    params.thresholdAdaptation = adaptive;
    return params;
}

/// Encodes `pcm` and enough silence to get all of it out.
inline std::vector<Bytes> encode(Pcm pcm, AACEncoderParams params) {
    AACEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::kOk);
    // GetInfo fills in the suggested buffer sizes that the lines below depend on.
    encoder.GetInfo(&params);
    // Adds three inputs less one sample a channel, so that rounding down to whole frames gives the
    // source's frames rounded up, plus two: 220500 samples a channel plus 3071 make 218 frames.
    pcm.resize(pcm.size() + 3 * params.suggested_input_size / sizeof(int16_t) - params.input.channels);
    const Bytes bytes = support::bytes_of(pcm);
    MediaData in(bytes), out(params.suggested_output_size);
    std::vector<Bytes> frames;
    Status status;
    while ((status = encoder.ProcessFrame(&in, &out)) == Status::kOk)
        frames.emplace_back(out.Data().begin(), out.Data().end());
    // Running out of input is the normal end; a different status means that encoding failed
    // partway.
    EXPECT_EQ(status, Status::kNeedMoreInput);
    return frames;
}

}  // namespace kvx::aac
