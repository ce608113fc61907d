// Every search method finds the one best vector of a smooth picture.
#include <gtest/gtest.h>

#include <cmath>

#include "encoding.h"
#include "media/h264enc/picture_coding/reference_planes.h"
#include "media/h264enc/picture_coding/scene_analysis.h"
#include "media/h264enc/search/partition_search.h"
#include "media/h264enc/sequence/parameter_check.h"

namespace kvx::h264::enc {
namespace {

constexpr int kSide = 112;

/// A round hill, seen from `shift` samples away.
void paint_hill(Image& image, double shift_x, double shift_y) {
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            image.luma<uint8_t>()(x, y) = static_cast<uint8_t>(
                std::lround(std::max(250 - 6 * std::hypot(x + shift_x - 55.5, y + shift_y - 55.5), 0.0)));
}

/// Searches the middle macroblock of a picture whose true vector is `truth`.
MotionVector search(MotionVector truth, SearchSettings settings, Refinement refinement) {
    H264EncoderParams params = test_params(kSide, kSide);
    params.deblocking_filter_idc = 1;
    EXPECT_EQ(CheckParams(params), Status::kOk);
    Sequence sequence(params);
    sequence.tools.search = settings;
    sequence.tools.refinement = refinement;

    const auto earlier = std::make_shared<CodedFrame>();
    earlier->emplace_back(sequence.format);
    Workers workers(1);
    paint_hill(earlier->front().image, -truth.x / 4.0, -truth.y / 4.0);
    ReferenceProgress progress;
    prepare_reference<uint8_t>(sequence, earlier->front(), workers, progress, sequence.format.mb_rows);
    ReferenceFrames references;
    references.add(earlier, 1);

    SourcePicture source(sequence.format);
    paint_hill(source.image, 0, 0);
    CodedPicture coded(sequence.format);
    const ReferenceLists lists(references, coded, PictureType::kP, false);
    const PictureJob job = {sequence, source, coded, lists};
    const SliceHeader header;
    MacroblockContext<uint8_t> context(job, header);
    context.set_qp(10);
    context.move_to(sequence.format.mb_count() / 2);
    const InterPredictor<uint8_t> predictor(context);
    return PartitionSearch<uint8_t>(context, predictor, kWholeMacroblock, 0, 0, {}).finish().vector;
}

// The first round of the refinement measures the ring from five blocks: each of its positions must be the mean of the
// two blocks that the prediction of that vector averages.
TEST(H264MotionSearch, TheQuarterSampleRingAveragesTheBlocksThatPredictItsPositions) {
    const QuarterSampleOffsets offsets(1408, 1408 * 848);
    for (const MotionVector whole : {MotionVector{0, 0}, MotionVector{36, -20}, MotionVector{-4, 8}}) {
        const std::array<ptrdiff_t, 5> ring = offsets.ring(whole);
        for (const dsp::QuarterRingPosition& position : dsp::kQuarterRingPositions) {
            const auto [first, second] = offsets(whole + MotionVector{position.x, position.y});
            EXPECT_EQ(std::minmax(first, second), std::minmax(ring[position.first], ring[position.second]))
                << "at " << whole.x << "," << whole.y << " + " << position.x << "," << position.y;
        }
    }
}

TEST(H264MotionSearch, EveryMethodFindsTheVector) {
    for (int method = 0; method < 12; ++method) {
        for (const MotionVector truth : {MotionVector{-23, 9}, MotionVector{17, -25}}) {
            // The methods that search one axis after the other may end a sample away.
            const MotionVector miss =
                search(truth, {integer_method(method), {12, 12}}, Refinement::kSquareDescent) - truth;
            EXPECT_LE(std::max(std::abs(miss.x), std::abs(miss.y)), method == 4 || method == 5 ? 4 : 0)
                << "method " << method;
        }
    }
}

TEST(H264MotionSearch, EveryRefinementReachesItsPrecision) {
    for (const Refinement refinement :
         {Refinement::kFull, Refinement::kRingThenSquareDescent, Refinement::kDiamondDescent})
        EXPECT_TRUE((search({5, -7}, {}, refinement) == MotionVector{5, -7}));
    EXPECT_TRUE((search({6, -10}, {}, Refinement::kHalfSampleRing) == MotionVector{6, -10}));
}

TEST(H264MotionSearch, DescentsStayInTheirWindow) {
    // The truth lies far beyond the range, so each descent runs into the edge of its window.
    constexpr int kRange = 8;
    constexpr int kFarthest = 4 * kRange + 3;  // In quarter samples, with the refinement's reach.
    for (const IntegerMethod method :
         {IntegerMethod::kHalvingSquare, IntegerMethod::kSquareDescent, IntegerMethod::kDiamondDescent}) {
        for (const MotionVector truth : {MotionVector{-120, 0}, MotionVector{0, 112}, MotionVector{100, -100}}) {
            const MotionVector found = search(truth, {method, {kRange, kRange}}, Refinement::kSquareDescent);
            EXPECT_LE(std::max(std::abs(found.x), std::abs(found.y)), kFarthest)
                << "method " << static_cast<int>(method) << ", " << found.x << "," << found.y;
            EXPECT_GT(found.x * truth.x + found.y * truth.y, 0);
        }
    }
}

TEST(H264MotionSearch, ExtendsItsWindowOnlyWhenAsked) {
    for (const MotionVector truth : {MotionVector{48, 0}, MotionVector{0, -48}, MotionVector{-44, 44}}) {
        EXPECT_FALSE(search(truth, {.range = {8, 8}}, Refinement::kFull) == truth);
        EXPECT_TRUE(search(truth, {.range = {8, 8}, .extend_window = true}, Refinement::kFull) == truth);
    }
}

// The scene analysis searches the pictures at half size, an area of 2x2 macroblocks at a time, and leaves what it finds
// in quarter samples as the start of the search of each macroblock of the area. The picture's seven macroblock rows
// and columns leave the last areas half outside it.
TEST(H264SceneAnalysis, LeavesEachMacroblockTheVectorOfItsArea) {
    H264EncoderParams params = test_params(kSide, kSide);
    ASSERT_EQ(CheckParams(params), Status::kOk);
    const Sequence sequence(params);
    for (const MotionVector truth : {MotionVector{6, -4}, MotionVector{-8, 2}}) {
        SourcePicture earlier(sequence.format), source(sequence.format);
        paint_hill(earlier.image, -truth.x, -truth.y);
        paint_hill(source.image, 0, 0);
        halve_picture<uint8_t>(sequence, earlier);
        const SceneMeasures measures =
            analyse_slice<uint8_t>(sequence, source, earlier, {0, sequence.format.mb_count()}, 26);
        EXPECT_EQ(measures.macroblocks, 49);
        // The macroblocks of the areas that the hill fills.
        for (int row = 2; row < 6; ++row)
            for (int column = 2; column < 6; ++column)
                EXPECT_TRUE(source.coarse_vector(column, row) == truth * 4) << "macroblock " << column << "," << row;
    }
}

}  // namespace
}  // namespace kvx::h264::enc
