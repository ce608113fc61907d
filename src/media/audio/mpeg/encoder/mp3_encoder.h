// The MPEG audio encoder: interleaved 16-bit PCM in channel-mask order in, frames of layer I, II or III out.
#pragma once

#include <memory>

#include "media/audio/mpeg/encoder/framing/mp3_encoder_params.h"
#include "media/core/codec.h"

namespace kvx {

class MP3Encoder : public AudioCodec {
public:
    KVX_CLASS_IDENTITY(MP3Encoder, AudioCodec);

    MP3Encoder();
    ~MP3Encoder() override;

    /// Rates below 16 kHz are doubled, because MPEG-2.5 is no standard.
    Status Init(BaseCodecParams* params) override;
    /// Takes the PCM of one frame and gives at most one whole frame. Layer III holds frames back while later ones may
    /// still fill them: a null `in` fetches these one by one, and then gives kEndOfStream.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override { return Status::kNotImplemented; }
    Status SetParams(BaseCodecParams*) override { return Status::kNotImplemented; }
    Status GetDuration(float& seconds) override;

    virtual bool IsBitrateSupported(int sample_rate, int layer, int bit_rate, int channels) const;

    /// The frames of silence that push the last input sample through the filter banks.
    int DelayFrames() const;
    /// The same after `input_samples` samples of each channel, of which the zeros that fill up the last frame may
    /// already push the last one through.
    int DelayFrames(int64_t input_samples) const;
    /// By which a decoder's output lags the input.
    double DelaySeconds() const;
    /// Of each channel of the input.
    int FrameInputSamples() const;

private:
    struct Stream;

    std::unique_ptr<Stream> stream_;
};

}  // namespace kvx
