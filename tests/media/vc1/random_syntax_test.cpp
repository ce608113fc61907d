// Streams of random but legal syntax decode as ffmpeg, the judge, decodes them, and survive damage.
#include <gtest/gtest.h>

#include "random_stream.h"
#include "support/damage.h"

namespace kvx::vc1::random_syntax {
namespace {

// Each Tools value picks the syntax features for one run of both tests. The value goes to
// RandomStream together with a seed, and the bytes it writes are then decoded. One test holds the
// decoded output against the judge's output for the same bytes, while the other only decodes
// altered copies. The fixture keeps no state of its own, so a case is fixed by its Tools value and
// the seeds written in the test bodies.
class Vc1RandomSyntax : public testing::TestWithParam<Tools> {};

TEST_P(Vc1RandomSyntax, DecodesAsTheJudgeDoes) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        // Failures inside this iteration, including those raised within the writer, are reported
        // with the seed needed to repeat them.
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RandomStream writer(GetParam(), seed);
        const Bytes stream = writer.write(8);
        // A fatal assertion inside a helper returns only from that helper, so without this check
        // the loop would go on to judge a stream whose writing had failed.
        if (HasFatalFailure()) return;
        const Bytes judged = judge(stream);
        const Sequence& sequence = writer.sequence();
        // Eight pictures were asked for, each a full-size luma plane plus two quarter-size chroma
        // planes: at 64x48 that is 4608 bytes a picture and 36864 in all. Checking the judge's
        // size first keeps two equally short outputs from passing as a match.
        ASSERT_EQ(judged.size(), 8u * sequence.width * sequence.height * 3 / 2);
        // The match must be byte for byte at both thread counts. Comparing inside EXPECT_TRUE
        // keeps whole pictures out of the failure message, and a mismatch with one thread still
        // lets three be tried.
        for (const int threads : {1, 3}) EXPECT_TRUE(decode_sound(stream, threads) == judged) << threads << " threads";
    }
}

TEST_P(Vc1RandomSyntax, SurvivesDamage) {
    const Bytes stream = RandomStream(GetParam(), 1).write(6);
    // The decoded result is dropped because a damaged copy has no expected picture; what matters
    // is that each call comes back.
    for (const Bytes& copy : support::damaged_copies(stream, 16)) vc1_test::decode(copy, 2);
}

// Fields left out of a row keep their defaults, and those given must follow their order of
// declaration in Tools. The name becomes the test's suffix, as in
// Tools/Vc1RandomSyntax.SurvivesDamage/dquant, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, Vc1RandomSyntax,
    testing::Values(
        Tools{"plain"}, Tools{.name = "dquant", .dquant = 1}, Tools{.name = "overlap", .overlap = true},
        Tools{.name = "variable_transforms", .vstransform = true, .loopfilter = true},
        Tools{.name = "coded_bitplanes", .coded_bitplanes = true},
        Tools{.name = "intensity_compensation", .intensity = true},
        Tools{.name = "four_vectors", .four_vectors = true, .extended_mv = true},
        Tools{.name = "slices", .loopfilter = true, .most_slices = 4},
        Tools{.name = "b_pictures", .loopfilter = true, .b_pictures = true},
        // The judge rounds the backward chroma vector of interpolated B macroblocks otherwise.
        Tools{.name = "fast_chroma_vectors",
              .vstransform = true,
              .loopfilter = true,
              .four_vectors = true,
              .fastuvmc = true},
        Tools{.name = "interlaced_frames",
              .loopfilter = true,
              .intensity = true,
              .four_vectors = true,
              .interlaced_frames = true},
        Tools{.name = "interlaced_b_frames",
              .loopfilter = true,
              .four_vectors = true,
              .b_pictures = true,
              .interlaced_frames = true},
        Tools{.name = "fields", .loopfilter = true, .four_vectors = true, .fields = true},
        Tools{.name = "compensated_fields", .intensity = true, .b_pictures = true, .fields = true},
        Tools{.name = "field_slices", .loopfilter = true, .most_slices = 3, .b_pictures = true, .fields = true},
        Tools{.name = "b_fields", .loopfilter = true, .four_vectors = true, .b_pictures = true, .fields = true},
        Tools{.name = "bi_pictures", .overlap = true, .b_pictures = true, .bi_pictures = true},
        Tools{.name = "bi_frames", .b_pictures = true, .bi_pictures = true, .interlaced_frames = true},
        Tools{.name = "bi_fields", .loopfilter = true, .b_pictures = true, .bi_pictures = true, .fields = true},
        Tools{.name = "main_profile", .main_profile = true},
        // The loop filter's main-profile rules the judge can't decide:
        // MainProfileFiltersEveryEdgeOfAPictureThatOpensIntra.
        Tools{.name = "main_profile_tools",
              .dquant = 1,
              .overlap = true,
              .vstransform = true,
              .coded_bitplanes = true,
              .intensity = true,
              .four_vectors = true,
              .extended_mv = true,
              .b_pictures = true,
              .main_profile = true},
        Tools{.name = "main_profile_vectors", .four_vectors = true, .main_profile = true},
        Tools{.name = "main_profile_range", .extended_mv = true, .main_profile = true},
        Tools{.name = "everything",
              .dquant = 1,
              .overlap = true,
              .vstransform = true,
              .loopfilter = true,
              .coded_bitplanes = true,
              .intensity = true,
              .four_vectors = true,
              .extended_mv = true,
              .most_slices = 3,
              .b_pictures = true}),

    [](const testing::TestParamInfo<Tools>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::vc1::random_syntax
