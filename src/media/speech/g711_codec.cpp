// G.711 as a speech codec.
#include "media/speech/speech_codec.h"
#include "primitives/signal/g711.h"

namespace kvx::speech {
namespace {

constexpr int kBitRate = 64000;
constexpr int kBitRates[] = {kBitRate};
// This comes to 80: 64000 / 8000 gives 8 bits for a sample, so each of the 80 samples takes one
// byte.
constexpr int kActiveFrameBytes = coded_frame_bytes(kBitRate);

class G711Codec final : public SpeechCodec {
public:
    // The law comes from the table that constructs the codec and replaces the one in the caller's
    // options, so `options()` agrees with the conversions below.
    G711Codec(const SpeechCodecOptions& options, Law law) : SpeechCodec(options) { options_.law = law; }

    // No sample's code depends on an earlier sample, so starting afresh has nothing to clear and
    // only takes the new modes.
    SpeechStatus reset(const SpeechCodecModes& modes) override { return control(modes); }

    SpeechStatus control(const SpeechCodecModes& modes) override {
        if (modes.bit_rate != kBitRate) return SpeechStatus::kBadBitRate;
        options_.modes = modes;
        return SpeechStatus::kOk;
    }

    SpeechStatus encode(SpeechPcmStream& pcm, SpeechBitstream& bits) override {
        if (pcm.bit_rate != kBitRate) return SpeechStatus::kBadBitRate;
        // Only whole frames are coded: 79 samples fail, and of 200 the first 80 are taken, which
        // leaves 120 for later calls.
        if (options_.direction != Direction::kEncode || pcm.samples.size() < kPcmFrameSamples ||
            bits.bytes.size() < kActiveFrameBytes)
            return SpeechStatus::kFailed;
        pcm.samples = pcm.samples.first(kPcmFrameSamples);
        bits = {bits.bytes.first(kActiveFrameBytes), SpeechFrameType::kActive, kBitRate};
        (options_.law == Law::kAlaw ? convert_s16_to_alaw : convert_s16_to_mulaw)(pcm.samples.data(), bits.bytes.data(),
                                                                                  kPcmFrameSamples);
        return SpeechStatus::kOk;
    }

    SpeechStatus decode(SpeechBitstream* bits, SpeechPcmStream& pcm) override {
        if (options_.direction != Direction::kDecode || pcm.samples.size() < kPcmFrameSamples)
            return SpeechStatus::kFailed;
        if (!bits || bits->frame_type != SpeechFrameType::kActive) return SpeechStatus::kFailed;
        // The length is looked at only once the type is known to be `kActive`: 79 bytes of that
        // type give `kBadArgument`, where another type has already given `kFailed`.
        if (bits->bytes.size() < kActiveFrameBytes) return SpeechStatus::kBadArgument;
        bits->bytes = bits->bytes.first(kActiveFrameBytes);
        pcm = {pcm.samples.first(kPcmFrameSamples), bits->bit_rate};
        (options_.law == Law::kAlaw ? convert_alaw_to_s16 : convert_mulaw_to_s16)(bits->bytes.data(),
                                                                                  pcm.samples.data(), kPcmFrameSamples);
        return SpeechStatus::kOk;
    }
};

// `construct` is a plain function pointer, to which only a lambda without captures converts, so
// the law has to come in as a template parameter.
template <Law Companding>
constexpr SpeechCodecFunctions g711_table(const char* name) {
    return {{name, kActiveFrameBytes, kBitRates, {.law = Law::kAlaw, .modes = {.bit_rate = kBitRate}}},
            false,
            [](const SpeechCodecOptions& options) -> std::unique_ptr<SpeechCodec> {
                return std::make_unique<G711Codec>(options, Companding);
            }};
}

}  // namespace

constinit const SpeechCodecFunctions g711_alaw_table = g711_table<Law::kAlaw>("G711A");
constinit const SpeechCodecFunctions g711_mulaw_table = g711_table<Law::kMulaw>("G711U");

}  // namespace kvx::speech
