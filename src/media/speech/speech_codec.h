// The one interface of the speech codecs, which code 8 kHz mono sound in frames of 10 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kvx::speech {

enum class SpeechStatus : int {
    kBadArgument = -10,  ///< Too few bytes for the frame's type, or a size that is not positive.
    kFailed = -6,
    kBadPcmFormat = -5,
    kBadBitRate = -4,
    kBadVadMode = -2,
    kOk = 0,
};

enum class Direction { kEncode, kDecode, kPcmToPcm /* Only for `query_output_size`. */ };
enum class Law { kLinear, kAlaw, kMulaw };

/// G.711 with discontinuous transmission tells frames apart; G.726 has only `kUntransmitted`, for "no type". The speech
/// frames of G.729 are `kActive` at 8 kbit/s, and the two others of its family.
enum class SpeechFrameType : int {
    kLost = -1,
    kUntransmitted = 0,
    kSid = 1,
    kActive6400 = 2,
    kActive = 3,
    kActive11800 = 4,
};

struct PcmFormat {
    int sample_rate = 8000;
    int bits_per_sample = 16;
    int channels = 1;

    bool operator==(const PcmFormat&) const = default;
};

/// The only format that the codecs take and give.
inline constexpr PcmFormat kSpeechPcm;
inline constexpr int kPcmFrameSamples = 80;
inline constexpr int kPcmFrameBytes = 2 * kPcmFrameSamples;

/// What may change while a codec runs.
struct SpeechCodecModes {
    int bit_rate = 0;
    bool vad = false;         ///< Noise is described instead of sent.
    bool postfilter = false;  ///< For a decoder's comfort noise.
};

struct SpeechCodecOptions {
    Direction direction = Direction::kDecode;
    Law law = Law::kLinear;  ///< Of a G.726 decoder's output. G.711 reports its own law here.
    PcmFormat pcm_format;
    SpeechCodecModes modes;
    /// A G.711 decoder that conceals lost frames gives its output 30 samples late. Otherwise they are silent.
    bool conceals_losses = true;
};

struct SpeechCodecInfo {
    const char* name;
    int frame_bytes;  ///< Of the largest coded frame.
    std::span<const int> bit_rates;
    SpeechCodecOptions options;  ///< The defaults.

    bool supports(int bit_rate) const;
    /// The first of equally near ones.
    int nearest_rate(int bit_rate) const;
};

/// Both streams offer their input or their room; a call that succeeds shortens them to what it consumed or produced.
struct SpeechPcmStream {
    std::span<int16_t> samples;
    int bit_rate = 0;
};

struct SpeechBitstream {
    std::span<uint8_t> bytes;
    SpeechFrameType frame_type = SpeechFrameType::kActive;
    int bit_rate = 0;
};

/// An encoder or a decoder. Each call codes at most one frame, at the bit rate that its input states.
class SpeechCodec {
public:
    virtual ~SpeechCodec() = default;

    const SpeechCodecOptions& options() const { return options_; }

    /// Starts afresh with other modes.
    virtual SpeechStatus reset(const SpeechCodecModes& modes) = 0;
    /// Goes on with other switches.
    virtual SpeechStatus control(const SpeechCodecModes& modes) = 0;
    virtual SpeechStatus encode(SpeechPcmStream& pcm, SpeechBitstream& bits) = 0;
    /// Null stands for a lost frame.
    virtual SpeechStatus decode(SpeechBitstream* bits, SpeechPcmStream& pcm) = 0;
    /// No codec has another frame size.
    SpeechStatus set_frame_size(int bytes) { return bytes > 0 ? SpeechStatus::kFailed : SpeechStatus::kBadArgument; }

protected:
    explicit SpeechCodec(const SpeechCodecOptions& options) : options_(options) {}

    SpeechCodecOptions options_;
};

/// One variant of a codec.
struct SpeechCodecFunctions {
    SpeechCodecInfo info;
    bool has_vad;
    /// Trusts the options.
    std::unique_ptr<SpeechCodec> (*construct)(const SpeechCodecOptions& options);

    SpeechStatus create(const SpeechCodecOptions& options, std::unique_ptr<SpeechCodec>& codec) const;
    /// The most bytes that `input_bytes`, at least one frame, can turn into.
    SpeechStatus query_output_size(const SpeechCodecOptions& options, int bit_rate, int input_bytes,
                                   int& output_bytes) const;
};

/// Of a frame that is sent in full.
constexpr int coded_frame_bytes(int bit_rate) {
    return bit_rate / kSpeechPcm.sample_rate * kPcmFrameSamples / 8;
}
inline constexpr int kSidFrameBytes = 2;

}  // namespace kvx::speech
