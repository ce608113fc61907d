/*
 * Turns 16-bit samples into G.726 codes of 2 to 5 bits and back, at most ten groups of eight a
 * call. A call first takes over the bit rate that its input states, because the size of a group
 * depends on it, then counts whole groups, checks the room, converts, and shortens both streams to
 * what it used. The adaptive coder carries over from call to call, so frames must come in order.
 */
#include "media/speech/g726/g726_codec.h"

#include <algorithm>

#include "primitives/speech/g726.h"

namespace kvx::speech {
namespace {

constexpr size_t kGroupSamples = 8;
constexpr size_t kFrameGroups = kPcmFrameSamples / kGroupSamples;
constexpr int kBitRates[] = {40000, 32000, 24000, 16000};
constexpr SpeechCodecInfo kInfo = {"G726", 50, kBitRates, {.law = Law::kMulaw, .modes = {.bit_rate = 16000}}};

enum class PackingOrder { kMsbFirst, kLsbFirst };

class G726Codec final : public SpeechCodec {
public:
    G726Codec(const SpeechCodecOptions& options, PackingOrder order)
        : SpeechCodec(options), order_(order), adpcm_(options.modes.bit_rate / kSpeechPcm.sample_rate) {}

    SpeechStatus reset(const SpeechCodecModes& modes) override {
        if (!kInfo.supports(modes.bit_rate)) return SpeechStatus::kBadBitRate;
        options_.modes.bit_rate = modes.bit_rate;
        adpcm_ = G726Adpcm(modes.bit_rate / kSpeechPcm.sample_rate);
        return SpeechStatus::kOk;
    }

    // Stores nothing: a new rate takes effect when a frame states it.
    SpeechStatus control(const SpeechCodecModes& modes) override {
        return kInfo.supports(modes.bit_rate) ? SpeechStatus::kOk : SpeechStatus::kBadBitRate;
    }

    SpeechStatus encode(SpeechPcmStream& pcm, SpeechBitstream& bits) override {
        if (options_.direction != Direction::kEncode || pcm.samples.empty()) return SpeechStatus::kFailed;
        if (!follow_rate(pcm.bit_rate)) return SpeechStatus::kBadBitRate;
        // Samples short of a group are left over: 30 make 3 groups and use 24, and 7 make none,
        // which still returns `kOk` with both streams empty.
        const size_t groups = std::min(pcm.samples.size() / kGroupSamples, kFrameGroups);
        if (bits.bytes.size() < groups * group_bytes()) return SpeechStatus::kFailed;

        for (size_t i = 0; i < groups; ++i)
            encode_group(&pcm.samples[i * kGroupSamples], &bits.bytes[i * group_bytes()]);
        pcm.samples = pcm.samples.first(groups * kGroupSamples);
        bits = {bits.bytes.first(groups * group_bytes()), SpeechFrameType::kUntransmitted, pcm.bit_rate};
        return SpeechStatus::kOk;
    }

    SpeechStatus decode(SpeechBitstream* bits, SpeechPcmStream& pcm) override {
        // A lost frame is decoded as zero codes at the current rate, so the adaptation moves on by
        // a whole frame. The largest size does for every rate: at 16000 bit/s it holds 25 groups,
        // of which ten are used.
        uint8_t zeros[kInfo.frame_bytes] = {};
        SpeechBitstream lost_frame{.bytes = zeros, .bit_rate = options_.modes.bit_rate};
        if (!bits) bits = &lost_frame;

        if (options_.direction != Direction::kDecode || bits->bytes.empty()) return SpeechStatus::kFailed;
        if (!follow_rate(bits->bit_rate)) return SpeechStatus::kBadBitRate;
        const size_t groups = std::min(bits->bytes.size() / group_bytes(), kFrameGroups);
        if (pcm.samples.size() < groups * kGroupSamples) return SpeechStatus::kFailed;

        for (size_t i = 0; i < groups; ++i)
            decode_group(&bits->bytes[i * group_bytes()], &pcm.samples[i * kGroupSamples]);
        bits->bytes = bits->bytes.first(groups * group_bytes());
        pcm = {pcm.samples.first(groups * kGroupSamples), bits->bit_rate};
        return SpeechStatus::kOk;
    }

private:
    size_t group_bytes() const { return adpcm_.code_bits(); }

    /// Another rate restarts the adaptation.
    bool follow_rate(int bit_rate) {
        // `reset` drops the adaptation even at an unchanged rate, so it must not run for every
        // frame.
        return bit_rate == options_.modes.bit_rate || reset({.bit_rate = bit_rate}) == SpeechStatus::kOk;
    }

    /// Where field `index` of `count` lies in a group that is read as one number.
    size_t shift_of(size_t index, size_t count, size_t width) const {
        // With 3-bit codes, code 0 is shifted by 3 * 7 = 21 when the high bits come first, else by
        // 0. Code 2 is then shifted by 15 and takes bits 15 to 17, across the first two bytes.
        return width * (order_ == PackingOrder::kMsbFirst ? count - 1 - index : index);
    }
    size_t code_shift(size_t index) const { return shift_of(index, kGroupSamples, adpcm_.code_bits()); }
    size_t byte_shift(size_t index) const { return shift_of(index, group_bytes(), 8); }

    void encode_group(const int16_t* samples, uint8_t* bytes) {
        uint64_t group = 0;
        // The coder gets the upper 14 bits of a sample. Eight 5-bit codes fill 40 bits, so each is
        // widened before a shift of up to 35.
        for (size_t i = 0; i < kGroupSamples; ++i) group |= uint64_t{adpcm_.encode(samples[i] >> 2)} << code_shift(i);
        for (size_t i = 0; i < group_bytes(); ++i) bytes[i] = static_cast<uint8_t>(group >> byte_shift(i));
    }

    void decode_group(const uint8_t* bytes, int16_t* samples) {
        uint64_t group = 0;
        for (size_t i = 0; i < group_bytes(); ++i) group |= uint64_t{bytes[i]} << byte_shift(i);
        for (size_t i = 0; i < kGroupSamples; ++i)
            samples[i] = decode_sample(static_cast<uint8_t>(group >> code_shift(i)));
    }

    // `code` can carry bits of neighbouring codes above its own `code_bits()` low ones, and they
    // reach the coder unmasked.
    int16_t decode_sample(uint8_t code) {
        if (options_.law == Law::kLinear) return static_cast<int16_t>(adpcm_.decode(code) * 4);
        return adpcm_.decode(code, options_.law == Law::kAlaw ? G726Output::kAlaw : G726Output::kMulaw);
    }

    PackingOrder order_;
    G726Adpcm adpcm_;
};

template <PackingOrder Order>
std::unique_ptr<SpeechCodec> construct(const SpeechCodecOptions& options) {
    return std::make_unique<G726Codec>(options, Order);
}

}  // namespace

// Initialised at compile time, so static initialisers in other files can already read both tables.
constinit const SpeechCodecFunctions g726_msb_first_table = {kInfo, false, construct<PackingOrder::kMsbFirst>};
constinit const SpeechCodecFunctions g726_lsb_first_table = {kInfo, false, construct<PackingOrder::kLsbFirst>};

}  // namespace kvx::speech
