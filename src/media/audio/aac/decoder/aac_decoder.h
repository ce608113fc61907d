// The AAC decoder: ADTS, ADIF or raw access units in, interleaved 16-bit PCM in channel-mask order out. It also
// takes lossless audio (ALS), whose samples keep their depth.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "media/audio/aac/als/stream.h"
#include "media/audio/aac/decoder/sbr_stage.h"
#include "media/audio/id3_skipper.h"
#include "media/core/codec.h"

namespace kvx {

/// Raw access units have the input type kAacMp4, and their AudioSpecificConfig as `initial_data`. Other forms are
/// recognised from the stream.
struct AACDecoderParams : AudioCodecParams {
    KVX_CLASS_IDENTITY(AACDecoderParams, AudioCodecParams);

    static constexpr int kSbrComplex = 18, kSbrLowPower = 28;
    static constexpr int kSbrEnabled = 777;
    static constexpr int kPsOff = 0, kPsBaseline = 111, kPsFull = 411;

    int sbrMode = kSbrComplex;    ///< with any other mode than these two, the SBR and PS settings are ignored
    int sbrDownsampled = 0;       ///< 1: output at the core's rate; a configuration that signals SBR overrides it
    int sbrEnable = kSbrEnabled;  ///< any other value leaves only the core
    int psMode = kPsFull;         ///< implies complex SBR at twice the rate, unless a configuration gives SBR the
                                  ///< core's rate or signals parametric stereo off
    int layerToDecode = -1;       ///< BSAC enhancement layers beyond the base layer; -1 for all
};

class AACDecoder : public AudioCodec {
public:
    KVX_CLASS_IDENTITY(AACDecoder, AudioCodec);

    AACDecoder();
    ~AACDecoder() override;

    Status Init(BaseCodecParams* params) override;

    /// Decodes one raw data block. A damaged one is consumed and gives kInvalidStream with a frame of silence. After
    /// kBufferTooSmall the same call may be repeated with more room.
    Status ProcessFrame(MediaData* in, MediaData* out) override;
    /// The same, for a reader that describes the stream, with a frame of silence in place of its sound: parsing a
    /// block finds its SBR and parametric stereo, so GetInfo tells after it what it tells after ProcessFrame.
    Status ParseFrame(MediaData* in, MediaData* out);

    /// Until the first frame it gives only the buffer sizes, and kNothingDecoded.
    Status GetInfo(BaseCodecParams* params) override;

    Status Close() override;
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override;

    /// After Init: the stream begins at this time of the input, which the first frame given may lie beyond, as after a
    /// seek. Lossless audio places its frames by it, as the length of its last frame depends on where it stands.
    void StartStreamAt(double seconds);

    /// What has been decoded since Init or Reset; for lossless audio, the whole stream.
    Status GetDuration(float& seconds) override;

    /// Why the stream was found to be of a form that can't be decoded, a sentence; empty where nothing tells why.
    const std::string& Refusal() const { return refusal_; }

private:
    /// All that depends on the form and the format of the stream.
    struct Stream;

    Status OpenAccessUnits(MediaData& config);
    Status OpenElementaryStream(MediaData& in);
    Status FollowElementaryStream(MediaData& in);
    Status SkipUndecodableFrame(MediaData& in, MediaData& out);
    Status OpenLosslessStream(MediaData& in);
    Status ReadFrame(MediaData* in, MediaData* out, bool makes_sound);
    Status DecodeFrame(MediaData& in, MediaData& out, bool makes_sound);

    bool initialized() const { return allocator() != nullptr; }

    Id3Skipper id3_;
    aac::SbrSettings sbr_settings_;
    int layer_to_decode_ = -1;
    std::string refusal_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<als::Stream> lossless_;  ///< in place of `stream_`
    std::optional<double> stream_start_;
};

}  // namespace kvx
