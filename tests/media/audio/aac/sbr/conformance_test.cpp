// The decoder on streams of other encoders, in the modes that no job reaches.
#include "access_units.h"
#include "support/damage.h"
#include "support/files.h"
#include "support/quality.h"

namespace kvx::aac {
namespace {

using Params = AACDecoderParams;

/// What a stream with SBR adds to the profile that the decoder tells.
constexpr int kSbrProfileFlag = 0x100;
/// Room for a frame of the most channels at the doubled rate of SBR.
constexpr size_t kOutputUnitBytes = 8 * 2 * kFrameLength * sizeof(int16_t);

struct Recording {
    const char* name;
    Bytes config;
    bool beyond_baseline = false;
};

const Recording kStereo = {"al_sbr_cm_48_2.m4a", {0x13, 0x10, 0x56, 0xE5, 0x98}};
const Recording kParametricStereo[] = {
    {"al_sbr_ps_04.m4a", {0x14, 0x00, 0x06, 0x04, 0, 0, 0, 0, 0x56, 0xE5, 0xA8}, true},
    {"he-v2-explicit.m4a", {0xEB, 0x8A, 0x08, 0x00}},
    {"he-v2.aac", {0xEB, 0x8A, 0x08, 0x00}}};

class HeAac : public testing::Test {
protected:
    void SetUp() override {
        if (!support::corpus_file("cases.txt")) GTEST_SKIP() << "no corpus";
    }

    static Bytes adts_of(const Recording& recording) {
        const std::string path = *support::corpus_file(std::string("aac-tools/") + recording.name);
        return support::ffmpeg("-i '" + path + "' -t 8 -c copy -f adts -");
    }
};

TEST_F(HeAac, ParametricStereoMatchesTheJudge) {
    for (const Recording& recording : kParametricStereo) {
        SCOPED_TRACE(recording.name);
        const Bytes stream = adts_of(recording);
        const Pcm reference = judge_decode(stream);
        const Decoded full =
            decode_units(recording.config, payloads_of(stream), with_mode(Params::kSbrComplex, Params::kPsFull));
        EXPECT_EQ(full.info.output.channels, 2);
        EXPECT_GT(support::snr(reference, full.pcm), 50);

        const Decoded baseline =
            decode_units(recording.config, payloads_of(stream), with_mode(Params::kSbrLowPower, Params::kPsBaseline));
        EXPECT_GT(support::snr(reference, baseline.pcm), recording.beyond_baseline ? 10 : 50);
    }
}

// A configuration whose SBR rate is the core's asks for downsampled SBR (ISO/IEC 14496-3 1.6.5.1), and parametric
// stereo doesn't change that: the sound played at twice the rate that the file states.
TEST_F(HeAac, DownsampledParametricStereoPlaysAtTheRateOfItsConfiguration) {
    const Recording& recording = kParametricStereo[1];
    const Bytes downsampled = {0xEB, 0x8B, 0x88, 0x00};  // extensionSamplingFrequencyIndex 7, as the core's
    Bytes file = support::read_file(*support::corpus_file(std::string("aac-tools/") + recording.name));
    const auto config = std::ranges::search(file, recording.config);
    ASSERT_FALSE(config.empty());
    std::ranges::copy(downsampled, config.begin());
    const support::TempDir folder;
    const Pcm reference = support::ffmpeg_decode_audio(folder.write("downsampled.m4a", file), "-t 8");

    const std::vector<Bytes> units = payloads_of(adts_of(recording));
    const Decoded decoded = decode_units(downsampled, units);
    EXPECT_EQ(decoded.info.output.sample_rate, 22050);
    EXPECT_EQ(decoded.info.output.channels, 2);
    EXPECT_EQ(decoded.pcm.size(), units.size() * 2 * kFrameLength);
    EXPECT_GT(support::snr(reference, decoded.pcm), 50);
}

TEST_F(HeAac, LowPowerComesNearTheComplexDecoder) {
    const Bytes stream = adts_of(kStereo);
    const Pcm reference = judge_decode(stream);
    EXPECT_GT(support::snr(reference, decode_units(kStereo.config, payloads_of(stream)).pcm), 70);
    EXPECT_GT(
        support::snr(reference, decode_units(kStereo.config, payloads_of(stream), with_mode(Params::kSbrLowPower)).pcm),
        60);
}

// A reader that describes a stream parses its first frame without making its sound: the decoder then tells of the
// format what it tells once it has decoded the frame, in the form of an MP4 file and of ADTS alike.
TEST_F(HeAac, ParsingAFrameTellsWhatDecodingItTells) {
    for (const Recording* recording : {&kStereo, &kParametricStereo[0], &kParametricStereo[1]}) {
        SCOPED_TRACE(recording->name);
        const Bytes stream = adts_of(*recording);
        for (const bool adts : {false, true}) {
            AACDecoder decoding, parsing;
            for (AACDecoder* decoder : {&decoding, &parsing}) {
                AACDecoderParams params;
                MediaData config(recording->config);  // Init takes it in
                if (!adts) params.input.stream_type = AudioStreamType::kAacMp4, params.initial_data = &config;
                ASSERT_EQ(decoder->Init(&params), Status::kOk);
            }
            const Bytes frame = adts ? stream : payloads_of(stream).front();
            MediaData decoded_in(frame), parsed_in(frame), decoded(2 * kOutputUnitBytes), parsed(2 * kOutputUnitBytes);
            ASSERT_EQ(decoding.ProcessFrame(&decoded_in, &decoded), Status::kOk);
            ASSERT_EQ(parsing.ParseFrame(&parsed_in, &parsed), Status::kOk);
            AudioCodecParams told, parsed_told;
            ASSERT_EQ(decoding.GetInfo(&told), Status::kOk);
            ASSERT_EQ(parsing.GetInfo(&parsed_told), Status::kOk);
            EXPECT_EQ(told.profile & kSbrProfileFlag, kSbrProfileFlag);
            EXPECT_EQ(parsed_told.profile, told.profile);
            EXPECT_EQ(parsed_told.input.stream_subtype, told.input.stream_subtype);
            EXPECT_EQ(parsed_told.output.sample_rate, told.output.sample_rate);
            EXPECT_EQ(parsed_told.output.channels, told.output.channels);
            EXPECT_EQ(parsed_told.output.channel_mask, told.output.channel_mask);
            EXPECT_EQ(parsed_in.DataSize(), decoded_in.DataSize());
            ASSERT_EQ(parsed.DataSize(), decoded.DataSize());
            EXPECT_TRUE(std::ranges::all_of(parsed.Data(), [](uint8_t byte) { return byte == 0; }));
        }
    }
}

TEST_F(HeAac, DamagedUnitsKeepTheLengthOfTheOutput) {
    const std::pair<const Recording&, Params> cases[] = {
        {kStereo, with_mode(Params::kSbrComplex)},
        {kStereo, with_mode(Params::kSbrLowPower)},
        {kParametricStereo[0], with_mode(Params::kSbrComplex, Params::kPsFull)},
        {kParametricStereo[1], with_mode(Params::kSbrComplex, Params::kPsBaseline)}};
    for (const auto& [recording, params] : cases) {
        std::vector<Bytes> units;
        for (const Bytes& unit : payloads_of(adts_of(recording))) {
            units.push_back(unit);
            for (const Bytes& copy : support::damaged_copies(unit, 4, units.size()))
                if (!copy.empty()) units.push_back(copy);
        }
        EXPECT_EQ(decode_units(recording.config, units, params).pcm.size(), units.size() * 2 * 2 * kFrameLength);
    }
}

}  // namespace
}  // namespace kvx::aac
