// The decoder on streams of other encoders, in the modes that no job reaches.
#include "access_units.h"
#include "support/damage.h"
#include "support/files.h"
#include "support/quality.h"

namespace kvx::aac {
namespace {

using Params = AACDecoderParams;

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
