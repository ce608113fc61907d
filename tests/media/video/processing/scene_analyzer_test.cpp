/*
 * Feeds made-up shots through the scene analyzers and reads the chosen picture types back as a
 * string, one letter per picture. Shot makes the content: a new seed is a cut, a growing pan is
 * motion, and darkened rows imitate interlacing. types_of sets up an analyzer, pushes the shots in
 * and drains it with null input, since pictures may be held back. The last tests cover refused
 * input, the analysis size and the motion search on two small stripes.
 */
#include "media/video/scene/scene_analyzer.h"

#include "picture.h"
#include "support/signals.h"

namespace kvx {
namespace {

constexpr int kWidth = 64, kHeight = 48;

/// Noise in blocks of 2x2 samples; each seed is another scene. Interlacing darkens every second row.
struct Shot {
    unsigned seed = 1;
    int pan = 0;
    bool interlaced = false;

    int operator()(int x, int y) const {
        // The noise spans 64 levels above 60 times the seed: 60 to 123 for seed 1, 180 to 243 for
        // seed 3, so two such scenes never share a level.
        const int sample = noise[(y / 2 * 97 + (x + pan) / 2) % noise.size()] / 4 + 60 * seed;
        return interlaced && y % 2 != 0 ? sample - 60 : sample;
    }
    // Declared after the seed because it is filled from it.
    support::Bytes noise = support::random_bytes(4096, seed);
};

/// A letter for each picture, in lower case for a pair of fields. Checks that the pictures come back in order.
std::string types_of(BaseCodec&& analyzer, const std::vector<Shot>& shots, int gop_length, int max_b_frames,
                     FieldMode field_mode = FieldMode::kProgressive, ColorFormat format = ColorFormat::kYuv420) {
    SceneAnalyzerParams params;
    params.gop_length = gop_length;
    params.max_b_frames = max_b_frames;
    params.field_mode = field_mode;
    EXPECT_EQ(analyzer.Init(&params), Status::kOk);

    std::string types;
    for (size_t i = 0; i < shots.size() + 2; ++i) {
        Picture in(kWidth, kHeight, format);
        if (i < shots.size()) in.paint(0, shots[i]);
        VideoData out;
        const Status status = analyzer.ProcessFrame(i < shots.size() ? &in : nullptr, &out);
        if (status == Status::kNeedMoreInput) continue;
        EXPECT_EQ(status, Status::kOk);
        // The number of letters so far is the index of the shot that must come out now; at throws
        // if more pictures come out than went in.
        EXPECT_EQ(out.GetPlane(0).at(9, 9), shots.at(types.size())(9, 9));
        types +=
            (out.picture_structure == PictureStructure::kFrame ? "?IPB" : "?ipb")[static_cast<int>(out.frame_type)];
    }
    return types;
}

TEST(SceneAnalyzer, AStillSceneFollowsTheGroupPattern) {
    const std::vector<Shot> still(14);
    // The second group starts at picture 12, and picture 11, just before it, is a P instead of a
    // B.
    EXPECT_EQ(types_of(SceneAnalyzer(), still, 12, 2), "IPBBPBBPBBPPIP");
    EXPECT_EQ(types_of(SceneAnalyzer(), still, 0, 0), "IPPPPPPPPPPPPP");
    EXPECT_EQ(types_of(SceneAnalyzerP(), still, 5, 2), "IPPPPIPPPPIPPP");
    EXPECT_EQ(types_of(SceneAnalyzer(), still, 6, 1, FieldMode::kProgressive, ColorFormat::kYuy2), "IPBPBPIBPBPPIB");
}

TEST(SceneAnalyzer, ACutStartsAGroupAndAPanDoesNot) {
    std::vector<Shot> shots;
    // The pan moves two samples, one noise block, per picture, and only after the cut at picture
    // 6.
    for (int i = 0; i < 10; ++i) shots.push_back({i < 6 ? 1u : 3u, i < 6 ? 0 : 2 * i});
    EXPECT_EQ(types_of(SceneAnalyzerP(), shots, 0, 0), "IPPPPPIPPP");
    EXPECT_EQ(types_of(SceneAnalyzer(), shots, 0, 2).substr(0, 8), "IPBBPPIP");
}

TEST(SceneAnalyzer, AFieldPairIsChosenForInterlacedContent) {
    const Shot combed{1, 0, true};
    EXPECT_EQ(types_of(SceneAnalyzer(), {combed, combed, combed}, 0, 0, FieldMode::kTopFieldFirst), "ipp");
    // The third shot is no longer combed but still comes as a field pair; the fourth is the first
    // frame.
    EXPECT_EQ(types_of(SceneAnalyzer(), {combed, combed, Shot(), Shot()}, 0, 0, FieldMode::kTopFieldFirst), "ippP");
    EXPECT_EQ(types_of(SceneAnalyzer(), {Shot(), Shot()}, 0, 0, FieldMode::kTopFieldFirst), "IP");
}

TEST(SceneAnalyzer, RefusesWhatItCannotAnalyse) {
    Picture deep(16, 16, ColorFormat::kYuv420, 10), tiny(3, 3, ColorFormat::kYuv420), out(4, 4, ColorFormat::kGray);
    SceneAnalyzer analyzer;
    SceneAnalyzerParams params;
    EXPECT_EQ(analyzer.ProcessFrame(&deep, &out), Status::kNotInitialized);
    ASSERT_EQ(analyzer.Init(&params), Status::kOk);
    EXPECT_EQ(analyzer.ProcessFrame(&deep, &out), Status::kOutOfRange);
    EXPECT_EQ(analyzer.ProcessFrame(&tiny, &out), Status::kOutOfRange);
    // The proportions need not survive: 1920 shrinks by 6 but 1080 only to 268, while 1024x768
    // shrinks by 3.2 both ways.
    EXPECT_EQ(analysis_size({1920, 1080}), (ImageSize{320, 268}));
    EXPECT_EQ(analysis_size({1024, 768}), (ImageSize{320, 240}));
}

TEST(SceneStatistics, TheSearchFindsMotionButNothingBeyondThePicture) {
    Picture reference(16 + kSearchOverreach, 8, ColorFormat::kGray), current(16, 8, ColorFormat::kGray);
    const auto stripe_at = [](int left) { return [left](int x, int) { return x >= left && x < left + 3 ? 160 : 0; }; };
    const auto analyze = [&] { return analyze_inter(reference.GetPlane(0).window(0, 0, 16, 8), current.GetPlane(0)); };
    current.paint(0, stripe_at(5));

    reference.paint(0, stripe_at(10));
    const SceneAnalyzerStats moved = analyze();
    EXPECT_EQ(moved.count, 6);
    // Seen in blocks of four by four, columns 0 to 3 are equal and the next three blocks differ by
    // 120, 80 and 40 per sample. Over two rows of blocks that makes six that differ, by 80 on
    // average.
    EXPECT_EQ(moved.diff(), 80);
    EXPECT_EQ(moved.best_diff(), 0);

    reference.paint(0, stripe_at(16));
    // The stripe now lies just right of the 16 columns handed over, so it must not be matched.
    // Columns 4 to 7 keep their difference of 3 * 160 / 4 = 120.
    EXPECT_EQ(analyze().best_diff(), 120);
}

}  // namespace
}  // namespace kvx
