// The MPEG audio decoder: frames of any layer in, interleaved 16-bit PCM in channel-mask order out.
#pragma once

#include <memory>
#include <optional>

#include "media/audio/mpeg/headers/info_header.h"
#include "media/core/codec.h"

namespace kvx {

/// Optional: a plain `AudioCodecParams` gives these defaults.
struct MP3DecoderParams : AudioCodecParams {
    KVX_CLASS_IDENTITY(MP3DecoderParams, AudioCodecParams);

    unsigned lfe_mode = 0;           ///< 1 leaves zeros between the samples of the low-frequency channel
    unsigned check_next_header = 0;  ///< 1 takes a frame only if a matching header follows, as the first must
};

class MP3Decoder : public AudioCodec {
public:
    KVX_CLASS_IDENTITY(MP3Decoder, AudioCodec);

    MP3Decoder();
    ~MP3Decoder() override;

    Status Init(BaseCodecParams* params) override;
    /// Decodes one frame, and consumes whatever precedes it. A damaged frame gives silence. The first frame fixes the
    /// version, the layer and the sample rate, also beyond a Reset, until frames of another that confirm each other
    /// take over.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    /// Until the first frame it gives only the buffer sizes, and kNothingDecoded.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;
    Status SetParams(BaseCodecParams*) override { return Status::kNotImplemented; }
    /// The input has ended, and the caller puts zeros behind its last bytes, so that a frame that the end cuts short
    /// is decoded as far as it goes. A first frame that only they follow is then the whole stream, which needs no
    /// header behind it. Reset forgets it.
    Status EndInput();
    /// What has been decoded since Init or Reset.
    Status GetDuration(float& seconds) override;

    /// What of the sound decoded is no sound, as the encoder's tag behind the header in front of the stream tells it.
    struct ToldLead {
        mpa::TaggedLead samples;
        int sample_rate = 0;
    };
    /// Nothing before such a header has been passed over, or where the stream has none.
    std::optional<ToldLead> told_lead() const;

private:
    class Stream;

    std::unique_ptr<Stream> stream_;
};

}  // namespace kvx
