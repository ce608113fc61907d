/*
 * Decodes synthetic speech streams and compares the samples with those of ffmpeg by
 * signal-to-noise ratio, then pins down the state that the decoder's helpers carry between frames.
 * Two generators pack random but bounded fields into frames of 10 and 8 bytes, and decode_stream
 * runs them in order through one decoder. The tests of the postfilter settings, the mode counts
 * and the pitch tracker call one object repeatedly, so the order of the calls is part of what they
 * check.
 */
#include <gtest/gtest.h>

#include <random>

#include "media/speech/decoder/pitch_tracker.h"
#include "media/speech/decoder/speech_decoder.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/speech/vectors.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::speech {
namespace {

/// Random frames with sound parity, and with gains that keep the signal far from overflow.
support::Bytes moderate_frames(int count) {
    // The standard fixes the output of mt19937 for a given seed, so the stream is the same on
    // every run.
    std::mt19937 random(1);
    BitWriter bits;
    for (int i = 0; i < count; ++i) {
        // The fields add up to 18 + 9 + (24 + 5) + 24 = 80 bits, the 10 bytes that decode_stream
        // takes by default. A changed width would shift all later frames.
        bits.write(random(), 18);
        const unsigned lag = random() % 256;
        // The last bit makes the number of ones among the upper six lag bits and itself odd. For
        // lag 4 those six bits hold a single one, so the parity bit is 0 and the field is 8.
        bits.write(lag << 1 | (std::popcount(lag >> 2) + 1) % 2, 9);
        // The second subframe's lag follows the first subframe's gains; after the second subframe
        // nothing is left to write, hence the width 0.
        for (const int next_lag_bits : {5, 0}) {
            bits.write(random(), 17);
            bits.write(random() % 2 ? 0 : 3, 3);
            bits.write(2 * (random() % 8), 4);
            bits.write(random(), next_lag_bits);
        }
    }
    return bits.to_vector();
}

/// The same at 6.4 kbit/s, with pitch gains below 0.8 and code gains that keep the signal well above its last bits.
support::Bytes moderate_low_rate_frames(int count) {
    std::mt19937 random(2);
    BitWriter bits;
    for (int i = 0; i < count; ++i) {
        // Here the sum is 26 + (17 + 4) + 17 = 64 bits, so callers must pass 8 as the frame size.
        bits.write(random(), 18 + 8);
        for (const int next_lag_bits : {4, 0}) {
            bits.write(random(), 11);
            bits.write(std::array{3u, 7u, 1u}[random() % 3], 3);
            bits.write(std::array{0u, 4u, 3u, 7u}[random() % 4], 3);
            bits.write(random(), next_lag_bits);
        }
    }
    return bits.to_vector();
}

/// Decodes a stream of frames of one type, each `frame_bytes` long.
std::vector<int16_t> decode_stream(SpeechDecoder& decoder, std::span<const uint8_t> stream, SpeechFrameType type,
                                   size_t frame_bytes = 10) {
    // The division drops an incomplete frame at the end: 25 bytes at 10 per frame give two frames
    // of samples.
    std::vector<int16_t> samples(stream.size() / frame_bytes * kFrameSize);
    for (size_t i = 0; i < stream.size() / frame_bytes; ++i)
        decoder.decode(type, stream.subspan(frame_bytes * i), Samples(samples).subspan(i * kFrameSize, kFrameSize),
                       true);
    return samples;
}

TEST(SpeechDecoder, AgreesWithTheJudgeAtTheLowRate) {
    constexpr int kFrames = 200;
    const support::Bytes stream = moderate_low_rate_frames(kFrames);
    SpeechDecoder decoder;
    const std::vector<int16_t> ours = decode_stream(decoder, stream, SpeechFrameType::kActive6400, 8);
    const support::TempDir dir;
    const double snr =
        support::snr(support::ffmpeg_decode_audio(dir.write("x.bin", stream), "-f g729 -bit_rate 6400"), ours);
    EXPECT_GT(snr, 28);
}

TEST(SpeechDecoder, AgreesWithTheJudgeAndFadesWhenFramesAreLost) {
    constexpr int kFrames = 200;
    const support::Bytes stream = moderate_frames(kFrames);
    SpeechDecoder decoder;
    const std::vector<int16_t> ours = decode_stream(decoder, stream, SpeechFrameType::kActive);
    const support::TempDir dir;
    const double snr = support::snr(support::ffmpeg_decode_audio(dir.write("x.bin", stream), "-f g729"), ours);
    EXPECT_GT(snr, 30);

    std::array<int16_t, kFrameSize> frame;
    // The same decoder goes on from the last real frame without any input. The buffer is
    // overwritten each time, so the check below sees the last of the 200 lost frames.
    for (int i = 0; i < 200; ++i) decoder.decode(SpeechFrameType::kLost, {}, frame, true);
    EXPECT_LT(largest_magnitude(frame), largest_magnitude(ours) / 100);
}

TEST(SpeechDecoder, TakesArbitraryFrames) {
    SpeechDecoder decoder;
    std::array<int16_t, kFrameSize> frame;
    for (unsigned i = 0; i < 4000; ++i) {
        const support::Bytes bytes = support::random_bytes(16, i);
        // The first half holds each of the types 2, 3 and 4 for runs of 100 frames; the second
        // draws a type from -1 to 5 for every frame, so values at both ends are tried too. No
        // samples are checked, just that decoding gets through.
        const int type = i < 2000 ? 2 + i / 100 % 3 : bytes[15] % 7 - 1;
        decoder.decode(SpeechFrameType{type}, bytes, frame, i % 500 > 50);
    }
}

TEST(SpeechPostfilter, FadesWhileBackwardPredictionDominatesAndComesBack) {
    SpeechPostfilter::Settings settings;
    settings.adapt(true);
    // The cast gives all four elements one type, which the deduction of std::array requires.
    EXPECT_EQ((std::array{settings.gamma_pitch, settings.gamma_denominator, settings.gamma_numerator,
                          int16_t(settings.impulse_length)}),
              (std::array<int16_t, 4>{16384 - 410, 22938 - 1147, 18022 - 1065, 32}));
    // The steps do not divide the start values evenly: 40 steps of 410 make 16400, more than
    // 16384, so the values must stop at zero and not turn negative.
    for (int i = 0; i < 60; ++i) settings.adapt(true);
    EXPECT_EQ((std::array{settings.gamma_pitch, settings.gamma_denominator, settings.gamma_numerator}),
              (std::array<int16_t, 3>{0, 0, 0}));
    // A single step up from zero shows the three step sizes on their own.
    settings.adapt(false);
    EXPECT_EQ((std::array{settings.gamma_pitch, settings.gamma_denominator, settings.gamma_numerator}),
              (std::array<int16_t, 3>{410, 1147, 1065}));
    // The climb ends at its own ceilings, which for the pitch is 8192 and not the 16384 that fresh
    // settings start from.
    for (int i = 0; i < 60; ++i) settings.adapt(false);
    EXPECT_EQ((std::array{settings.gamma_pitch, settings.gamma_denominator, settings.gamma_numerator}),
              (std::array<int16_t, 3>{8192, 22938, 21300}));
}

TEST(LpcModeCounts, BackwardDominatesOnlyAfterTenFramesAndFourToOne) {
    LpcModeCounts counts;
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(counts.update_lpc_mode_counts(true)) << i;
    EXPECT_TRUE(counts.update_lpc_mode_counts(true));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(counts.update_lpc_mode_counts(false)) << i;  // 10 against 2
    EXPECT_FALSE(counts.update_lpc_mode_counts(false));                                  // 10 against 3
}

TEST(EnergyLog10, IsTwiceAThousandTimesTheDecibelsOverTen) {
    // Energy 0 gives an empty vector and must still yield 1, where a plain logarithm has no value.
    const std::pair<int, int> cases[] = {{0, 1}, {15, 1}, {32, 3700}, {64, 3700}, {1000000, 12280}};
    for (const auto& [energy, expected] : cases) {
        // One sample of each square, and the rest in ones.
        std::vector<int16_t> x;
        int left = energy;
        // Takes the largest square that still fits until nothing is left: 15 becomes 3, 2, 1, 1.
        // Ending at root 1 guarantees that the squares add up to the energy exactly.
        for (int root = 1000; root > 0; --root)
            while (left >= root * root) {
                x.push_back(int16_t(root));
                left -= root * root;
            }
        EXPECT_EQ(energy_log10(x), expected) << energy;
    }
}

TEST(PitchTracker, ReplacesOnlyAMultipleOfASteadyLag) {
    PitchTracker tracker;
    // Three equal lags make 40 steady, so 80 is taken for its double and replaced. 57 is no
    // multiple and passes; 114 is twice 57, but 57 was seen just once.
    for (int i = 0; i < 3; ++i) tracker.track_pitch_lag({40, 1});
    EXPECT_EQ(tracker.track_pitch_lag({80, 0}), (PitchLag{40, 1}));
    EXPECT_EQ(tracker.track_pitch_lag({57, 0}), (PitchLag{57, 0}));
    EXPECT_EQ(tracker.track_pitch_lag({114, 0}), (PitchLag{114, 0}));
}

}  // namespace
}  // namespace kvx::speech
