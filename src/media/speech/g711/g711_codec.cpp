/*
 * Wraps G.711 companding in the codec interface, one frame for each call. With voice activity
 * detection on, the encoder analyses each frame and sends samples, a silence descriptor or
 * nothing; the decoder answers with expanded samples, comfort noise, or concealment or silence for
 * a loss. G711Codec checks directions, sizes and rates before either half runs, and narrows the
 * caller's spans to what was used. Both halves keep state between frames, which reset clears and
 * control leaves alone.
 */
#include "media/speech/g711/g711_codec.h"

#include "media/speech/decoder/comfort_noise.h"
#include "media/speech/encoder/speech_analysis.h"
#include "media/speech/g711/loss_concealment.h"
#include "primitives/signal/g711.h"

namespace kvx::speech {
namespace {

using enum SpeechFrameType;

constexpr int kBitRate = 64000;
constexpr int kBitRates[] = {kBitRate};
constexpr int kActiveFrameBytes = coded_frame_bytes(kBitRate);

size_t payload_bytes(SpeechFrameType type) {
    // Types other than these two, kLost included, count as a descriptor, so decode also asks a
    // lost frame that brings a buffer for kSidFrameBytes.
    return type == kActive ? kActiveFrameBytes : type == kUntransmitted ? 0 : kSidFrameBytes;
}

class G711Encoder {
public:
    SpeechFrameType encode_frame(const SpeechCodecOptions& options, ConstSamples frame, std::span<uint8_t> bytes) {
        if (options.modes.vad) {
            SilenceDescriptor descriptor;
            const SpeechFrameType type = analysis_.analyse(frame, descriptor);
            delayed_.advance();
            std::ranges::copy(frame, delayed_.block().begin());
            // The coded frame starts kSubframeSize samples before the new one, so that it lines up
            // with the decision. The delay line is filled before the early return below, or speech
            // after a pause would start with stale samples.
            frame = delayed_.all().first(kFrameSize);
            if (type == kSid) descriptor.pack(bytes.first<kSidFrameBytes>());
            if (type != kActive) return type;
        }
        (options.law == Law::kAlaw ? convert_s16_to_alaw : convert_s16_to_mulaw)(frame.data(), bytes.data(),
                                                                                 kFrameSize);
        return kActive;
    }

private:
    SpeechAnalysis analysis_;
    SignalHistory<kSubframeSize, kFrameSize> delayed_;  ///< By as much as the analysis looks ahead.
};

class G711Decoder {
public:
    void decode_frame(const SpeechCodecOptions& options, SpeechFrameType type, std::span<const uint8_t> bytes,
                      Samples frame) {
        if (type == kActive) {
            (options.law == Law::kAlaw ? convert_alaw_to_s16 : convert_mulaw_to_s16)(bytes.data(), frame.data(),
                                                                                     kFrameSize);
            in_pause_ = false;
        } else if (type == kSid || in_pause_) {
            // The flag tells the noise source whether this descriptor opens a pause, so in_pause_
            // may be set only afterwards.
            if (type == kSid) noise_.describe(SilenceDescriptor::unpack(bytes.first<kSidFrameBytes>()), !in_pause_);
            noise_.generate(frame, options.modes.postfilter);
            in_pause_ = true;
        } else if (options.conceals_losses) {
            // Returns early because conceal_frame stores its own output; passing it on to
            // good_frame would end the loss and store the frame twice.
            return concealment_.conceal_frame(frame);
        } else {
            std::ranges::fill(frame, 0);
        }
        // Comfort noise goes through here as well as speech. It keeps the history complete and the
        // output delay constant across pauses.
        if (options.conceals_losses) concealment_.good_frame(frame);
    }

private:
    bool in_pause_ = false;
    ComfortNoise noise_;
    LossConcealment concealment_;
};

class G711Codec final : public SpeechCodec {
public:
    G711Codec(const SpeechCodecOptions& options, Law law) : SpeechCodec(options) { options_.law = law; }

    SpeechStatus reset(const SpeechCodecModes& modes) override {
        // A refused bit rate leaves modes, encoder and decoder as they were.
        if (const SpeechStatus status = control(modes); status != SpeechStatus::kOk) return status;
        encoder_ = {};
        decoder_ = {};
        return SpeechStatus::kOk;
    }

    SpeechStatus control(const SpeechCodecModes& modes) override {
        if (modes.bit_rate != kBitRate) return SpeechStatus::kBadBitRate;
        options_.modes = modes;
        return SpeechStatus::kOk;
    }

    SpeechStatus encode(SpeechPcmStream& pcm, SpeechBitstream& bits) override {
        if (pcm.bit_rate != kBitRate) return SpeechStatus::kBadBitRate;
        if (pcm.samples.size() < kFrameSize) pcm.samples = {};
        // The type is known only after the analysis, so the buffer must have room for an active
        // frame even if a descriptor or nothing comes out.
        if (options_.direction != Direction::kEncode || pcm.samples.empty() || bits.bytes.size() < kActiveFrameBytes)
            return SpeechStatus::kFailed;

        pcm.samples = pcm.samples.first(kFrameSize);
        const SpeechFrameType type = encoder_.encode_frame(options_, pcm.samples, bits.bytes);
        bits = {bits.bytes.first(payload_bytes(type)), type, kBitRate};
        return SpeechStatus::kOk;
    }

    SpeechStatus decode(SpeechBitstream* bits, SpeechPcmStream& pcm) override {
        if (options_.direction != Direction::kDecode || pcm.samples.size() < kFrameSize) return SpeechStatus::kFailed;
        const SpeechFrameType type = bits ? bits->frame_type : kLost;
        std::span<uint8_t> payload;
        if (bits && bits->bytes.data()) {
            if (bits->bytes.size() < payload_bytes(type)) return SpeechStatus::kBadArgument;
            if (type != kActive && type != kSid && type != kUntransmitted && type != kLost)
                return SpeechStatus::kFailed;
            // The caller's span shrinks to the bytes this frame uses, which shows where the next
            // one begins.
            payload = bits->bytes = bits->bytes.first(payload_bytes(type));
        }
        pcm = {pcm.samples.first(kFrameSize), kBitRate};
        // An untransmitted frame has no bytes and so arrives as kLost, as does a missing buffer.
        // Within a pause that continues the noise; outside one it is treated as a loss.
        decoder_.decode_frame(options_, payload.empty() ? kLost : type, payload, pcm.samples);
        return SpeechStatus::kOk;
    }

private:
    G711Encoder encoder_;
    G711Decoder decoder_;
};

template <Law Companding>
std::unique_ptr<SpeechCodec> construct(const SpeechCodecOptions& options) {
    return std::make_unique<G711Codec>(options, Companding);
}

// Both tables share these defaults. The A-law entry does not bind the mu-law codec, whose
// constructor sets the law from the template argument.
constexpr SpeechCodecOptions kDefaults = {.law = Law::kAlaw,
                                          .modes = {.bit_rate = kBitRate, .vad = true, .postfilter = true}};

}  // namespace

constinit const SpeechCodecFunctions g711_alaw_table = {
    {"G711A", kActiveFrameBytes, kBitRates, kDefaults}, true, construct<Law::kAlaw>};
constinit const SpeechCodecFunctions g711_mulaw_table = {
    {"G711U", kActiveFrameBytes, kBitRates, kDefaults}, true, construct<Law::kMulaw>};

}  // namespace kvx::speech
