#include "media/speech/encoder/speech_encoder.h"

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
        const double pitch = 150 + 70 * std::sin(n / 1500.0);
        phase += 2 * std::numbers::pi * pitch / 8000;
        double sum = 0;
        for (int harmonic = 2; harmonic * pitch < 3400; ++harmonic)
            sum += std::sin(harmonic * phase) / (1 + std::pow((harmonic * pitch - 600) / 250, 2));
        samples[n] = static_cast<int16_t>(sum * 1500 * (1.3 + std::sin(n / 700.0)));
    }
    return samples;
}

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
    std::vector<int16_t> expected = source;
    Biquad(kInputHighPass).filter(expected);
    Biquad(kOutputHighPass).filter(expected);
    expected.insert(expected.begin(), kSubframeSize, 0);

    const std::tuple<std::vector<Rate>, int, double> cases[] = {{{Rate::k8000}, 8000, 12},
                                                                {{Rate::k8000Reduced}, 8000, 12},
                                                                {{Rate::k8000, Rate::k8000Reduced}, 8000, 12},
                                                                {{Rate::k6400}, 6400, 8}};
    for (const auto& [rates, bit_rate, least_snr] : cases) {
        Bytes stream;
        for (const PackedFrame& frame : encode(SpeechEncoder(std::nullopt), source, rates))
            stream.insert(stream.end(), frame.bytes.begin(), frame.bytes.end());
        ASSERT_EQ(stream.size() * 8 * 8000, source.size() * bit_rate);
        const TempDir dir;
        const auto decoded =
            ffmpeg_decode_audio(dir.write("a.bin", stream), "-f g729 -bit_rate " + std::to_string(bit_rate));
        double signal = 0, noise = 0;
        for (size_t n = 0; n < decoded.size(); ++n) {
            signal += std::pow(expected[n], 2);
            noise += std::pow(expected[n] - decoded[n], 2);
        }
        EXPECT_GT(10 * std::log10(signal / noise), least_snr) << static_cast<int>(rates.back());
    }
}

TEST(SpeechEncoder, SteadyMusicTurnsTheHighRateToBackwardPrediction) {
    std::vector<int16_t> chord(200 * kFrameSize);
    for (const double frequency : {262, 330, 392, 523, 784, 1047, 1319, 1976, 2637}) {
        const std::vector<int16_t> tone = tones({frequency}, 8000, 200 * kFrameSize, 0.03);
        for (size_t n = 0; n < chord.size(); ++n) chord[n] += tone[n];
    }
    std::map<int, int> modes;
    for (const PackedFrame& frame : encode(SpeechEncoder(Rate::k11800, true), chord, {Rate::k8000})) {
        ASSERT_EQ(frame.type, FrameType::k11800);
        ASSERT_EQ(frame.bytes.size(), 15u);
        EXPECT_EQ(frame.bytes.back() & 3, 0);
        ++modes[frame.bytes[0] >> 6];
    }
    EXPECT_EQ(modes[0b00] + modes[0b11], 200);
    EXPECT_GT(modes[0b11], 100);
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
        EXPECT_GE(frames.back().bytes.size(), 8u);
    }
}

TEST(SpeechEncoder, TakesAnySignalAtAnyRateButRefusesWhatItsModeCannotServe) {
    std::vector<int16_t> samples(20 * kFrameSize);
    for (const int period : {2, 19, 50, 286})
        for (int n = 0; n < 60 * kFrameSize; ++n) samples.push_back(n % period < period / 2 ? INT16_MAX : INT16_MIN);
    for (const int16_t sample : samples_of<int16_t>(random_bytes(8000))) samples.push_back(sample);
    const std::vector<Rate> all = {Rate::k8000, Rate::k8000Reduced, Rate::k6400, Rate::k11800};
    for (const Rate rate : all) encode(SpeechEncoder(rate), samples, {rate});
    EXPECT_EQ(encode(SpeechEncoder(std::nullopt, true), samples, all).size(), samples.size() / kFrameSize);

    const std::array<int16_t, kFrameSize> silence{};
    EXPECT_FALSE(SpeechEncoder(Rate::k8000Reduced).encode_frame(silence, Rate::k8000));
    EXPECT_FALSE(SpeechEncoder(Rate::k6400).encode_frame(silence, Rate{5}));
    EXPECT_EQ(SpeechEncoder(Rate::k6400).encode_frame(silence, Rate::k8000Reduced)->type, FrameType::k8000);
}

}  // namespace
}  // namespace kvx::speech::g729
