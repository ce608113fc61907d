// The AC-3 decoder: syncframes in, interleaved 16-bit PCM in channel-mask order out.
#pragma once

#include <memory>
#include <string>

#include "media/audio/ac3/output_settings.h"
#include "media/core/codec.h"

namespace kvx {

/// The defaults give two channels of matrix surround.
struct AC3DecoderParams : AudioCodecParams, ac3::OutputSettings {
    KVX_CLASS_IDENTITY(AC3DecoderParams, AudioCodecParams);
};

class AC3Decoder : public AudioCodec {
public:
    KVX_CLASS_IDENTITY(AC3Decoder, AudioCodec);

    AC3Decoder();
    ~AC3Decoder() override;

    Status Init(BaseCodecParams* params) override;
    /// Decodes one syncframe, and consumes whatever precedes it. Damaged blocks are concealed. A header that can't be
    /// decoded gives kInvalidStream with a frame of silence.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    /// Until the first frame it gives only the buffer sizes, the stream types and the channel counts.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// Keeps the settings and the running time.
    Status Reset() override;
    /// A value outside its range leaves that setting as it was.
    Status SetParams(BaseCodecParams* params) override;
    Status GetDuration(float& seconds) override;

    /// Why the stream was found to be of a form that can't be decoded, a sentence; empty where nothing tells why.
    std::string Refusal() const;

private:
    struct Stream;

    std::unique_ptr<Stream> stream_;
};

}  // namespace kvx
