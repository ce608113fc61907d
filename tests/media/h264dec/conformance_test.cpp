// The decoder's pictures against those of an independent decoder and against published checksums, and its behaviour
// on spoilt copies of the same streams.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "decoding.h"
#include "media/h264/levels.h"
#include "media/h264/nal_unit.h"
#include "primitives/bitstream/start_code.h"
#include "support/damage.h"

namespace kvx::test {
namespace {

// One encode and the way to judge it: `source` and `options` make the stream, while
// `judge_options` reach only the reference decode. The defaults let a table entry stop after its
// options.
struct Tools {
    const char* name;
    std::string options;
    std::string source = kNoisyPattern;
    std::string judge_options = "";
};

// GoogleTest finds this by argument-dependent lookup, and PrintToStringParamName builds the test
// names from it, so each name must be unique and hold only letters, digits or underscores.
void PrintTo(const Tools& tools, std::ostream* out) {
    *out << tools.name;
}

// tinterlace=4 weaves two successive frames into one: 100 frames at 50 a second become 50 at 25,
// whose two fields show different instants.
const std::string kInterlacedPattern = "testsrc2=s=352x288:r=50:d=2,tinterlace=4";

// Entries copy `kInterlacedPattern` during dynamic initialisation, which runs in order of
// definition, so that string must stay above the table.
const Tools kTools[] = {
    {"Baseline", "-profile:v baseline -x264-params slices=4:ref=3:constrained-intra=1:partitions=all"},
    {"Reordered", "-x264-params slices=3:aud=1:b-adapt=0:bframes=3:ref=5:weightp=2:open-gop=1:keyint=20"},
    {"CavlcTemporal", "-x264-params cabac=0:cqm=jvt:direct=temporal:partitions=all:deblock=-3,2:chroma-qp-offset=4"},
    {"Pcm", "-qp 1 -x264-params psy=0:subme=9"},
    {"Lossless", "-qp 0"},
    {"Chroma422", "-pix_fmt yuv422p"},
    {"Monochrome", "-pix_fmt gray", kNoisyPattern, "-vf extractplanes=y"},
    {"TenBits", "-pix_fmt yuv420p10le"},
    {"Mbaff", "-x264-params interlaced=1:bff=1", kInterlacedPattern},
    // Without the noise, the encoder predicts a macroblock from a neighbour that it must not use.
    {"MbaffConstrainedIntra", "-x264-params interlaced=1:bff=1:constrained-intra=1",
     kInterlacedPattern + ",noise=alls=12:allf=t"},
    {"Mbaff422TenBitsCavlc",
     "-pix_fmt yuv422p10le -preset veryfast -frames 8 -x264-params interlaced=1:cabac=0:slices=2", kInterlacedPattern},
};

class H264Tools : public testing::TestWithParam<Tools> {};

TEST_P(H264Tools, PicturesEqualAnIndependentDecodeOnAnyNumberOfThreads) {
    const Tools& tools = GetParam();
    const Bytes stream = encode(tools.source, tools.options);
    const Bytes expected = reference_pictures(stream, tools.judge_options);
    for (const int threads : {1, 5}) {
        const Decoding decoding = decode(stream, with_threads(threads));
        EXPECT_TRUE(decoding.is_sound());
        EXPECT_TRUE(decoding.samples() == expected) << threads << " threads";
    }
}

TEST_P(H264Tools, DamagedCopiesDecodeAlikeOnAnyNumberOfThreads) {
    // Unit type 6 is SEI; without it, the damage falls on the units that remain, such as parameter
    // sets and slices. The table's own source isn't used here, only its options.
    const Bytes stream = encode(kSmallPattern, GetParam().options + " -bsf:v filter_units=remove_types=6");
    // A damaged stream has no expected pictures, so one decode is judged against another, and
    // neither has to be sound.
    for (const Bytes& copy : support::damaged_copies(stream, 24))
        EXPECT_TRUE(decode(copy).samples() == decode(copy, with_threads(3)).samples());
}

// The empty prefix leaves names such as H264Tools.<test>/Baseline.
INSTANTIATE_TEST_SUITE_P(, H264Tools, testing::ValuesIn(kTools), testing::PrintToStringParamName());

TEST(H264Limits, FullChromaAndHighLevelsAreRefused) {
    // Both are valid streams, beyond what is decoded here.
    const std::pair<const char*, Status> cases[] = {
        {"-pix_fmt yuv444p", Status::kUnsupported},
        {"-frames 1 -s 4112x2304 -preset ultrafast -level 6", Status::kUnsupported}};
    // The second size is 257 by 144 macroblocks, 37008 in all, just above the 36864 that level 5.2
    // allows in a frame.
    for (const auto& [options, status] : cases) {
        const Decoding decoding = decode(encode(kSmallPattern, options));
        EXPECT_TRUE(decoding.pictures.empty()) << options;
        EXPECT_EQ(decoding.failures.at(0), status) << options;
    }
}

// The CAVLC 4:4:4 Intra profile (44) shares the sequence syntax of the High profiles (7.3.2.1.1), so an intra-only
// CAVLC stream that names it decodes as it does under its own profile.
TEST(H264Profiles, CavlcIntraProfileDecodesAsTheHighProfiles) {
    const std::pair<const char*, const char*> kFormats[] = {
        {"yuv420p", ""}, {"yuv420p10le", ""}, {"yuv422p", ""}, {"gray10le", "-vf extractplanes=y"}};
    for (const auto& [format, judge_options] : kFormats) {
        SCOPED_TRACE(format);
        // Profile 44 allows only intra pictures and CAVLC, hence a group length of 1 and cabac=0.
        Bytes stream = encode(kSmallPattern, std::string("-pix_fmt ") + format + " -g 1 -x264-params cabac=0");
        const Bytes expected = reference_pictures(stream, judge_options);
        Bytes renamed;
        int sequences = 0;
        for (Bytes unit : split_units(stream)) {
            uint8_t* const header = &unit.at(kStartCodePrefixSize);
            if ((header[0] & 0x1F) == static_cast<int>(h264::NalUnitType::kSps)) {
                // Below High, a set lacks the chroma format and bit depth fields that profile 44
                // implies, and renaming it would shift all that is parsed after them.
                EXPECT_GE(header[1], h264::profile::kHigh);
                // profile_idc is the byte behind the unit header; replacing it by another nonzero
                // byte moves no bits and forms no start code.
                header[1] = h264::profile::kCavlc444Intra;
                ++sequences;
            }
            renamed.insert(renamed.end(), unit.begin(), unit.end());
        }
        // Without a renamed set, the comparison below would prove nothing about the profile.
        EXPECT_GT(sequences, 0);
        const Decoding decoding = decode(renamed);
        EXPECT_TRUE(decoding.is_sound());
        EXPECT_TRUE(decoding.samples() == expected);
    }
}

TEST(H264Corpus, StreamsThatNoHostGetsUnconvertedMatchTheirChecksums) {
    const auto cases = support::corpus_file("cases.txt");
    if (!cases) GTEST_SKIP() << "CORVANA_CORPUS names no corpus folder";
    const support::TempDir dir;
    // The whole line must match: "h264/a.h264 native md5=0af3" gives the path and "0af3". The plus
    // sign stands for repeated spaces, not for a character in the file.
    const std::regex native_case(R"((h264/\S+) +native .*md5=(\w+).*)");
    std::ifstream lines(*cases);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, native_case)) continue;
        // `match` points into `line`, so it's valid only until the next line is read.
        const Decoding decoding = decode(support::read_file(*support::corpus_file(match[1])), with_threads(3));
        // md5sum prints the file's name behind the 32 digits, which the cut removes.
        EXPECT_EQ(support::run_command("md5sum " + dir.write("out.yuv", decoding.samples())).text().substr(0, 32),
                  match[2])
            << line;
        ++checked;
    }
    // A list without a matching line would otherwise pass unchecked.
    EXPECT_GT(checked, 0);
}

TEST(H264Corpus, DamagedFieldsAndSliceGroupsDecodeAlikeOnAnyNumberOfThreads) {
    for (const std::string name : {"fmo1-dispersed", "fmo3-boxout", "fmo6-explicit", "arbitrary-slice-order",
                                   "mbaff-paff-cabac-temporal", "field-cavlc-spatial", "pyramid-mmco"}) {
        const auto path = support::corpus_file("h264/" + name + ".h264");
        // The skip returns from the whole test, so the first stream without a path also leaves out
        // those after it.
        if (!path) GTEST_SKIP() << "CORVANA_CORPUS names no corpus folder";
        for (const Bytes& copy : support::damaged_copies(support::read_file(*path), 8))
            EXPECT_TRUE(decode(copy).samples() == decode(copy, with_threads(3)).samples()) << name;
    }
}

}  // namespace
}  // namespace kvx::test
