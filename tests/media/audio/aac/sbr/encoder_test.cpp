// The SBR encoder's streams before the judge, and what the decoder makes of them when they are spoilt.
#include "access_units.h"
#include "media/audio/aac/encoding.h"
#include "media/audio/aac/headers/sampling_frequency.h"
#include "media/audio/aac/sbr/encoder/fir_decimator.h"
#include "support/audio_fixtures.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::aac {
namespace {

/// From the encoder's input to the decoder's output: two core frames, the decimator and the QMF banks.
constexpr int kDelay = 2 * 2 * kFrameLength + 32 + 962;

AACEncoderParams he_settings(int channels, int sample_rate, int bitrate) {
    AACEncoderParams params = settings(channels, sample_rate, bitrate);
    params.objectType = AudioObjectType::kSbr;
    return params;
}

Bytes explicit_config(int channels, int sample_rate) {
    BitWriter bits;
    bits.write(static_cast<uint32_t>(AudioObjectType::kSbr), 5);
    bits.write(sampling_frequency_index_of(sample_rate / 2), 4);
    bits.write(channels, 4);
    bits.write(sampling_frequency_index_of(sample_rate), 4);
    bits.write(static_cast<uint32_t>(AudioObjectType::kLowComplexity), 5);
    bits.write(0, 3);
    return bits.to_vector();
}

Pcm source_of(const std::string& filter) {
    return support::samples_of<int16_t>(support::ffmpeg("-f lavfi -i '" + filter + "' -f s16le -"));
}

/// The level in dB of the second difference, which is mostly that of the high range, in a stretch of one channel.
double treble(const Pcm& pcm, int channels, int channel, int first, int count) {
    double sum = 1;
    for (int t = first + 2; t < first + count; ++t) {
        const auto x = [&](int age) { return pcm.at((t - age) * channels + channel); };
        sum += std::pow(x(0) - 2 * x(1) + x(2), 2);
    }
    return 10 * std::log10(sum / count);
}

const std::vector<Bytes>& clicks() {
    static const auto frames =
        encode(support::ffmpeg_decode_audio(support::transient_wav(support::TempDir())), he_settings(2, 44100, 48000));
    return frames;
}

TEST(SbrEncoder, TheJudgeDecodesItsStreamAsWeDo) {
    const support::TempDir folder;
    const Bytes stream = joined(clicks());
    EXPECT_EQ(support::ffprobe("-show_entries stream=profile,sample_rate -of csv=p=0 " + folder.write("s.aac", stream)),
              "HE-AAC,44100");
    EXPECT_GT(support::snr(judge_decode(stream), decode_units(explicit_config(2, 44100), payloads_of(stream)).pcm), 60);
    EXPECT_NEAR(8.0 * joined(payloads_of(stream)).size() * 44100 / 2048 / clicks().size(), 48000, 2400);
}

TEST(SbrEncoder, EveryChannelGetsItsTreble) {
    // 48 kHz has an odd header period, 44.1 kHz an even one.
    const std::array<int, 3> cases[] = {{2, 32000, 32000}, {3, 48000, 96000}, {6, 44100, 200000}};
    for (const auto [channels, rate, bitrate] : cases) {
        SCOPED_TRACE(channels);
        std::string noise = "0.2*random(0)-0.1";
        for (int c = 1; c < channels; ++c) noise += "|0.2*random(0)-0.1";
        const Pcm source = source_of("aevalsrc=" + noise + ":d=1:s=" + std::to_string(rate) + ",lowpass=5000");
        const Bytes stream = joined(encode(source, he_settings(channels, rate, bitrate)));
        const Pcm decoded = decode_units(explicit_config(channels, rate), payloads_of(stream)).pcm;
        EXPECT_GT(support::snr(judge_decode(stream), decoded), 60);
        for (int c = 0; c < channels; ++c) {
            if (channels == 6 && c == 3) continue;
            EXPECT_NEAR(treble(decoded, channels, c, kDelay + 4000, 16000), treble(source, channels, c, 4000, 16000),
                        2.5)
                << c;
        }
    }
}

TEST(SbrEncoder, ABurstStaysInItsPlace) {
    const Pcm source = source_of(
        R"(aevalsrc=(random(0)-0.5)*between(n\,20000\,23000):d=1:s=44100,highpass=9000,highpass=9000,highpass=9000)");
    const Bytes stream = joined(encode(source, he_settings(1, 44100, 24000)));
    // One channel with SBR plays as two, as parametric stereo may make them (ISO/IEC 14496-3, implicit signalling).
    const Pcm decoded = decode_units(explicit_config(1, 44100), payloads_of(stream)).pcm;
    const double burst = treble(decoded, 2, 0, kDelay + 20000, 500);
    EXPECT_NEAR(burst, treble(decoded, 2, 0, kDelay + 21500, 1000), 4);
    EXPECT_LT(treble(decoded, 2, 0, kDelay + 19000, 600), burst - 20);
}

TEST(SbrEncoder, AHighToneComesBackAsACleanSinusoid) {
    // A sinusoid lies in the middle of a QMF band near the tone, and its images in the middle of the neighbours.
    constexpr double kBandHertz = 44100.0 / 128, kHertz = 26.5 * kBandHertz;
    const Pcm source =
        source_of(R"(aevalsrc=0.3*sin(2*PI*9130.08*t)*gt(t\,0.2)+(random(0)-0.5)*between(t\,0.2\,0.21):d=2:s=44100)");
    const std::vector<Bytes> units = payloads_of(joined(encode(source, he_settings(1, 44100, 24000))));
    for (const int mode : {AACDecoderParams::kSbrComplex, AACDecoderParams::kSbrLowPower}) {
        const Pcm decoded = decode_units(explicit_config(1, 44100), units, with_mode(mode)).pcm;
        std::vector<double> amplitudes;
        for (int band = -3; band <= 3; ++band)
            amplitudes.push_back(support::tone_amplitude(std::span(decoded).subspan(40960, 32768), 1, 0,
                                                         kHertz + band * kBandHertz, 44100));
        std::ranges::sort(amplitudes, std::greater());
        EXPECT_NEAR(amplitudes[0], 0.3, 0.15) << mode;
        EXPECT_LT(amplitudes[1], 0.002 * amplitudes[0]) << mode;
    }
}

TEST(SbrEncoder, RefusesRatesWithoutATuning) {
    for (AACEncoderParams params :
         {he_settings(2, 44100, 128000), he_settings(1, 24000, 24000), he_settings(8, 48000, 256000)})
        EXPECT_EQ(AACEncoder().Init(&params), Status::kInvalidParams);
    AACEncoderParams highest = he_settings(2, 44100, 96000);
    EXPECT_EQ(AACEncoder().Init(&highest), Status::kOk);
}

TEST(SbrEncoder, TheFirDecimatorGivesWhatTheDirectOneGives) {
    // A tone that the low-pass filter keeps, one that it takes away, and a step, over three frames.
    const auto signal = [](int n) {
        return 8000 * std::sin(0.14 * n) + 8000 * std::sin(2.2 * n) + (n >= 5000 ? 12000.0 : 0.0);
    };
    sbr::InputBuffer direct;
    sbr::FirDecimator filtered;
    std::array<float, sbr::InputBuffer::kLength> frame;
    std::array<float, kFrameLength> expected, actual;
    for (int start = 0; start < 3 * sbr::InputBuffer::kLength; start += sbr::InputBuffer::kLength) {
        for (int i = 0; i < sbr::InputBuffer::kLength; ++i) frame[i] = static_cast<float>(signal(start + i));
        std::ranges::copy(frame, direct.next_frame().begin());
        direct.sbr_downsample_2to1(expected);
        ASSERT_EQ(filtered.decimate(frame, actual), PrimitiveStatus::kOk);
        // Outputs reach 2^14, where a float's last place is 2^-9: a few of these from sums taken in another order.
        for (int i = 0; i < kFrameLength; ++i) ASSERT_NEAR(actual[i], expected[i], 0.02) << start / 2 + i;
    }
    filtered.release();
    EXPECT_EQ(filtered.decimate(frame, actual), PrimitiveStatus::kWrongState);
}

// SBR that only the frames carry, as ADTS headers can't tell of it, plays at twice the core's rate as the judge plays
// it: at the core's rate the treble was lost.
TEST(SbrDecoder, PlaysAtTwiceTheCoreRateWhereOnlyTheFramesTellOfSbr) {
    const Decoded implicit = decode(joined(clicks()));
    EXPECT_EQ(implicit.info.output.sample_rate, 44100);
    EXPECT_EQ(implicit.info.input.stream_subtype, 17);
    EXPECT_EQ(implicit.pcm.size(), clicks().size() * 2 * 2 * kFrameLength);
    EXPECT_NEAR(support::tone_amplitude(implicit.pcm, 2, 1, 440, 44100), 0.25, 0.03);
    EXPECT_GT(support::snr(judge_decode(joined(clicks())), implicit.pcm), 60);

    AACDecoderParams disabled;
    disabled.sbrEnable = 0;
    const Decoded core = decode_units(explicit_config(2, 44100), payloads_of(joined(clicks())), disabled);
    EXPECT_EQ(core.info.output.sample_rate, 22050);
    EXPECT_EQ(core.info.input.stream_subtype, 1);
}

TEST(SbrDecoder, PassesTheCoreThroughMissingAndFaultyPayloads) {
    const std::vector<Bytes> plain =
        payloads_of(joined(encode(support::tones({1000}, 22050, 22050), settings(1, 22050, 32000))));
    std::vector<Bytes> units =
        payloads_of(joined(encode(support::tones({1000}, 44100, 44100), he_settings(1, 44100, 32000))));
    for (size_t i = 5; i < 10; ++i) units[i].end()[-4] ^= 0xFF;  // within the payload
    units.insert(units.end(), plain.begin(), plain.end());

    const Decoded decoded = decode_units(explicit_config(1, 44100), units);
    EXPECT_EQ(decoded.damaged, 0);
    ASSERT_EQ(decoded.pcm.size(), units.size() * 2 * 2 * kFrameLength);
    for (const size_t frame : {size_t{6}, units.size() - 10})
        EXPECT_NEAR(support::tone_amplitude(std::span(decoded.pcm).subspan(frame * 4096, 16384), 2, 0, 1000, 44100),
                    0.25, 0.02);
}

}  // namespace
}  // namespace kvx::aac
