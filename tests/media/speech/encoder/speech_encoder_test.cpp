/*
 * Codes synthetic signals with the G.729 encoder and measures what comes back. encode() turns a
 * signal into packed frames, which go to ffmpeg as the outside judge or to SpeechDecoder, and the
 * output is held against as_heard() of the same source as a signal-to-noise ratio. Other tests
 * look at the frames themselves, or compare the synthesis that encoder and decoder each keep. Both
 * carry state from frame to frame, so a run starts with fresh ones and feeds them the frames in
 * order.
 */
#include "media/speech/encoder/speech_encoder.h"

#include "media/speech/decoder/speech_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "support/judge.h"
#include "support/signals.h"

namespace kvx::speech::g729 {
namespace {

using namespace support;

/// A vowel whose pitch glides and whose level swells.
std::vector<int16_t> vowel(int frame_count) {
    std::vector<int16_t> samples(frame_count * kFrameSize);
    double phase = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        // The pitch glides between 80 and 220 Hz.
        const double pitch = 150 + 70 * std::sin(n / 1500.0);
        // Adding up the phase sample by sample keeps the wave continuous while the pitch moves;
        // multiplying n by the current pitch would make it jump.
        phase += 2 * std::numbers::pi * pitch / 8000;
        double sum = 0;
        // The fundamental is left out and the sum stays below 3400 Hz: at a pitch of 150 Hz it
        // takes harmonics 2 to 22. The divisor shapes one resonance at 600 Hz, so a harmonic at
        // 850 Hz has half the weight of one at the peak.
        for (int harmonic = 2; harmonic * pitch < 3400; ++harmonic)
            sum += std::sin(harmonic * phase) / (1 + std::pow((harmonic * pitch - 600) / 250, 2));
        samples[n] = static_cast<int16_t>(sum * 1500 * (1.3 + std::sin(n / 700.0)));
    }
    return samples;
}

/// Nine steady notes, which backward prediction serves best.
std::vector<int16_t> chord(int frame_count) {
    std::vector<int16_t> samples(frame_count * kFrameSize);
    for (const double frequency : {262, 330, 392, 523, 784, 1047, 1319, 1976, 2637}) {
        const std::vector<int16_t> tone = tones({frequency}, 8000, frame_count * kFrameSize, 0.03);
        for (size_t n = 0; n < samples.size(); ++n) samples[n] += tone[n];
    }
    return samples;
}

/// As the encoder sees it: through both high-pass filters, and a subframe late.
std::vector<int16_t> as_heard(std::vector<int16_t> samples) {
    Biquad(kInputHighPass).filter(samples);
    Biquad(kOutputHighPass).filter(samples);
    // The zeros bring expected[n] level with decoded[n]. They also make the result a subframe
    // longer than the source, which the measures below allow for by stopping at the shorter
    // signal.
    samples.insert(samples.begin(), kSubframeSize, 0);
    return samples;
}

// Ratio of the signal's energy to that of the difference: an error of a tenth of the amplitude
// gives 20 dB. Signals that agree exactly, and aren't silent, give infinity, which passes any
// lower bound.
double snr_db(ConstSamples expected, ConstSamples decoded) {
    double signal = 0, noise = 0;
    for (size_t n = 0; n < std::min(expected.size(), decoded.size()); ++n) {
        signal += std::pow(expected[n], 2);
        noise += std::pow(expected[n] - decoded[n], 2);
    }
    return 10 * std::log10(signal / noise);
}

/// The mean over frames of their SNR, each within -10 and 35 dB, so that quiet frames count as much as loud ones.
double segmental_snr_db(ConstSamples expected, ConstSamples decoded) {
    double sum = 0;
    // Only whole frames count, so the extra subframe from as_heard() drops out. The signals must
    // hold at least one frame, as the sum is divided by this count.
    const size_t frames = std::min(expected.size(), decoded.size()) / kFrameSize;
    for (size_t i = 0; i < frames; ++i)
        sum += std::clamp(
            snr_db(expected.subspan(i * kFrameSize, kFrameSize), decoded.subspan(i * kFrameSize, kFrameSize)), -10.0,
            35.0);
    return sum / static_cast<double>(frames);
}

// The encoder comes by value, so a caller can pass a temporary whose state then runs through the
// whole signal. The rates are taken in turn, one per frame: with two of them, even frames get the
// first and odd frames the second. Each must be a rate that the encoder's mode accepts, as the
// result is dereferenced at once. Samples after the last whole frame are dropped.
std::vector<PackedFrame> encode(SpeechEncoder encoder, ConstSamples samples, const std::vector<Rate>& rates) {
    std::vector<PackedFrame> frames;
    for (size_t at = 0; at + kFrameSize <= samples.size(); at += kFrameSize)
        frames.push_back(
            *encoder.encode_frame(samples.subspan(at).first<kFrameSize>(), rates[frames.size() % rates.size()]));
    return frames;
}

TEST(SpeechEncoder, TheJudgeDecodesWhatFollowsTheSource) {
    const std::vector<int16_t> source = vowel(150);
    // The high-pass filters of both ends shift the phase, and the encoder looks a subframe ahead.
    const std::vector<int16_t> expected = as_heard(source);

    // Each case holds the rates to cycle through, the bit rate told to the judge and the least SNR
    // in dB. The third case switches rate at every frame and still decodes as one plain 8 kbit/s
    // stream.
    const std::tuple<std::vector<Rate>, int, double> cases[] = {{{Rate::k8000}, 8000, 12},
                                                                {{Rate::k8000Reduced}, 8000, 12},
                                                                {{Rate::k8000, Rate::k8000Reduced}, 8000, 12},
                                                                {{Rate::k6400}, 6400, 8}};
    for (const auto& [rates, bit_rate, least_snr] : cases) {
        Bytes stream;
        for (const PackedFrame& frame : encode(SpeechEncoder(std::nullopt), source, rates))
            stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
        // Compares durations, cross-multiplied to stay in integers: 80 samples at 8000 Hz last 10
        // ms, which is 10 bytes at 8 kbit/s and 8 bytes at 6.4 kbit/s. A frame of the wrong size
        // would also put the judge out of step for the rest of the stream.
        ASSERT_EQ(stream.size() * 8 * 8000, source.size() * bit_rate);
        const TempDir dir;
        const auto decoded =
            ffmpeg_decode_audio(dir.write("a.bin", stream), "-f g729 -bit_rate " + std::to_string(bit_rate));
        EXPECT_GT(snr_db(expected, decoded), least_snr) << static_cast<int>(rates.back());
    }
}

TEST(SpeechEncoder, SteadyMusicTurnsTheHighRateToBackwardPrediction) {
    std::map<int, int> modes;
    // The encoder is fixed at 11.8 kbit/s while each call asks for 8 kbit/s; the assertions below
    // show that the mode wins. The second argument turns on discontinuous transmission, so they
    // also show that steady music isn't taken for background noise.
    for (const PackedFrame& frame : encode(SpeechEncoder(Rate::k11800, true), chord(200), {Rate::k8000})) {
        ASSERT_EQ(frame.type, FrameType::k11800);
        ASSERT_EQ(frame.bytes.size(), 15u);
        // 10 ms at 11.8 kbit/s make 118 bits, so 15 bytes leave two spare bits at the end, which
        // must be zero.
        EXPECT_EQ(frame.bytes.back() & 3, 0);
        // The top two bits of a frame tell its kind of prediction; 0b11 is the backward one.
        ++modes[frame.bytes[0] >> 6];
    }
    // The sum reaches 200 only if no frame carried 0b01 or 0b10.
    EXPECT_EQ(modes[0b00] + modes[0b11], 200);
    EXPECT_GT(modes[0b11], 100);
}

// The encoder chooses its parameters against its own copy of the decoder's output, so any
// difference between the two would feed into later frames. The signal passes from speech through
// music and faint noise back to speech, to make the coder change its kind of frame on the way.
TEST(SpeechEncoder, ItsOwnSynthesisIsTheDecodersExactly) {
    std::vector<int16_t> samples = vowel(100);
    for (const int16_t sample : chord(100)) samples.push_back(sample);
    // Maps a byte to the range -32 to 31, a faint noise.
    for (const uint8_t byte : random_bytes(300 * kFrameSize)) samples.push_back(static_cast<int16_t>((byte - 128) / 4));
    for (const int16_t sample : vowel(60)) samples.push_back(sample);

    struct Case {
        // Without a mode, the rate given with each frame decides.
        std::optional<Rate> mode;
        std::vector<Rate> rates;
        bool dtx;
        int least_sid_frames;
        int least_backward_frames;
    };
    // At 11.8 kbit/s alone, the music detector holds this noise for sound.
    const Case cases[] = {{std::nullopt, {Rate::k8000}, false, 0, 0},
                          {std::nullopt, {Rate::k11800}, false, 0, 200},
                          {std::nullopt, {Rate::k8000, Rate::k11800, Rate::k8000Reduced, Rate::k11800}, false, 0, 40},
                          {Rate::k11800, {Rate::k11800}, true, 0, 200},
                          {std::nullopt, {Rate::k11800, Rate::k8000, Rate::k8000}, true, 30, 0},
                          {Rate::k8000, {Rate::k8000}, true, 10, 0}};
    for (const Case& each : cases) {
        SpeechEncoder encoder(each.mode, each.dtx);
        SpeechDecoder decoder;
        std::map<int, int> kinds;
        std::array<int16_t, kFrameSize> out;
        for (size_t at = 0, index = 0; at + kFrameSize <= samples.size(); at += kFrameSize, ++index) {
            const PackedFrame frame = *encoder.encode_frame(std::span(samples).subspan(at).first<kFrameSize>(),
                                                            each.rates[index % each.rates.size()]);
            // Frames of 11.8 kbit/s are counted under 10 plus their top two bits, so backward
            // prediction is 13. The others are counted under their own type number, where 1 is a
            // SID frame.
            ++kinds[frame.type == FrameType::k11800 ? 10 + (frame.bytes[0] >> 6) : static_cast<int>(frame.type)];
            // The type crosses over by its number, so FrameType and SpeechFrameType must agree on
            // their values.
            decoder.decode(SpeechFrameType{static_cast<int>(frame.type)}, frame.bytes, out, true);
            // Stops at the first frame that differs, because the state carried on would make the
            // following ones differ too.
            ASSERT_TRUE(std::ranges::equal(decoder.synthesis(), encoder.synthesis()))
                << static_cast<int>(each.rates.back()) << " " << each.dtx << " frame " << index;
        }
        EXPECT_GE(kinds[1], each.least_sid_frames);
        EXPECT_GE(kinds[13], each.least_backward_frames);
    }
}

TEST(SpeechEncoder, EveryRateDecodesToTheSourceAndAsTheJudgeDecodesIt) {
    // At 11.8 kbit/s both are coded mostly with backward prediction, and the chord's postfilter fades.
    const std::vector<int16_t> speech = vowel(150), music = chord(150);
    // The two bounds are for the SNR over the whole signal and for the mean over frames.
    const std::tuple<const std::vector<int16_t>&, Rate, double, double> cases[] = {{speech, Rate::k8000, 15, 15},
                                                                                   {speech, Rate::k6400, 13, 14},
                                                                                   {speech, Rate::k11800, 19, 22},
                                                                                   {music, Rate::k11800, 12, 13}};
    for (const auto& [source, rate, least_snr, least_segmental_snr] : cases) {
        const std::vector<int16_t> expected = as_heard(source);
        SpeechDecoder decoder;
        Bytes stream;
        std::vector<int16_t> ours(source.size());
        const std::vector<PackedFrame> frames = encode(SpeechEncoder(rate), source, {rate});
        for (size_t i = 0; i < frames.size(); ++i) {
            decoder.decode(SpeechFrameType{static_cast<int>(frames[i].type)}, frames[i].bytes,
                           Samples(ours).subspan(i * kFrameSize, kFrameSize), true);
            stream.insert(stream.end(), frames[i].bytes.begin(), frames[i].bytes.end());
        }
        EXPECT_GT(snr_db(expected, ours), least_snr) << static_cast<int>(rate);
        EXPECT_GT(segmental_snr_db(expected, ours), least_segmental_snr) << static_cast<int>(rate);
        // The judge has no decoder of 11.8 kbit/s.
        if (rate == Rate::k11800) continue;
        const TempDir dir;
        const auto judged = ffmpeg_decode_audio(
            dir.write("a.bin", stream), "-f g729 -bit_rate " + std::to_string(rate == Rate::k6400 ? 6400 : 8000));
        // Both decoders read the same bytes, so the coding loss cancels out and a much higher
        // bound than the one against the source applies.
        EXPECT_GT(snr_db(judged, ours), 28) << static_cast<int>(rate);
    }
}

TEST(SpeechDecoder, ThePostfilterFadesOutWhileBackwardPredictionDominates) {
    struct Case {
        std::vector<int16_t> source;
        Rate rate;
        bool fades;
    };
    const Case cases[] = {
        {chord(200), Rate::k11800, true}, {chord(200), Rate::k8000, false}, {vowel(200), Rate::k11800, true}};
    for (const auto& [source, rate, fades] : cases) {
        SpeechDecoder decoder;
        Biquad high_pass(kOutputHighPass);
        std::vector<int16_t> postfiltered(source.size()), plain(source.size());
        const std::vector<PackedFrame> frames = encode(SpeechEncoder(rate), source, {rate});
        for (size_t i = 0; i < frames.size(); ++i) {
            const Samples out = Samples(postfiltered).subspan(i * kFrameSize, kFrameSize);
            decoder.decode(SpeechFrameType{static_cast<int>(frames[i].type)}, frames[i].bytes, out, true);
            // The synthesis is the signal before the postfilter. It has to be copied after each
            // decode(), as the next call brings the next frame's.
            std::ranges::copy(decoder.synthesis(), plain.begin() + i * kFrameSize);
        }
        // Runs once over the joined signal, so that the filter's memory carries across frame
        // borders as it does in the decoder.
        high_pass.filter(plain);
        // When it has faded, only the high-pass filter is left.
        const size_t late = 150 * kFrameSize;
        // Compares only the last 50 of the 200 frames, which leaves the fade 1.5 s to complete.
        const double difference = snr_db(ConstSamples(plain).subspan(late), ConstSamples(postfiltered).subspan(late));
        // Works in both directions: above 40 dB the postfilter has practically gone, and a case
        // that shouldn't fade must stay at or below that.
        EXPECT_EQ(difference > 40, fades) << difference;
        EXPECT_GT(difference, 10);
    }
}

TEST(SpeechEncoder, ALostFrameIsBridgedNearItsLevelAndNothingAfterItGrowsLouder) {
    constexpr size_t kLost = 100;
    // Adding 1 keeps the logarithm finite for a silent frame, whose level becomes 0 dB.
    const auto level = [](ConstSamples x) { return 10 * std::log10(sum_squares_shift_s16(x) + 1.0); };
    for (const Rate rate : {Rate::k8000, Rate::k6400, Rate::k11800}) {
        const std::vector<PackedFrame> frames = encode(SpeechEncoder(rate), vowel(120), {rate});
        // Both decoders get the same frames but for number 100, so a later difference can only
        // come from that loss.
        SpeechDecoder intact, bridging;
        std::array<int16_t, kFrameSize> whole, damaged;
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto type = SpeechFrameType{static_cast<int>(frames[i].type)};
            intact.decode(type, frames[i].bytes, whole, true);
            bridging.decode(i == kLost ? SpeechFrameType::kLost : type, frames[i].bytes, damaged, true);
            // Positive where the bridged output is the quieter one. It may be up to 4 dB quieter
            // in the lost frame and 12 dB afterwards, but less than 1 dB louder.
            const double fainter = level(whole) - level(damaged);
            if (i < kLost) continue;
            // Periodic speech recovers slowly, as the past excitation carries the loss on.
            EXPECT_LT(fainter, i == kLost ? 4 : 12) << static_cast<int>(rate) << " " << i;
            EXPECT_GT(fainter, -1) << static_cast<int>(rate) << " " << i;
        }
    }
}

TEST(SpeechEncoder, BackgroundNoiseIsOnlyDescribed) {
    std::vector<int16_t> samples;
    for (const uint8_t byte : random_bytes(400 * kFrameSize)) samples.push_back(static_cast<int16_t>((byte - 128) / 4));
    for (const int16_t sample : vowel(20)) samples.push_back(sample);
    for (const Rate rate : {Rate::k8000, Rate::k8000Reduced, Rate::k6400}) {
        const std::vector<PackedFrame> frames = encode(SpeechEncoder(rate, true), samples, {rate});
        // The detector takes a second or two to learn the background.
        const auto settled = std::span(frames).subspan(200, 200);
        EXPECT_GT(std::ranges::count(settled, FrameType::kUntransmitted, &PackedFrame::type), 140);
        EXPECT_EQ(std::ranges::find(frames, FrameType::kSid, &PackedFrame::type)->bytes.size(), 2u);
        // The final frame lies in the vowel, so it must be speech again: at least the 8 bytes of
        // 6.4 kbit/s, where a SID frame has 2.
        EXPECT_GE(frames.back().bytes.size(), 8u);
    }
}

TEST(SpeechEncoder, TakesAnySignalAtAnyRateButRefusesWhatItsModeCannotServe) {
    std::vector<int16_t> samples(20 * kFrameSize);
    // Full-scale square waves, 60 frames for each period, follow 20 frames of silence. With period
    // 19, nine samples are high and ten low.
    for (const int period : {2, 19, 50, 286})
        for (int n = 0; n < 60 * kFrameSize; ++n) samples.push_back(n % period < period / 2 ? INT16_MAX : INT16_MIN);
    for (const int16_t sample : samples_of<int16_t>(random_bytes(8000))) samples.push_back(sample);
    const std::vector<Rate> all = {Rate::k8000, Rate::k8000Reduced, Rate::k6400, Rate::k11800};
    // The frames are thrown away; this only asks that each signal can be encoded at each fixed
    // rate.
    for (const Rate rate : all) encode(SpeechEncoder(rate), samples, {rate});
    EXPECT_EQ(encode(SpeechEncoder(std::nullopt, true), samples, all).size(), samples.size() / kFrameSize);

    const std::array<int16_t, kFrameSize> silence{};
    // A k8000Reduced encoder refuses k8000, yet a k6400 one takes k8000Reduced and answers with an
    // 8 kbit/s frame, so a mode isn't simply the one rate that passes.
    EXPECT_FALSE(SpeechEncoder(Rate::k8000Reduced).encode_frame(silence, Rate::k8000));
    EXPECT_FALSE(SpeechEncoder(Rate::k6400).encode_frame(silence, Rate{5}));
    EXPECT_EQ(SpeechEncoder(Rate::k6400).encode_frame(silence, Rate::k8000Reduced)->type, FrameType::k8000);
}

}  // namespace
}  // namespace kvx::speech::g729
