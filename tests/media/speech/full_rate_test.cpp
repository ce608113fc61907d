/*
 * Runs the 8 kbit/s decoder on generated bit streams, without an encoder, and checks the pitch
 * tracker by itself. The decoder's output is compared with ffmpeg's, then followed through a long
 * loss, and finally the decoder is fed random bytes under changing frame types.
 */
#include <gtest/gtest.h>

#include <random>

#include "media/speech/full_rate_decoder.h"
#include "media/speech/pitch_tracker.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/speech/vectors.h"
#include "support/judge.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::speech {
namespace {

/// Random frames with sound parity, and with gains that keep the signal far from overflow.
support::Bytes moderate_frames(int count) {
    std::mt19937 random(1);
    BitWriter bits;
    for (int i = 0; i < count; ++i) {
        bits.write(random(), 18);
        const unsigned lag = random() % 256;
        // The ninth bit makes the count of ones in the lag's upper six bits plus itself odd. For
        // lag 20 those bits are 000101, with two ones, so the parity bit is 1.
        bits.write(lag << 1 | (std::popcount(lag >> 2) + 1) % 2, 9);
        // Two subframes, with the second one's 5-bit lag written between them. A frame comes to 18
        // + 9 + 29 + 24 = 80 bits, the 10 bytes by which the test below steps.
        for (const int next_lag_bits : {5, 0}) {
            bits.write(random(), 17);
            bits.write(random() % 2 ? 0 : 3, 3);
            bits.write(2 * (random() % 8), 4);
            bits.write(random(), next_lag_bits);
        }
    }
    return bits.to_vector();
}

TEST(FullRateDecoder, AgreesWithTheJudgeAndFadesWhenFramesAreLost) {
    constexpr int kFrames = 200;
    const support::Bytes stream = moderate_frames(kFrames);
    FullRateDecoder decoder;
    std::vector<int16_t> ours(kFrames * kFrameSize);
    for (int i = 0; i < kFrames; ++i) {
        decoder.decode(SpeechFrameType::kActive, std::span(stream).subspan(10 * i),
                       Samples(ours).subspan(i * kFrameSize, kFrameSize), true);
    }
    const support::TempDir dir;
    const double snr = support::snr(support::ffmpeg_decode_audio(dir.write("x.bin", stream), "-f g729"), ours);
    EXPECT_GT(snr, 30);

    std::array<int16_t, kFrameSize> frame;
    for (int i = 0; i < 200; ++i) decoder.decode(SpeechFrameType::kLost, {}, frame, true);
    // Only the last of the 200 lost frames is checked.
    EXPECT_LT(largest_magnitude(frame), largest_magnitude(ours) / 100);
}

TEST(FullRateDecoder, TakesArbitraryFrames) {
    FullRateDecoder decoder;
    std::array<int16_t, kFrameSize> frame;
    for (unsigned i = 0; i < 3000; ++i) {
        const support::Bytes bytes = support::random_bytes(11, i);
        // After 1000 frames of type 3, the eleventh byte picks a type from -1 to 3.
        const int type = i < 1000 ? 3 : bytes[10] % 5 - 1;
        decoder.decode(SpeechFrameType{type}, bytes, frame, i % 500 > 50);
    }
}

TEST(PitchTracker, ReplacesOnlyAMultipleOfASteadyLag) {
    PitchTracker tracker;
    for (int i = 0; i < 3; ++i) tracker.track_pitch_lag({40, 1});
    EXPECT_EQ(tracker.track_pitch_lag({80, 0}), (PitchLag{40, 1}));
    EXPECT_EQ(tracker.track_pitch_lag({57, 0}), (PitchLag{57, 0}));
    // Twice the 57 just seen, but kept: one occurrence doesn't make a lag steady, unlike the three
    // of 40 1/3 that turned 80 back.
    EXPECT_EQ(tracker.track_pitch_lag({114, 0}), (PitchLag{114, 0}));
}

}  // namespace
}  // namespace kvx::speech
