/*
 * Checks the H.264 deblocking kernels in three ways. Worked examples filter a single line of
 * samples across an edge and compare exact results. Random macroblocks are filtered by each
 * variant, and by the whole-macroblock kernel against the separate kernels for each direction.
 * Buffers of exact size show that a kernel reads no samples it has no right to expect. The random
 * tests depend on the order of their draws: two trials with the same seed match only if they build
 * planes and settings in the same order.
 */
#include "blocks.h"

namespace kvx::h264::dsp {
namespace {

using Line = std::vector<int>;  // p3 to q3

/// Filters rows that all hold `line`, of which only the second quarter of the edge has the strength.
template <typename Sample>
Line filter_mixed(typename DeblockingKernels<Sample>::MixedEdge filter, int rows, const Line& line, uint8_t strength,
                  const EdgeThresholds& thresholds, int bit_depth) {
    // Eight samples per row, with the edge between columns 3 and 4.
    Sample samples[8][8];
    for (auto& row : samples) std::ranges::copy(line, row);
    const Block<Sample> block{samples[0], 8};
    // The four strengths belong to the quarters of the edge, each covering rows / 4 rows: two for
    // luma with 8 rows, one for chroma with 4.
    filter(block.at(4, 0), {0, strength, 0, 0}, thresholds, bit_depth);
    // For 8 rows the second quarter is rows 2 and 3, for 4 rows it is row 1. All others, including
    // those past the end of a chroma edge, must be untouched.
    for (int y = 0; y < 8; ++y) EXPECT_TRUE(y * 4 / rows == 1 || samples_of(block.at(0, y), 8, 1) == line) << y;
    return samples_of(block.at(0, rows / 4), 8, 1);
}

TEST(H264Deblocking, FiltersWorkedExamples) {
    const auto& deblocking = kernels<uint8_t>().deblocking;
    // The list is the clipping limit by strength, so strength 1 allows 1 and strength 3 allows 9.
    // The step across the edge must be below 40, and the differences next to it on either side
    // below 10.
    const EdgeThresholds thresholds{{0, 1, 2, 9}, 40, 10};
    const auto luma = [&](const Line& line, uint8_t strength) {
        return filter_mixed<uint8_t>(deblocking.luma_mixed, 8, line, strength, thresholds, 8);
    };
    const auto chroma = [&](const Line& line, uint8_t strength) {
        return filter_mixed<uint8_t>(deblocking.chroma_mixed[kChroma420], 4, line, strength, thresholds, 8);
    };
    const Line small_step{60, 60, 60, 60, 71, 71, 71, 71};
    // The correction is (4 * 11 - 11 + 4) >> 3 = 4. At strength 1 it is clipped to 1 + 2 = 3, with
    // one added for each side that is smooth, which gives 63 and 68. The samples next to these
    // move by at most 1.
    EXPECT_EQ(luma(small_step, 1), (Line{60, 60, 61, 63, 68, 70, 71, 71}));
    EXPECT_EQ(luma(small_step, 3), (Line{60, 60, 63, 64, 67, 68, 71, 71}));
    // The step of 11 is below 40 / 4 + 2 = 12, so the long filter changes three samples on each
    // side: (60 + 2 * 60 + 2 * 60 + 2 * 71 + 71 + 4) >> 3 = 64.
    EXPECT_EQ(luma(small_step, 4), (Line{60, 61, 63, 64, 67, 68, 70, 71}));
    // Chroma changes one sample on each side, and its limit is always the listed one plus 1: here
    // 2.
    EXPECT_EQ(chroma(small_step, 1), (Line{60, 60, 60, 62, 69, 71, 71, 71}));
    EXPECT_EQ(chroma(small_step, 4), (Line{60, 60, 60, 63, 68, 71, 71, 71}));
    // A step of 12 just misses the bound for the long filter, so one sample per side changes: (2 *
    // 60 + 60 + 72 + 2) >> 2 = 63.
    EXPECT_EQ(luma({60, 60, 60, 60, 72, 72, 72, 72}, 4), (Line{60, 60, 60, 63, 69, 72, 72, 72}));
    // The third sample on the left is 10 away from the edge sample, so that side is not smooth.
    // The limit falls to 1 + 1 = 2, and the second sample on the left stays as it is.
    EXPECT_EQ(luma({60, 50, 60, 60, 71, 71, 71, 71}, 1), (Line{60, 50, 60, 62, 69, 70, 71, 71}));
    // Both thresholds are exclusive: a step of 40 in the first line and a difference of 10 in the
    // second already leave the line alone.
    for (const Line& real_edge : {Line{60, 60, 60, 60, 100, 100, 100, 100}, Line{60, 60, 50, 60, 71, 71, 71, 71}})
        EXPECT_EQ(luma(real_edge, 4), real_edge);
}

TEST(H264Deblocking, ThresholdsScaleWithTheBitDepth) {
    // Two more bits multiply the thresholds by 4, so the step of 100 is below 160 and strength 1
    // allows 4. The addition for smooth sides is not scaled: 4 + 2 = 6 gives 606 and 694.
    EXPECT_EQ(filter_mixed<uint16_t>(kernels<uint16_t>().deblocking.luma_mixed, 8,
                                     {600, 600, 600, 600, 700, 700, 700, 700}, 1, {{0, 1, 2, 9}, 40, 10}, 10),
              (Line{600, 600, 604, 606, 694, 696, 700, 700}));
}

MacroblockStrengths random_strengths(Trial& trial) {
    MacroblockStrengths strengths{};
    for (auto& edge : strengths) {
        // About a third of the edges keep strength 0, so kernels also meet edges they must skip.
        if (trial.between(0, 2) == 0) continue;
        for (auto& quarter : edge) quarter = static_cast<uint8_t>(trial.between(0, 3));
    }
    // In H.264 the strongest filter occurs only on the border of a macroblock, hence never on the
    // inner edges here.
    if (trial.between(0, 2) == 0) strengths[0].fill(kStrongFilter);
    // As in a macroblock of 8x8 transforms.
    if (trial.between(0, 2) == 0) strengths[1] = strengths[3] = {};
    return strengths;
}

MacroblockThresholds random_thresholds(Trial& trial) {
    // Each call draws anew, so the outer edge and the inner ones get different thresholds.
    const auto edge = [&] { return edge_thresholds(trial.between(14, 56), 0, trial.between(-12, 12)); };
    return {edge(), edge()};
}

/// Flat 4x4 tiles with noise, often near black or white. The macroblock starts at (4, 4).
template <typename Sample>
Block<Sample> blocky_picture(Trial& trial) {
    // One step of an 8-bit sample: 1 at 8 bits, 64 at 14. Noise and tiles scale with it, so the
    // steps stay in a similar relation to the thresholds.
    const int unit = 1 << (kDepth<Sample> - 8);
    const auto picture = random_block<Sample>(trial, 20, 20, 0, unit << trial.between(0, 4));
    // The base may lie below 0 or above 255, so clipping turns many tiles fully black or white.
    const int base = trial.between(-20, 260), spread = 1 << trial.between(1, 8);
    const auto tiles = trial.array<int>(25, base - spread, base + spread);
    // The tiles line up with the 4x4 grid of the edges. The sample at x = 5, y = 9 takes tile 9 /
    // 4 * 5 + 5 / 4 = 11.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            picture(x, y) = clip_sample<Sample>(picture(x, y) + unit * tiles[y / 4 * 5 + x / 4], kDepth<Sample>);
    // Leaves four samples to the left and above, as many as a filter reads beyond the outer edge.
    return picture.at(4, 4);
}

MacroblockFiltering random_filtering(Trial& trial) {
    MacroblockFiltering filtering;
    for (int direction = 0; direction < kEdgeDirections; ++direction) {
        filtering.strengths[direction] = random_strengths(trial);
        filtering.luma[direction] = random_thresholds(trial);
        filtering.cb[direction] = random_thresholds(trial);
        filtering.cr[direction] = random_thresholds(trial);
    }
    // A mask with one bit for each direction, never empty.
    filtering.directions = trial.between(1, 3);
    return filtering;
}

template <typename Sample>
struct MacroblockPlanes {
    // The luma block is declared first and so drawn first, and its stride also serves the chroma
    // blocks, which come from planes of the same size.
    explicit MacroblockPlanes(Trial& trial)
        : luma(blocky_picture<Sample>(trial)),
          chroma{blocky_picture<Sample>(trial).data, blocky_picture<Sample>(trial).data, luma.stride} {}

    Block<Sample> luma;
    ChromaBlocks<Sample> chroma;
};

template <typename Sample>
class H264DeblockingKernels : public testing::Test {};
// Runs the typed tests with 8-bit samples in bytes and 14-bit samples in 16-bit words.
TYPED_TEST_SUITE(H264DeblockingKernels, SampleTypes);

TYPED_TEST(H264DeblockingKernels, VariantsAgree) {
    expect_variants_agree(
        [](Trial& trial) {
            const auto& deblocking = kernels<TypeParam>().deblocking;
            const auto luma = blocky_picture<TypeParam>(trial);
            const ChromaBlocks<TypeParam> chroma{blocky_picture<TypeParam>(trial).data,
                                                 blocky_picture<TypeParam>(trial).data, luma.stride};
            // The second direction filters what the first has already changed, so an early
            // difference between variants carries on to the end.
            for (const auto direction : {kVerticalEdges, kHorizontalEdges}) {
                const auto strengths = random_strengths(trial);
                const auto first = random_thresholds(trial), second = random_thresholds(trial);
                deblocking.luma_mixed(luma, strengths[0], second.outer, kDepth<TypeParam>);
                deblocking.luma[direction](luma, strengths, first, kDepth<TypeParam>);
                // Draws the chroma format too, so both kernels of the table get their turn over
                // the trials.
                deblocking.chroma[trial.between(0, 1)][direction](chroma, strengths, first, second, kDepth<TypeParam>);
            }
            const MacroblockPlanes<TypeParam> planes(trial);
            deblocking.macroblock(planes.luma, planes.chroma, random_filtering(trial), kDepth<TypeParam>,
                                  kDepth<TypeParam>);
        },
        600);
}

TYPED_TEST(H264DeblockingKernels, AMacroblockIsFilteredAsItsVerticalEdgesAndThenItsHorizontalOnes) {
    for_each_variant([] {
        const auto& deblocking = kernels<TypeParam>().deblocking;
        for (unsigned seed = 1; seed <= 200 && !testing::Test::HasFailure(); ++seed) {
            // Equal seeds give equal planes and settings, provided that both trials are used in
            // the same order: planes first, then the filtering.
            Trial whole(seed), in_turn(seed);
            const MacroblockPlanes<TypeParam> planes(whole), expected(in_turn);
            deblocking.macroblock(planes.luma, planes.chroma, random_filtering(whole), kDepth<TypeParam>,
                                  kDepth<TypeParam>);
            const MacroblockFiltering filtering = random_filtering(in_turn);
            for (const auto direction : {kVerticalEdges, kHorizontalEdges}) {
                // A direction left out of the mask must leave the samples alone, although its
                // strengths and thresholds were drawn.
                if (!(filtering.directions >> direction & 1)) continue;
                deblocking.luma[direction](expected.luma, filtering.strengths[direction], filtering.luma[direction],
                                           kDepth<TypeParam>);
                deblocking.chroma[kChroma420][direction](expected.chroma, filtering.strengths[direction],
                                                         filtering.cb[direction], filtering.cr[direction],
                                                         kDepth<TypeParam>);
            }
            // Compares all the memory of the trials, so a write outside the macroblock is noticed
            // as well.
            EXPECT_TRUE(whole.same_memory_as(in_turn)) << "seed " << seed;
        }
    });
}

TEST(H264Deblocking, AnUnfilteredOuterEdgeNeedsNoNeighbour) {
    // Thresholds high enough for filtering, so the kernels really work on the inner edges.
    const MacroblockThresholds thresholds{edge_thresholds(40, 0, 0), edge_thresholds(40, 0, 0)};
    // All inner edges, and those of an 8x8 transform alone.
    for (const MacroblockStrengths& strengths : {MacroblockStrengths{{{}, {3, 3, 3, 3}, {3, 3, 3, 3}, {3, 3, 3, 3}}},
                                                 MacroblockStrengths{{{}, {}, {3, 3, 3, 3}, {}}}}) {
        for_each_variant([&] {
            // Exact allocations, for the address sanitizer.
            std::vector<uint8_t> luma(256, 77), cb(64, 77), cr(64, 77);
            for (const auto direction : {kVerticalEdges, kHorizontalEdges}) {
                const auto& deblocking = kernels<uint8_t>().deblocking;
                // The block starts at the first byte of its allocation, so any read to the left or
                // above leaves it. The strength of 0 on the outer edge is what must prevent that.
                deblocking.luma[direction]({luma.data(), 16}, strengths, thresholds, 8);
                deblocking.chroma[kChroma420][direction]({cb.data(), cr.data(), 8}, strengths, thresholds, thresholds,
                                                         8);
            }
            // Filtering a flat picture changes nothing, so the values stay the same whichever
            // edges are filtered.
            EXPECT_EQ(luma, std::vector<uint8_t>(256, 77));
        });
    }
}

TEST(H264Deblocking, TheOuterEdgeAloneNeedsNothingBeyondIt) {
    // As for the top edge of a frame macroblock below a field pair, whose field has eight rows.
    const MacroblockStrengths strengths{{{3, 3, 3, 3}, {}, {}, {}}};
    const MacroblockThresholds thresholds{edge_thresholds(40, 0, 0), edge_thresholds(40, 0, 0)};
    for_each_variant([&] {
        const auto& deblocking = kernels<uint8_t>().deblocking;
        // Exact allocations, for the address sanitizer: four lines before the edge and eight after it.
        std::vector<uint8_t> rows(12 * 16, 77), columns(16 * 12, 77);
        // The edge lies at row 4 of 12, so a kernel that loads all 16 rows of a macroblock at once
        // would run past the end.
        deblocking.luma[kHorizontalEdges]({rows.data() + 4 * 16, 16}, strengths, thresholds, 8);
        // The same with columns: a stride of 12 leaves four samples before the edge and eight
        // after it in each row.
        deblocking.luma[kVerticalEdges]({columns.data() + 4, 12}, strengths, thresholds, 8);
        EXPECT_EQ(rows, std::vector<uint8_t>(12 * 16, 77));
        EXPECT_EQ(columns, std::vector<uint8_t>(16 * 12, 77));
    });
}

}  // namespace
}  // namespace kvx::h264::dsp
