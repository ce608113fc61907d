/*
 * Drives the codecs through their public tables, mainly G.711 mu-law with its loss concealment and
 * its silence compression. encode() and decode() carry a whole signal through a fresh codec and
 * check the status of each call, so a test has only to alter the frames in between and compare
 * levels or SNR. The output lags the source, and frames_of() makes up for that with a delay in
 * samples. Smaller tests cover the comfort noise generator and refused requests.
 */
#include "media/speech/speech_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "media/speech/comfort_excitation.h"
#include "media/speech/g711/g711_codec.h"
#include "media/speech/g711/loss_concealment.h"
#include "media/speech/g726/g726_codec.h"
#include "primitives/speech/excitation.h"
#include "primitives/speech/vectors.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::speech {
namespace {

using enum SpeechFrameType;
using Signal = std::vector<int16_t>;

struct Frame {
    SpeechFrameType type;
    support::Bytes bytes;
};

std::unique_ptr<SpeechCodec> create(Direction direction, bool vad, bool postfilter = true) {
    std::unique_ptr<SpeechCodec> codec;
    EXPECT_EQ(g711_mulaw_table.create({.direction = direction, .modes = {64000, vad, postfilter}}, codec),
              SpeechStatus::kOk);
    return codec;
}

std::vector<Frame> encode(Signal signal, bool vad) {
    const auto encoder = create(Direction::kEncode, vad);
    std::vector<Frame> frames;
    for (size_t n = 0; n < signal.size(); n += kFrameSize) {
        uint8_t room[kFrameSize];
        SpeechPcmStream pcm{Samples(signal).subspan(n), 64000};
        SpeechBitstream bits{room};
        // The encoder reports the frame's type and bytes through bits. The bytes are copied at
        // once, as room lasts for only one turn of the loop.
        EXPECT_EQ(encoder->encode(pcm, bits), SpeechStatus::kOk);
        frames.push_back({bits.frame_type, {bits.bytes.begin(), bits.bytes.end()}});
    }
    return frames;
}

Signal decode(std::vector<Frame> frames, bool postfilter = true) {
    const auto decoder = create(Direction::kDecode, true, postfilter);
    Signal signal(frames.size() * kFrameSize);
    for (size_t i = 0; i < frames.size(); ++i) {
        SpeechBitstream bits{frames[i].bytes, frames[i].type, 64000};
        SpeechPcmStream pcm{Samples(signal).subspan(i * kFrameSize)};
        // A null stream is how a lost frame is announced; its bytes are never shown to the
        // decoder.
        EXPECT_EQ(decoder->decode(frames[i].type == kLost ? nullptr : &bits, pcm), SpeechStatus::kOk);
    }
    return signal;
}

// Counts first and count in frames but delay in samples. With a delay the range ends past the last
// frame named, so callers stop short of the signal's end.
ConstSamples frames_of(const Signal& signal, int first, int count, int delay = 0) {
    return ConstSamples(signal).subspan(first * kFrameSize + delay, count * kFrameSize);
}

double decibels(ConstSamples x) {
    return 10 * std::log10(1.0 * dot_product(x, x.data()) / x.size());
}

int16_t vowel(int n) {
    const double phase = 2 * M_PI * n / 67;
    // The three amplitudes add up to 12000 at most, well inside 16 bits.
    return wrap16(std::lround(6000 * std::sin(phase) + 4000 * std::sin(4 * phase + 1) + 2000 * std::sin(9 * phase)));
}

TEST(G711, LossesAreConcealedCloselyAndFadeOut) {
    Signal source(40 * kFrameSize);
    for (size_t n = 0; n < source.size(); ++n) source[n] = vowel(n);
    std::vector<Frame> frames = encode(source, false);
    frames[10].type = kLost;
    for (int i = 20; i < 28; ++i) frames[i].type = kLost;

    const Signal decoded = decode(frames);
    const auto output = [&](int first, int count) { return frames_of(decoded, first, count, LossConcealment::kDelay); };
    // Takes in the single loss at frame 10 and frame 20, the first of the long loss, which must
    // still be replaced closely.
    EXPECT_GT(support::snr(frames_of(source, 0, 21), output(0, 21)), 33);
    EXPECT_GT(support::snr(frames_of(source, 10, 1), output(10, 1)), 30);
    for (int i = 21; i < 26; ++i) {
        // The gain falls by 0.2 a frame: 0.9 in frame 21, or about -0.9 dB, down to 0.1 in frame
        // 25, or -20 dB. The next two frames must be fully silent.
        EXPECT_NEAR(decibels(output(i, 1)) - decibels(frames_of(source, i, 1)), 20 * std::log10(1.1 - 0.2 * (i - 20)),
                    2.5)
            << i;
    }
    EXPECT_EQ(largest_magnitude(output(26, 2)), 0);
    // Starts at 29 and so leaves out frame 28, the first to arrive after the loss.
    EXPECT_GT(support::snr(frames_of(source, 29, 10), output(29, 10)), 33);
}

TEST(G711, NoiseIsDescribedAndComesBackAtItsLevelWhileSpeechIsSent) {
    std::mt19937 random(1);
    Signal source(700 * kFrameSize);
    double noise = 0;
    for (int n = 0; n < std::ssize(source); ++n) {
        // Each value keeps 0.6 of the one before, so neighbouring samples correlate by 0.6, which
        // the decoded noise is checked for below.
        noise = 0.6 * noise + static_cast<int>(random() % 401) - 200;
        // Adds speech in frames 500 to 549 only, where n / kFrameSize / 50 is 10.
        source[n] = wrap16(std::lround(noise) + (n / kFrameSize / 50 == 10 ? vowel(n) : 0));
    }
    const std::vector<Frame> frames = encode(source, true);
    const auto count = [&](int first, int last, SpeechFrameType type) {
        return std::count_if(&frames[first], &frames[last], [type](const Frame& frame) { return frame.type == type; });
    };
    EXPECT_GT(count(300, 500, kUntransmitted), 140);
    EXPECT_GT(count(300, 500, kSid), 0);
    // The end is exclusive: frames 501 to 549 are 49. Frame 500, where speech sets in, is left
    // out.
    EXPECT_EQ(count(501, 550, kActive), 49);
    EXPECT_LT(count(570, 699, kActive), 20);

    for (const bool postfilter : {false, true}) {
        const Signal decoded = decode(frames, postfilter);
        const ConstSamples pause = frames_of(decoded, 300, 190);
        // The energy scale of G.729 B.4.2.1 lies 2 dB low, and the high-pass filter and the fitted predictor take 1 dB.
        EXPECT_NEAR(decibels(pause), decibels(frames_of(source, 300, 190)) - 3, 1);
        // Correlation between neighbours, divided by the energy. The shifted product reads one
        // sample past the pause, which still lies inside decoded.
        EXPECT_NEAR(1.0 * dot_product(pause, pause.data() + 1) / dot_product(pause, pause.data()), 0.6, 0.2);
        // With voice activity detection in the encoder, the output comes a subframe later than in
        // the test above.
        EXPECT_GT(support::snr(frames_of(source, 502, 40),
                               frames_of(decoded, 502, 40, kSubframeSize + LossConcealment::kDelay)),
                  33);
    }
}

TEST(G711, ExtremeSignalsAndArbitraryFramesAreSafe) {
    Signal extreme = support::samples_of<int16_t>(support::random_bytes(200 * kPcmFrameBytes));
    // Picks a higher bit of n every 2000 samples, which gives square waves of falling pitch: the
    // sign flips at each sample at first, and every 128 samples at the end.
    for (int n = 0; n < 200 * kFrameSize; ++n) extreme.push_back(n >> (n / 2000) & 1 ? INT16_MAX : INT16_MIN);
    // Fills the rest with silence, so that the last frame is one not sent.
    extreme.resize(600 * kFrameSize);
    std::vector<Frame> frames = encode(extreme, true);
    EXPECT_EQ(frames.back().type, kUntransmitted);

    std::mt19937 random(2);
    constexpr SpeechFrameType kTypes[] = {kLost, kLost, kUntransmitted, kSid, kActive};
    for (int i = 0; i < 3000; ++i) frames.push_back({kTypes[random() % 5], support::random_bytes(kFrameSize, i)});
    // The output isn't looked at; decode() itself expects success for each frame.
    decode(frames);
}

TEST(G711, ComfortExcitationDrawsTheStandardSequence) {
    Excitation excitation;
    int16_t seed = kInitialNoiseSeed;
    generate_comfort_excitation(800, excitation.block(), seed);
    // The seed moves on with the draws, so its final value also shows that the right number were
    // made.
    EXPECT_EQ(seed, 5273);
}

TEST(SpeechCodec, BadRequestsAreRefused) {
    std::unique_ptr<SpeechCodec> codec;
    EXPECT_EQ(g726_msb_first_table.create({.modes = {32000, true}}, codec), SpeechStatus::kBadVadMode);
    EXPECT_EQ(g711_alaw_table.create({.modes = {32000}}, codec), SpeechStatus::kBadBitRate);

    int size = 0;
    EXPECT_EQ(g726_lsb_first_table.query_output_size({Direction::kEncode}, 32000, 162, size), SpeechStatus::kOk);
    // At 32 kbit/s a sample takes 4 bits, so 80 bytes stand for 160 samples and the two beyond are
    // left out.
    EXPECT_EQ(size, 80);
    EXPECT_EQ(g726_lsb_first_table.query_output_size({Direction::kDecode}, 32000, 39, size), SpeechStatus::kFailed);

    codec = create(Direction::kDecode, true);
    uint8_t bytes[2] = {};
    int16_t samples[kFrameSize];
    SpeechPcmStream pcm{samples};
    // Two bytes are too few for an active G.711 frame, which has one per sample. The unknown type
    // is refused with a different status.
    SpeechBitstream too_short{bytes, kActive}, unknown{bytes, SpeechFrameType{2}};
    EXPECT_EQ(codec->decode(&too_short, pcm), SpeechStatus::kBadArgument);
    EXPECT_EQ(codec->decode(&unknown, pcm), SpeechStatus::kFailed);
}

}  // namespace
}  // namespace kvx::speech
