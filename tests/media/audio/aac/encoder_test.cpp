/*
 * Encodes test signals and judges the result from outside by rate, frame size, signal-to-noise
 * ratio, level and exact silence. Streams go to the judge and to our own decoder through
 * checked_decode(), which also cuts off the coder's delay of two frames so that output and source
 * line up sample by sample. Other tests compare the framings with one another, flip single bits,
 * or check that Init and ProcessFrame refuse bad input. The tests share no state but the cached
 * transient signal.
 */
#include "encoding.h"
#include "media/audio/aac/ics_info.h"
#include "support/audio_fixtures.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::aac {
namespace {

using HeaderType = AACEncoderParams::HeaderType;

/// The judge's decode of `frames`, which must also be ours, lined up with `source`.
Pcm checked_decode(const std::vector<Bytes>& frames, const Pcm& source, int channels) {
    const Pcm reference = judge_decode(joined(frames));
    const Decoded ours = decode(joined(frames));
    EXPECT_EQ(ours.damaged, 0);
    EXPECT_LE(support::max_error(reference, ours.pcm), 1);
    // Samples are interleaved, so the delay of two frames is 4096 values for stereo.
    const size_t delay = 2 * kFrameLength * channels;
    // An empty result marks a decode too short to hold the delay and the whole source; a caller
    // that indexes into it must test for that first.
    if (reference.size() < delay + source.size()) return {};
    return {reference.begin() + delay, reference.begin() + delay + source.size()};
}

// Decoded on first use and kept for the whole run, since several tests read it.
const Pcm& transients() {
    static const Pcm pcm = support::ffmpeg_decode_audio(support::transient_wav(support::TempDir()));
    return pcm;
}

// Bits a second of the raw data blocks, ADTS headers left out. Starting from 8.0 keeps the whole
// product in floating point. Frames averaging 371.5 payload bytes at 44100 Hz give 8 * 371.5 *
// 44100 / 1024, about 128000.
double payload_rate(const std::vector<Bytes>& frames, int sample_rate) {
    return 8.0 * joined(payloads_of(joined(frames))).size() * sample_rate / kFrameLength / frames.size();
}

TEST(AacEncoder, MeetsItsRateAndQualityWithEveryTool) {
    for (const bool adaptive : {false, true}) {
        for (const StereoMode mode : {StereoMode::kLeftRight, StereoMode::kMidSide, StereoMode::kMidSidePerBand}) {
            SCOPED_TRACE(testing::Message() << adaptive << ' ' << static_cast<int>(mode));
            const std::vector<Bytes> frames = encode(transients(), settings(2, 44100, 128000, mode, adaptive));
            // Five seconds are 220500 samples a channel, which fill 216 frames when rounded up;
            // encode() drains two more, so 218.
            EXPECT_EQ(frames.size(), (5u * 44100 + 1023) / 1024 + 2);
            EXPECT_NEAR(payload_rate(frames, 44100), 128000, 4000);
            // Shaped noise gathers under the loud tones, where it is masked but counts against the ratio.
            EXPECT_GE(support::snr(transients(), checked_decode(frames, transients(), 2)), adaptive ? 12 : 15);
        }
    }
}

TEST(AacEncoder, LongTermPredictionImprovesSteadyTones) {
    constexpr int kDelay = 2 * 2 * kFrameLength;
    const Pcm source = support::tones(std::vector<double>{441, 1260}, 44100, 44100, 0.4);
    for (const StereoMode mode : {StereoMode::kLeftRight, StereoMode::kMidSide}) {
        AACEncoderParams params = settings(2, 44100, 32000, mode);
        const double plain = support::snr(source, checked_decode(encode(source, params), source, 2));
        params.objectType = AudioObjectType::kLongTermPrediction;
        const Bytes stream = joined(encode(source, params));
        const Pcm judged = judge_decode(stream);
        // The two decoders are compared by ratio here, not through checked_decode(), which would
        // hold them to one step of difference at each sample.
        EXPECT_GE(support::snr(judged, decode(stream).pcm), 50);
        // subspan() needs the full range to exist, so a short decode must stop the test here.
        ASSERT_GE(judged.size(), kDelay + source.size());
        EXPECT_GT(support::snr(source, std::span(judged).subspan(kDelay, source.size())), plain);
    }
}

TEST(AacEncoder, KeepsTheNoiseOfAnAttackOutOfTheSilenceBeforeIt) {
    // 5820 samples: the attack falls 700 samples into the sixth frame, so that frame holds both
    // silence and noise.
    constexpr int kOnset = 5 * kFrameLength + 700;
    Pcm source = support::samples_of<int16_t>(support::random_bytes(16 * kFrameLength));
    std::fill_n(source.begin(), kOnset, 0);
    const Pcm decoded = checked_decode(encode(source, settings(1, 44100, 64000)), source, 1);
    ASSERT_FALSE(decoded.empty());
    // Exact zeros are demanded up to two short blocks before the attack; noise spread over a long
    // block would reach further back.
    EXPECT_EQ(std::count(decoded.begin(), decoded.begin() + kOnset - 2 * kShortLength, 0), kOnset - 2 * kShortLength);
}

TEST(AacEncoder, KeepsEachToneInItsOwnSpeaker) {
    // Seven channels are left out because Init refuses them.
    for (const int channels : {1, 3, 4, 5, 6, 8}) {
        // The fourth channel gets 60 Hz: in the six- and eight-channel layouts it is the
        // low-frequency one, where a higher tone could be lost.
        std::vector<double> frequencies = {300, 500, 700, 60, 1100, 1300, 1500, 1700};
        frequencies.resize(channels);
        const Pcm source = support::tones(frequencies, 48000, 24000, 0.2);
        const Pcm decoded =
            checked_decode(encode(source, settings(channels, 48000, 48000 * channels)), source, channels);
        for (int channel = 0; channel < channels; ++channel)
            EXPECT_NEAR(support::tone_amplitude(decoded, channels, channel, frequencies[channel], 48000), 0.2, 0.01)
                << channels << ' ' << channel;
    }
}

TEST(AacEncoder, StaysWithinTheFormatAtEveryRateAndExtremeBitRates) {
    // 65536 random bytes make 32768 values, or 16 stereo frames, of which the first four are then
    // silenced.
    Pcm noise = support::samples_of<int16_t>(support::random_bytes(4 * 16 * kFrameLength));
    std::fill_n(noise.begin(), noise.size() / 4, 0);
    for (int index = 0; index < 12; ++index) {
        const int rate = kSamplingFrequencies[index];
        // 12 * rate fills a stereo frame completely: over 1024 samples it comes to 12288 bits, the
        // 2 * 768 bytes allowed below.
        for (const int bitrate : {index % 2 ? 1 : 3000, 12 * rate}) {
            SCOPED_TRACE(testing::Message() << rate << ' ' << bitrate);
            const auto frames = encode(noise, settings(2, rate, bitrate, StereoMode::kMidSidePerBand, index % 3 == 0));
            for (const Bytes& frame : frames) EXPECT_LE(frame.size(), 9u + 2 * 768);
            // The returned samples are dropped; the checks made inside the call are what counts.
            checked_decode(frames, noise, 2);
        }
    }
}

/// In dB of full scale.
double level_of(std::span<const int16_t> pcm) {
    double energy = 0;
    for (const int16_t sample : pcm) energy += static_cast<double>(sample) * sample;
    // Raising the size to 1 keeps empty input from dividing by zero, and 1e-12 puts silence at
    // -120 dB instead of minus infinity. A sine of amplitude 0.3 has a mean square of 0.045, about
    // -13.5 dB.
    return 10 * std::log10(energy / std::max<size_t>(pcm.size(), 1) / (32768.0 * 32768.0) + 1e-12);
}

// Just above what frames of silence take, no channel's loudest line fits beside its side information even at the
// coarsest gain, and sound came out silent throughout; the least rate is twice that. The bits that align each block
// count against the rate, which near the least had run up to a twelfth over it. Tones, one a channel, within the
// narrow band of these rates, come out near their level.
TEST(AacEncoder, AtItsLeastRateCodesSoundAtItsLevelAndKeepsTheRate) {
    for (const auto& [channels, rate] : {std::pair{2, 48000}, {1, 48000}, {2, 44100}, {1, 8000}, {6, 48000}}) {
        SCOPED_TRACE(testing::Message() << channels << ' ' << rate);
        const int least = AACEncoder::LeastBitRate(rate, channels);
        std::vector<double> frequencies = {300, 400, 350, 60, 450, 250};
        frequencies.resize(channels);
        const Pcm source = support::tones(frequencies, rate, 2 * rate, 0.3);
        const std::vector<Bytes> frames = encode(source, settings(channels, rate, least));
        EXPECT_LE(payload_rate(frames, rate), 1.01 * least);
        const Pcm decoded = checked_decode(frames, source, channels);
        // An empty decode would measure -120 dB and fail here.
        EXPECT_NEAR(level_of(decoded), level_of(source), 5);
    }
}

TEST(AacEncoder, SpendsLittleOnSilence) {
    EXPECT_LT(payload_rate(encode(Pcm(88200), settings(2, 44100, 128000)), 44100), 5000);
}

TEST(AacEncoder, AllFramingsCarryTheSameBlocks) {
    const Pcm source = support::tones(support::kSurroundTones, 48000, 8000);
    AACEncoderParams params = settings(6, 48000, 256000);
    const Bytes adts = joined(encode(source, params));
    // encode() takes the parameters by value, so what GetInfo writes into them does not reach the
    // next run.
    params.headerType = HeaderType::kNone;
    const std::vector<Bytes> raw = encode(source, params);
    EXPECT_EQ(raw, payloads_of(adts));

    params.headerType = HeaderType::kAdif;
    const Bytes adif = joined(encode(source, params));
    const Bytes blocks = joined(raw);
    // ADIF has one header at the front of the stream, so the blocks are matched from the back,
    // without knowing its length.
    EXPECT_TRUE(std::equal(blocks.rbegin(), blocks.rend(), adif.rbegin()));
    EXPECT_EQ(decode(adif).pcm, decode(adts).pcm);
}

TEST(AacEncoder, ProtectsTheHeaderAndTheStartOfEachElement) {
    const Bytes frame = encode(transients(), settings(2, 44100, 128000))[10];
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), (Bytes{0xFF, 0xF8, 0x50}));
    for (const size_t byte : {5, 8, 10}) {  // the buffer fullness, the CRC and the global gain
        Bytes damaged = frame;
        // The lowest bit of byte 5 lies below the frame length, so the frame can still be cut out
        // and the CRC alone gives the damage away.
        damaged[byte] ^= 1;
        EXPECT_EQ(decode(damaged).damaged, 1) << byte;
    }
}

TEST(AacEncoder, RefusesWhatTheFormatCannotHold) {
    AACEncoder encoder;
    // One encoder takes the refusals in turn and must still accept good parameters afterwards.
    for (AACEncoderParams params : {settings(7, 48000, 256000), settings(9, 48000, 256000), settings(0, 48000, 64000),
                                    settings(2, 44000, 64000), settings(2, 48000, 0)})
        EXPECT_EQ(encoder.Init(&params), Status::kInvalidParams);

    AACEncoderParams params = settings(2, 44100, 128000);
    ASSERT_EQ(encoder.Init(&params), Status::kOk);
    // 4096 bytes are one stereo frame of 16-bit samples, so the input suffices and the output size
    // is what stops the call. The input must stay unread for a retry with a larger buffer.
    const Bytes pcm(4096);
    MediaData in(pcm), out(1580);
    EXPECT_EQ(encoder.ProcessFrame(&in, &out), Status::kBufferTooSmall);
    EXPECT_EQ(in.DataSize(), 4096u);
}

}  // namespace
}  // namespace kvx::aac
