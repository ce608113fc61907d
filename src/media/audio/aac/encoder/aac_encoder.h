// The AAC encoder: interleaved 16-bit PCM in channel-mask order in; ADTS frames, an ADIF stream or raw blocks out.
#pragma once

#include <memory>

#include "media/audio/aac/encoder/coding_tools.h"
#include "media/audio/aac/headers/syntax_elements.h"
#include "media/core/codec.h"

namespace kvx {

/// The channels and the sample rate are those of `input`, the bit rate that of `output`.
struct AACEncoderParams : AudioCodecParams {
    KVX_CLASS_IDENTITY(AACEncoderParams, AudioCodecParams);

    enum class HeaderType : unsigned { kAdts, kAdif, kNone };

    aac::AudioObjectType objectType = aac::AudioObjectType::kLowComplexity;
    aac::AudioObjectType extensionObjectType = aac::AudioObjectType::kNone;
    aac::StereoMode stereoMode = aac::StereoMode::kLeftRight;
    HeaderType headerType = HeaderType::kAdts;
    bool thresholdAdaptation = false;
};

class AACEncoder : public AudioCodec {
public:
    KVX_CLASS_IDENTITY(AACEncoder, AudioCodec);

    /// The output lags by this many frames, which the caller pushes out with silence.
    static constexpr int kDelayFrames = 2;
    /// Samples of each channel in a frame without SBR.
    static constexpr int kFrameSamples = 1024;
    /// Samples of each channel that the decoded stream has before the first of the input, without SBR.
    static constexpr int kDelaySamples = kDelayFrames * kFrameSamples;

    /// Whether the encoder has band tables for this sample rate: one of the standard's from 96000 down to 8000 Hz.
    static bool EncodesSampleRate(int hertz);
    /// The least bit rate at which frames of `channels` at `hertz` without SBR code sound, in bit/s: twice what frames
    /// of silence take. Below it a frame's side information leaves too few bits for a band at the coarsest gain, and
    /// sound comes out silent or tens of dB down.
    static int LeastBitRate(int hertz, int channels);

    AACEncoder();
    ~AACEncoder() override;

    Status Init(BaseCodecParams* params) override;
    /// Encodes 1024 samples of each channel, with SBR 2048, or gives kNeedMoreInput.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override { return Status::kNotImplemented; }
    Status GetDuration(float& seconds) override;

private:
    struct Stream;

    std::unique_ptr<Stream> stream_;
};

}  // namespace kvx
