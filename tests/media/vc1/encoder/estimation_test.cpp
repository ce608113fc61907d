/*
 * Checks how the encoder prices and chooses its predictions: the regression models that turn
 * measurements into costs, the block metrics, the counts of bits and the motion searches. Many
 * search tests draw a texture into a reference, draw it again displaced as the source, run an
 * estimator and expect the displacement back in quarter samples. Bit counts are held against what
 * BlockWriter writes, and the trellis against plain division and an exhaustive choice of levels.
 * An estimator works on pictures that its Fixture owns, so the fixture has to outlive it and to be
 * complete before estimate() runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>

#include "media/vc1/coding/intra_prediction.h"
#include "media/vc1/encoder/block_layer/block_writer.h"
#include "media/vc1/encoder/estimation/frame_store.h"
#include "media/vc1/encoder/estimation/motion_estimator.h"
#include "media/vc1/encoder/motion_search.h"
#include "media/vc1/syntax/scans.h"

namespace kvx::vc1 {
namespace {

// The first argument is the doubled quantiser, as double_quantiser() gives it. In the cases from 2
// to 18 the row is that number less 1 (17 takes row 16), and further up the rows go more slowly,
// with 50 on row 33. The rows of a nonuniform quantiser lie 36 further on: 62 takes row 36 or 72,
// and 2 takes row 1 or 37.
TEST(Vc1CostModels, RowsOfTheQuantisers) {
    struct Case {
        int quantiser;
        bool uniform;
        int row;
    };
    // Steps that no table names take the nearest row; none is refused.
    for (const auto& [quantiser, uniform, row] :
         {Case{2, true, 1}, Case{17, true, 16}, Case{18, true, 17}, Case{50, true, 33}, Case{51, true, 33},
          Case{53, true, 34}, Case{54, true, 34}, Case{62, true, 36}, Case{62, false, 72}, Case{2, false, 37},
          Case{1, true, 1}, Case{26, true, 21}})
        EXPECT_EQ(regression_row(quantiser, uniform), row) << quantiser;
}

// A record is kModelIntervals + 6 integers, with the model in the first, the row in the second and
// a checksum in the last. Loading a row again replaces its curve, so a second record for the same
// model and row would silently win. The set catches this, as insert() then reports false.
TEST(Vc1CostModels, EveryPresetRecordLoadsAndNoneGivesAModelsRowAgain) {
    for (const PresetFamily family : {PresetFamily::kFast, PresetFamily::kFull, PresetFamily::kUnweighted}) {
        const std::span<const int32_t> records = preset_records(family);
        // The loop below takes a full subspan at each step, which would run past the end if a part
        // of a record were left over.
        ASSERT_EQ(records.size() % (kModelIntervals + 6), 0u);
        std::set<std::pair<int32_t, int32_t>> rows;
        for (size_t at = 0; at < records.size(); at += kModelIntervals + 6) {
            const auto record = records.subspan(at, kModelIntervals + 6);
            // A fresh model each time, so that load() is judged on this record alone.
            RegressionModel model;
            EXPECT_TRUE(model.load(record)) << "record " << at / (kModelIntervals + 6);
            EXPECT_TRUE(rows.insert({record[0], record[1]}).second) << "model " << record[0] << " row " << record[1];
        }
    }
    // Full feedback starts with the identity of distortions.
    const auto full = preset_records(PresetFamily::kFull);
    EXPECT_EQ((std::vector<int32_t>(full.begin(), full.begin() + 6)), (std::vector<int32_t>{1, 1, 2, 2, 128, 0}));
}

// A row without a curve returns the measurement itself. The record then gives row 5 a start of 100
// and a change of -10 for each 10 units, so that 55 costs 100 - 55 = 45. Results are held between
// 0 and kNoCost.
TEST(Vc1CostModels, EvaluationWithinItsRange) {
    RegressionModel model;
    EXPECT_EQ(model.evaluate(5, 1000), 1000);  // No curve yet.
    std::vector<int32_t> record = {1, 5, 10, -10, kModelIntervals, 100};
    record.resize(kModelIntervals + 6);
    // The checksum is the sum of the integers between the first one and itself; the model number
    // in front is not part of it. It has to be computed again after a change, as is done below for
    // the new start.
    record.back() = std::accumulate(record.begin() + 1, record.end() - 1, 0);
    ASSERT_TRUE(model.load(record));
    EXPECT_EQ(model.evaluate(5, 0), 100);
    EXPECT_EQ(model.evaluate(5, 55), 45);
    EXPECT_EQ(model.evaluate(5, 1'000'000), 0);  // The last segment goes on, and negative costs are none.
    // A start of twice kNoCost still loads, but the evaluation gives no more than kNoCost.
    record[5] = 2 * kNoCost;
    record.back() = std::accumulate(record.begin() + 1, record.end() - 1, 0);
    ASSERT_TRUE(model.load(record));
    EXPECT_EQ(model.evaluate(5, 0), kNoCost);

    // A wrong checksum leaves the row as it was.
    record[6] = 7;
    EXPECT_FALSE(model.load(record));
    EXPECT_EQ(model.evaluate(5, 0), kNoCost);
}

// update() fits a row to pairs of a measurement and the cost that coding reported for it. The 2000
// pairs lie on 3x + 50, with each x from 0 to 999 given twice, so at 400 the fit has to come
// within 5% of 1250.
TEST(Vc1CostModels, FitsWhatCodingReports) {
    RegressionModel model;
    std::vector<int> x, y;
    for (int i = 0; i < 2000; ++i) {
        x.push_back(i % 1000);
        y.push_back(3 * (i % 1000) + 50);
    }
    model.update(3, x, y);
    for (const int at : {100, 400, 800}) EXPECT_NEAR(model.evaluate(3, at), 3 * at + 50, 0.05 * (3 * at + 50)) << at;

    // So many new samples that none of the old ones count.
    std::vector<int> more_x(13'500), more_y(13'500);
    for (int i = 0; i < 13'500; ++i) {
        more_x[i] = i % 1000;
        more_y[i] = i % 1000;
    }
    // The new pairs lie on y = x, while the old line gives 3 * 500 + 50 = 1550 at 500. A fit that
    // still weighed the old pairs noticeably would miss 500 by more than the 25 allowed.
    model.update(3, more_x, more_y);
    EXPECT_NEAR(model.evaluate(3, 500), 500, 25);

    // Costs never fall as the measurement grows: a falling cloud gives a flat curve.
    RegressionModel falling;
    std::vector<int> falling_y;
    for (const int value : x) falling_y.push_back(5000 - 3 * value);
    falling.update(0, x, falling_y);
    // Points 50 apart are compared from 0 to 950, inside the range of the samples.
    for (int at = 0; at + 50 < 1000; at += 50) EXPECT_LE(falling.evaluate(0, at), falling.evaluate(0, at + 50)) << at;
}

// In the full feedback family these four models are the identity, and they stay so for large
// values such as 250'000. The model of a plain difference is none: it depends on the row, so 1000
// costs less on the row of a doubled quantiser of 4 than on that of 40.
TEST(Vc1CostModels, FullFeedbackPricesDistortionsAndBitsAsThemselves) {
    const CostModels& models = preset_models(PresetFamily::kFull);
    for (const ModelRole role : {kInterDistortion, kInterBits, kIntraDistortion, kIntraBits})
        for (const int x : {0, 17, 999, 250'000}) EXPECT_EQ(models[role].evaluate(regression_row(10, true), x), x);
    // A difference costs more at a coarser quantiser.
    EXPECT_LT(models[kSadCost].evaluate(regression_row(4, true), 1000),
              models[kSadCost].evaluate(regression_row(40, true), 1000));
}

// The cost is the sum of the absolute coefficients, without scaling. 64 samples of 1 give a first
// coefficient of 64 and zeros elsewhere, and with false as the second argument that first one is
// left out of the sum.
TEST(Vc1BlockCosts, HadamardOfAFlatDifference) {
    int16_t block[64];
    std::fill_n(block, 64, 1);
    EXPECT_EQ(hadamard_8x8(block), 64);
    EXPECT_EQ(hadamard_8x8(block, false), 0);
    block[9] = -1;  // One sample off: every coefficient moves by 2.
    // The first coefficient falls to 62 and the other 63, which were 0, become 2 or -2, which
    // makes 188.
    EXPECT_EQ(hadamard_8x8(block), 62 + 63 * 2);
}

// The two blocks differ by -1, 0 or 1 except at the first sample, where 0 - 1 wraps to 255. The
// metrics have to take that difference whole: the SAD is 255 + 85 + 85 = 425, and the SSD is 65025
// + 170 = 65195.
TEST(Vc1BlockCosts, MetricsAndTheirSizes) {
    uint8_t a[16 * 16], b[16 * 16];
    for (int i = 0; i < 256; ++i) {
        a[i] = static_cast<uint8_t>(i * 7);
        b[i] = static_cast<uint8_t>(i * 7 + (i % 3) - 1);
    }
    const BlockSamples own{{a}, {16}}, other{{b}, {16}};
    int sad = 0, ssd = 0;
    for (int i = 0; i < 256; ++i) {
        sad += std::abs(a[i] - b[i]);
        ssd += (a[i] - b[i]) * (a[i] - b[i]);
    }
    EXPECT_EQ(block_cost(CostMetric::kSad, 16, own, other), sad);
    EXPECT_EQ(block_cost(CostMetric::kSsd, 16, own, other), ssd);
    // A metric answers kNoCost for a block size that it doesn't support, and so does a number that
    // names no metric. A small or partial sum would look like a good match to a search.
    EXPECT_EQ(block_cost(CostMetric::kSsd, 8, own, other), kNoCost);
    EXPECT_EQ(block_cost(CostMetric::kSad, 2, own, other), kNoCost);
    EXPECT_EQ(block_cost(CostMetric::kSatd, 4, own, other), kNoCost);
    EXPECT_EQ(block_cost(static_cast<CostMetric>(3), 16, own, other), kNoCost);
    EXPECT_EQ(block_cost(CostMetric::kSourceActivityAc, 8, own, own),
              block_cost(CostMetric::kSourceActivity, 8, own, own));
}

// The side with the smaller change decides. With left 10, above-left 10 and above 30, nothing
// changes down the left side, so the value above is taken; with 10, 30 and 30 nothing changes
// along the top, so the left one is. kNoCost marks a missing neighbour: a missing side gives way
// to the other, a missing corner leaves the value above, and with no neighbour the prediction is
// 0.
TEST(Vc1BlockCosts, DcPrediction) {
    struct Case {
        int left, above_left, above, predicted;
    };
    for (const auto& [left, above_left, above, predicted] :
         {Case{10, 10, 30, 30}, Case{10, 30, 30, 10}, Case{kNoCost, 5, 30, 30}, Case{12, 5, kNoCost, 12},
          Case{kNoCost, kNoCost, kNoCost, 0}, Case{10, kNoCost, 20, 20}})
        EXPECT_EQ(predict_dc_level(left, above_left, above), predicted);
}

// A reference and a source of 6 x 4 macroblocks that show one texture, displaced by (shift_x,
// shift_y) samples. The source at x holds what the reference has at x + shift_x, so the right
// vector is four times the shift: (12, 8) for the default (3, 2). The struct owns what an
// estimator reads. Tests may change the header, the sequence or the samples, but have to do so
// before they call estimator().
struct Fixture {
    static constexpr int kWidth = 96, kHeight = 64;

    explicit Fixture(PictureType type, int shift_x = 3, int shift_y = 2, int chroma_change = 0) {
        sequence.width = kWidth;
        sequence.height = kHeight;
        sequence.fastuvmc = true;
        header.type = type;
        header.mvmode = VectorMode::kHalfSampleBilinear;
        header.bfraction = 128;
        header.set_pqindex(6, QuantiserMode::kUniform);
        frame = std::make_shared<Frame>(sequence, FrameUse::kSearched);
        for (int plane = 0; plane < 3; ++plane) {
            const Plane<uint8_t> samples = frame->picture.plane(plane);
            for (int y = 0; y < samples.height; ++y)
                for (int x = 0; x < samples.width; ++x) samples.at(x, y) = texture(plane, x, y);
        }
        // The borders repeat the edge samples, so this has to follow the fill, and has to be done
        // again when a test redraws the reference.
        frame->picture.extend_borders(kWidth, kHeight);
        frame->set_final_lines(Frame::kAllLines);
        // Forward and backward are the same frame, so in a B picture one vector fits both
        // directions.
        references = {{frame, true}, {frame, true}};
        source = PaddedPicture({kWidth, kHeight});
        for (int plane = 0; plane < 3; ++plane) {
            const Plane<uint8_t> samples = source.plane(plane);
            // Chroma has half the size and moves by half the shift, rounded down: (3, 2) becomes
            // (1, 1). A chroma_change leaves luma as it is, which gives a residual without
            // disturbing the motion.
            const int shift = plane ? 1 : 0;
            for (int y = 0; y < samples.height; ++y)
                for (int x = 0; x < samples.width; ++x)
                    samples.at(x, y) = static_cast<uint8_t>(
                        texture(plane, x + (shift_x >> shift), y + (shift_y >> shift)) + (plane ? chroma_change : 0));
        }
        // The reduced planes come last, as they are made from the filled planes.
        reduced_source = DownsampledPicture(source.plane(0), kWidth, kHeight);
        reduced_reference = DownsampledPicture(frame->picture.plane(0), kWidth, kHeight);
    }

    // The amplitudes add up to 110, so values stay between 18 and 238 and the clamp changes none.
    // Positions may lie outside the picture, which is how the displaced source gets new samples at
    // its right and lower edges, where the reference has only repeated ones.
    static uint8_t texture(int plane, int x, int y) {
        const double value = 128 + 50 * std::sin(0.37 * x + 0.21 * y + plane) + 40 * std::cos(0.13 * x - 0.29 * y) +
                             20 * std::sin(0.05 * x * y / (plane + 3.0));
        return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }

    // Fills the fixture's picture pointers and its motion compensation anew and hands both to the
    // estimator. As each call replaces them, the tests run estimate() on one estimator before they
    // ask for the next.
    MotionEstimator estimator(const EstimatorSettings& settings) {
        pictures = {{source.plane(0), source.plane(1), source.plane(2)},
                    &reduced_source,
                    &references,
                    {&reduced_reference, &reduced_reference}};
        motion.emplace(sequence, header, references);
        return MotionEstimator(sequence, header, settings, pictures, *motion);
    }

    Sequence sequence;
    PictureHeader header;
    std::shared_ptr<Frame> frame;
    PictureReferences references;
    PaddedPicture source;
    DownsampledPicture reduced_source, reduced_reference;
    EstimatorPictures pictures;
    // Optional because it is built from the sequence, the header and the references in
    // estimator(), after a test has had its chance to change them.
    std::optional<MotionCompensation> motion;
};

// For random blocks, the levels of the trellis may not cost more than those of a division that
// cuts towards 0. The first eight coefficients reach 400 and the others 60, which mixes large
// levels with many that are small or 0.
TEST(Vc1BlockCosts, TrellisLevelsCostNoMoreThanDivision) {
    Fixture fixture(PictureType::kP);
    std::minstd_rand random(5);
    for (const int pqindex : {1, 4, 12}) {
        fixture.header.set_pqindex(pqindex, QuantiserMode::kUniform);
        const int step = fixture.header.double_quantiser();
        const double lambda = step * step / 10.0;
        RdPricer pricer(fixture.sequence, fixture.header, lambda, true, true, true);
        // Both parts carry a factor of 16: the bits, weighed by lambda, and the squared errors.
        // This is the scale of the cost that trellis_quantise() returns, so the two can be
        // compared to within 1.
        const auto price = [&](const int16_t* coefficients, const int16_t* levels) {
            double cost = 16 * lambda * pricer.block_bits(levels, 0, 0, false);
            for (int i = 0; i < 64; ++i)
                cost += 16.0 * (coefficients[i] - levels[i] * step) * (coefficients[i] - levels[i] * step);
            return cost;
        };
        for (int trial = 0; trial < 30; ++trial) {
            int16_t coefficients[64], divided[64], chosen[64];
            for (int i = 0; i < 64; ++i) {
                const int spread = i < 8 ? 400 : 60;
                coefficients[i] = static_cast<int16_t>(std::uniform_int_distribution(-spread, spread)(random));
                divided[i] = static_cast<int16_t>(coefficients[i] / step);
            }
            // trellis_quantise() puts the levels in the place of the coefficients, so it gets a
            // copy and the originals stay for the pricing below.
            std::copy_n(coefficients, 64, chosen);
            const int64_t cost = pricer.trellis_quantise(chosen, 0, false);
            EXPECT_NEAR(static_cast<double>(cost), price(coefficients, chosen), 1.0) << pqindex;
            EXPECT_LE(price(coefficients, chosen), price(coefficients, divided) + 1) << pqindex << " " << trial;
        }
    }
    // The estimator prices with it.
    MotionEstimator estimator = fixture.estimator({.trellis = true});
    // Decision 8 is macroblock (2, 1), as a row has 6: 8 = 1 * 6 + 2.
    estimator.estimate();
    EXPECT_FALSE(estimator.decision(8).is_intra());
}

TEST(Vc1MotionEstimator, TransformsPerBlock) {
    // A residual of horizontal stripes in the lower half of block 0 alone: no other block has coefficients.
    Fixture fixture(PictureType::kP, 0, 0);
    // The shift is 0, so the prediction is exact but for rows 20 to 23 and columns 32 to 39,
    // painted below. Macroblock (2, 1) starts at (32, 16), which makes these the lower four rows
    // of its block 0. Even rows get 40 less and odd rows 40 more, a strong change from line to
    // line that a fine quantiser has to code.
    fixture.header.set_pqindex(2, QuantiserMode::kUniform);
    const Plane<uint8_t> luma = fixture.source.plane(0);
    for (int y = 20; y < 24; ++y)
        for (int x = 32; x < 40; ++x) luma.at(x, y) = static_cast<uint8_t>(luma.at(x, y) + (y % 2 ? 40 : -40));
    MotionEstimator estimator = fixture.estimator({.transform_decision = true});
    estimator.estimate();
    const EstimatedMacroblock& striped = estimator.decision(6 + 2);
    ASSERT_EQ(striped.mode, EstimatedMode::kForward);
    EXPECT_NE(striped.transforms[0], k8x8);
    for (int block = 1; block < kBlockCount; ++block) EXPECT_EQ(striped.transforms[block], k8x8) << block;
    // The pattern has to name the painted block alone; a bit for another block would mean that
    // levels came out of an exact prediction.
    EXPECT_EQ(striped.inter.cbp, block_bit(0));
}

// The settings select different ways to search and to price, and each of them has to land on the
// vector of the pan, 4 * (3, 2) = (12, 8). The cases that name no interpolation take the picture's
// own filter.
TEST(Vc1MotionEstimator, EverySearchFindsAPan) {
    struct Case {
        int speed;
        bool feedback, fast;
        LumaInterpolation interpolation = LumaInterpolation::kPictureFilter;
    };
    for (const auto& [speed, feedback, fast, interpolation] :
         {Case{10, false, false}, Case{50, false, false}, Case{90, false, false}, Case{66, true, false},
          Case{66, true, true}, Case{90, true, false}, Case{66, true, false, LumaInterpolation::kEdgeClamped}}) {
        SCOPED_TRACE(testing::Message() << "speed " << speed << ", feedback " << feedback << fast
                                        << static_cast<int>(interpolation));
        Fixture fixture(PictureType::kP);
        MotionEstimator estimator = fixture.estimator(
            {.speed = speed, .use_feedback = feedback, .fast_feedback = fast, .luma_interpolation = interpolation});
        estimator.estimate();
        // Only the inner macroblocks are checked. Column 5 shows the texture up to x = 98 and row
        // 3 up to y = 65, while the reference has only repeated edge samples past 95 and 63, so
        // the pan is no exact match there.
        for (int y = 1; y < 3; ++y) {
            for (int x = 1; x < 5; ++x) {
                const EstimatedMacroblock& decision = estimator.decision(y * 6 + x);
                ASSERT_FALSE(decision.is_intra()) << x << ", " << y;
                EXPECT_EQ(decision.vectors[kForward], Vector(12, 8)) << x << ", " << y;
            }
        }
    }
}

// One block moves by another vector than the three beside it, so no single vector predicts the
// macroblock and the split has to win, with feedback and without.
TEST(Vc1MotionEstimator, FourVectorsWhereTheBlocksMoveApart) {
    for (const bool feedback : {false, true}) {
        SCOPED_TRACE(feedback);
        Fixture fixture(PictureType::kP);
        fixture.header.mvmode = VectorMode::kQuarterSample;
        // The upper left 8x8 block of macroblock (2, 1) moves by another vector than the rest.
        const Plane<uint8_t> luma = fixture.source.plane(0);
        // Reading the texture at x - 5 and y + 6 makes a vector of (-20, 24) in quarter samples.
        for (int y = 16; y < 24; ++y)
            for (int x = 32; x < 40; ++x) luma.at(x, y) = Fixture::texture(0, x - 5, y + 6);
        // The reduced planes are too coarse for so small a block: the exhaustive search finds it.
        MotionEstimator estimator = fixture.estimator({.speed = 10, .use_feedback = feedback, .four_vectors = true});
        estimator.estimate();
        const EstimatedMacroblock& split = estimator.decision(6 + 2);
        ASSERT_TRUE(split.four_vectors);
        EXPECT_EQ(split.block_vectors[0], Vector(-20, 24));
        for (int block = 1; block < 4; ++block) EXPECT_EQ(split.block_vectors[block], Vector(12, 8)) << block;
        // Macroblock (4, 1) has not been repainted and moves as a whole, so a split would gain
        // nothing there.
        const EstimatedMacroblock& whole = estimator.decision(6 + 4);
        EXPECT_FALSE(whole.four_vectors);
        EXPECT_EQ(whole.vectors[kForward], Vector(12, 8));
        // What the neighbours' block thresholds read: the blocks' own costs, or a quarter of the macroblock's.
        for (int block = 0; block < 4; ++block) {
            EXPECT_NE(split.block_costs[block], kNoCost) << block;
            // A macroblock with one vector stores a quarter of its cost plus 1 for each block,
            // such as 26 for a cost of 100.
            EXPECT_EQ(whole.block_costs[block], whole.cost / 4 + 1) << block;
        }
    }
}

// Goes once round the loop from coding back to the models. Chroma raised by 9 leaves a residual to
// code. The models start as the identity, so after reports of twice the estimated bits plus 10,
// the price of the same estimate has to rise above the estimate.
TEST(Vc1MotionEstimator, CodedPicturesTrainTheModels) {
    Fixture fixture(PictureType::kP, 3, 2, 9);
    MotionEstimator estimator = fixture.estimator({});
    estimator.estimate();
    // Coding took twice the bits that were estimated, and the source was reconstructed exactly.
    std::vector<CodedMacroblock> coded(24);
    int forward = 0;
    for (int index = 0; index < 24; ++index) {
        const EstimatedMacroblock& decision = estimator.decision(index);
        forward += decision.mode == EstimatedMode::kForward;
        coded[index] = {2 * decision.inter.bits + 10, 10};
    }
    // The model of the inter bits learns from the forward macroblocks, so there have to be enough
    // of them: more than 10 of the 24.
    ASSERT_GT(forward, 10);
    // The test trains an object of its own. It has to live on, since the second estimator gets a
    // pointer to it.
    CostModels models = preset_models(PresetFamily::kFull);
    estimator.update_models(models, coded, {fixture.source.plane(0), fixture.source.plane(1), fixture.source.plane(2)});
    const int row = regression_row(fixture.header.double_quantiser(), true);
    const int bits = estimator.decision(8).inter.bits;
    // Before the training the two sides were equal.
    EXPECT_GT(models[kInterBits].evaluate(row, bits), bits);
    EXPECT_EQ(models[kIntraBits].evaluate(row, 300), 300);  // No intra macroblock: untouched.

    MotionEstimator trained = fixture.estimator({.models = &models});
    trained.estimate();
    // The new prices must not move the vector, which still predicts luma exactly.
    EXPECT_EQ(trained.decision(8).vectors[kForward], Vector(12, 8));
}

// 3 samples are 12 quarter samples, which vectors in half samples can express, so their mode is
// enough. 2.25 samples are 9, an odd number that lies between two half-sample positions, so the
// quarter-sample mode has to be chosen.
TEST(Vc1MotionEstimator, QuarterSamplesWhereTheMotionHasThem) {
    struct Case {
        double shift;
        VectorMode mode;
    };
    for (const auto& [shift, mode] :
         {Case{3, VectorMode::kHalfSampleBilinear}, Case{2.25, VectorMode::kQuarterSample}}) {
        Fixture fixture(PictureType::kP);
        // A smooth texture moved by `shift` samples across.
        const Plane<uint8_t> luma = fixture.source.plane(0);
        for (int y = 0; y < luma.height; ++y)
            for (int x = 0; x < luma.width; ++x)
                luma.at(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(0.2 * (x + shift)) * std::cos(0.15 * y));
        // The reference gets the same smooth pattern without the shift. Its borders still repeat
        // the old texture, so they are extended again before anything is estimated.
        const Plane<uint8_t> reference = fixture.frame->picture.plane(0);
        for (int y = 0; y < Fixture::kHeight; ++y)
            for (int x = 0; x < Fixture::kWidth; ++x)
                reference.at(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(0.2 * x) * std::cos(0.15 * y));
        fixture.frame->picture.extend_borders(Fixture::kWidth, Fixture::kHeight);
        fixture.estimator({});  // Fills the planes of the trials.
        // The estimator made above is already gone, but the planes that it was given belong to the
        // fixture and are still there.
        EXPECT_EQ(choose_vector_mode(fixture.sequence, fixture.header, {}, fixture.pictures), mode) << shift;
    }
}

TEST(Vc1MotionEstimator, ChoosesTheCheapestTables) {
    {
        // Nothing to code: every set costs the same, and the last one is taken.
        Fixture still(PictureType::kP, 0, 0);
        // The three numbers go up to 3, 3 and 2. On a tie the later table replaces the earlier
        // one, which is why a still picture ends with the last of each.
        MotionEstimator estimator = still.estimator({.select_tables = true});
        estimator.estimate();
        EXPECT_EQ(estimator.chosen_tables(), (std::array{3, 3, 2}));
    }
    // Chroma raised by 30 leaves a residual, so the tables have something to differ on. Which ones
    // win is left open, and the numbers are checked against their upper bounds.
    Fixture fixture(PictureType::kP, 3, 2, 30);
    MotionEstimator estimator = fixture.estimator({.select_tables = true});
    estimator.estimate();
    const std::array<int, 3> chosen = estimator.chosen_tables();
    EXPECT_LE(chosen[0], 3);
    EXPECT_LE(chosen[1], 3);
    EXPECT_LE(chosen[2], 2);
    // Choosing changes no decision.
    MotionEstimator plain = fixture.estimator({});
    plain.estimate();
    for (int index = 0; index < 24; ++index)
        EXPECT_EQ(plain.decision(index).mode, estimator.decision(index).mode) << index;
}

// The anchors are one frame, so a shift of (2, 4) samples gives (8, 16) forward as well as
// backward. The mode settles which directions are in use, and the vector of an unused one is not
// looked at.
TEST(Vc1MotionEstimator, BPicturesFindBothDirections) {
    Fixture fixture(PictureType::kB, 2, 4);
    for (const bool feedback : {false, true}) {
        MotionEstimator estimator = fixture.estimator({.use_feedback = feedback});
        estimator.estimate();
        const EstimatedMacroblock& decision = estimator.decision(6 + 2);
        ASSERT_FALSE(decision.is_intra());
        for (const int direction : {kForward, kBackward}) {
            // directions() is a set of bits, numbered by direction. The shift binds tighter than
            // the &, so this tests the bit of this direction.
            if (decision.directions() >> direction & 1) {
                EXPECT_EQ(decision.vectors[direction], Vector(8, 16));
            }
        }
    }
}

// Luma is the same in source and reference, so the zero vector costs nothing there and chroma,
// raised by 40, is all that speaks against a skip. With chroma in the cost none of the 24
// macroblocks may be skipped; without it they all are.
TEST(Vc1MotionEstimator, AChangeOfColourIsNotSkipped) {
    for (const bool chroma_cost : {true, false}) {
        Fixture fixture(PictureType::kP, 0, 0, 40);
        MotionEstimator estimator = fixture.estimator({.chroma_cost = chroma_cost});
        estimator.estimate();
        for (int index = 0; index < 24; ++index)
            EXPECT_EQ(estimator.decision(index).is_skipped(), !chroma_cost) << index;
    }
}

TEST(Vc1MotionEstimator, TheLastMacroblocksMayUseTheZeroVector) {
    // 88 x 56 is not a size in whole macroblocks.
    for (const PictureType type : {PictureType::kP, PictureType::kB}) {
        Fixture fixture(type);
        // The picture now ends at 88 and 56, so the last macroblock, (5, 3), starts at (80, 48)
        // and reaches 8 samples past both edges. Its zero vector has to be allowed although it
        // already reads outside the picture. The size is changed before the estimator is made.
        fixture.sequence.width = 88;
        fixture.sequence.height = 56;
        MotionEstimator estimator = fixture.estimator({});
        // The position is set by hand, since is_allowed() judges a vector from the macroblock
        // where the grid stands.
        estimator.grid().x = 5;
        estimator.grid().y = 3;
        EXPECT_TRUE(estimator.is_allowed({}));
        EXPECT_TRUE(estimator.is_allowed({4, 0}));
        // One sample to the right is allowed in both types, but two samples in a P picture alone.
        EXPECT_EQ(estimator.is_allowed({8, 0}), type == PictureType::kP);
        // -384 is 96 samples to the left, from x = 80 to x = -16. The macroblock would lie wholly
        // outside the picture, which both types refuse.
        EXPECT_FALSE(estimator.is_allowed({-4 * 16 * 5 - 4 * 16, 0}));
    }
}

// With the other component 0, the cost is 4 for each binary digit of the distance, and 2 for no
// distance. 127 has seven digits and costs 28, 128 has eight and costs 32. It stops there: 1000
// has ten digits and still costs 32.
TEST(Vc1MotionEstimator, ApproximateVectorCosts) {
    struct Case {
        int distance, cost;
    };
    for (const auto& [distance, cost] :
         {Case{0, 2}, Case{1, 4}, Case{2, 8}, Case{3, 8}, Case{4, 12}, Case{127, 28}, Case{128, 32}, Case{1000, 32}})
        EXPECT_EQ(MotionEstimator::vector_cost_estimate({distance, 0}, {}), cost) << distance;
}

// The pricer has to count a vector differential as the writer sends it. Without the second
// argument set a zero differential is free, with it set it costs bits, and a long differential
// costs more than a short one.
TEST(Vc1MotionEstimator, VectorBitsOfTheWriter) {
    Fixture fixture(PictureType::kP);
    MotionEstimator estimator = fixture.estimator({});
    const RdPricer& pricer = estimator.pricer();
    EXPECT_EQ(pricer.vector_bits({}, false), 0);
    EXPECT_GT(pricer.vector_bits({}, true), 0);
    EXPECT_LT(pricer.vector_bits({2, 0}, false), pricer.vector_bits({64, 0}, false));
    // Far beyond the coded classes: the escape sends both components whole.
    const int escape = pricer.vector_bits({2 * 159, 2 * 159}, false);
    EXPECT_EQ(escape, pricer.vector_bits({2 * 200, -2 * 100}, false));

    // A field's own codes: the zero differential from the favoured reference field's predictor is not sent, from the
    // other's it is, with the flag in the code.
    PictureHeader field = fixture.header;
    field.fcm = FrameCoding::kFields;
    field.numref = true;
    field.mvtab = 5;
    // The codes of a field differ from those of a frame, so the changed header gets a pricer of
    // its own.
    const RdPricer field_pricer(fixture.sequence, field, 10, false);
    EXPECT_EQ(field_pricer.vector_bits({}, true), 0);
    // A zero, a short and a long differential, all with the flag for the other reference field.
    // The expected length is not a constant but what the block writer puts into a counter for the
    // same header.
    for (const Vector differential : {Vector(), Vector(4, -2), Vector(2 * 300, 0)}) {
        BitCounter counter;
        BlockWriter(field, counter).write_field_vector(differential, true);
        EXPECT_EQ(field_pricer.vector_bits(differential, false, true), static_cast<int>(counter.position()));
    }
}

// The prediction is 1 too high at the 32 odd positions, so the squared error is 32. That is too
// little to give a level with this quantiser: the block sends no bits, its pattern stays 0, and
// the whole error is left as distortion.
TEST(Vc1BlockCosts, AnUncodedBlockCostsItsPrediction) {
    Fixture fixture(PictureType::kP);
    MotionEstimator estimator = fixture.estimator({});
    RdPricer pricer(fixture.sequence, fixture.header, 10, true);
    uint8_t source[64], prediction[64];
    for (int i = 0; i < 64; ++i) {
        source[i] = static_cast<uint8_t>(100 + i);
        prediction[i] = static_cast<uint8_t>(source[i] + (i % 2));
    }
    const RdResult result = pricer.block(0, false, source, 8, prediction, 8, 0, nullptr);
    EXPECT_EQ(result.bits, 0);
    EXPECT_EQ(result.cbp, 0);
    EXPECT_EQ(result.distortion, 32);

    // A DC differential of 119 or more takes the escape.
    int16_t levels[64] = {};
    // The two blocks are alike but for the DC differential, so the difference is that of its codes
    // alone.
    EXPECT_GT(pricer.block_bits(levels, 119, 0, true) - pricer.block_bits(levels, 118, 0, true), 0);
}

// A macroblock's header counts MQUANT (SMPTE 421M 7.1.3.4) wherever it is sent, intra macroblocks always and inter
// ones with coefficients: one bit of MQDIFF for two quantisers, three for each macroblock's own, none without DQUANT.
// HYBRIDPRED adds a bit to the forward vector that has it.
TEST(Vc1BlockCosts, HeaderBitsCountMquantAndHybridpred) {
    struct Case {
        QuantiserProfile profile;
        int mquant_bits;
    };
    for (const auto& [profile, mquant_bits] :
         {Case{QuantiserProfile::kNone, 0}, Case{QuantiserProfile::kEdges, 0}, Case{QuantiserProfile::kBilevel, 1},
          Case{QuantiserProfile::kEachMacroblock, 3}}) {
        Fixture fixture(PictureType::kP);
        // This copy is taken before DQUANT is set. The two pricers then differ in the quantiser
        // fields of their headers alone, so the difference of their counts is MQUANT, plus the bit
        // of HYBRIDPRED where it is asked for.
        const PictureHeader without_dquant = fixture.header;
        RdPricer plain(fixture.sequence, without_dquant, 10, true);
        fixture.header.dqprofile = profile;
        fixture.header.altpquant = fixture.header.pquant + 2;
        RdPricer pricer(fixture.sequence, fixture.header, 10, true);
        for (const EstimatedMode type : {EstimatedMode::kIntra, EstimatedMode::kForward}) {
            for (const int cbp : {0, block_bit(0) | block_bit(5)}) {
                for (const bool hybridpred : {false, true}) {
                    // An intra macroblock has no forward vector that the bit could belong to.
                    if (type == EstimatedMode::kIntra && hybridpred) continue;
                    SCOPED_TRACE(testing::Message()
                                 << "profile " << static_cast<int>(profile) << ", type " << static_cast<int>(type)
                                 << ", pattern " << cbp << ", HYBRIDPRED " << hybridpred);
                    RdResult without, with;
                    // add_header_bits() reads the pattern from the result and adds to its bits, so
                    // both start with the same pattern and no bits.
                    without.cbp = with.cbp = cbp;
                    plain.add_header_bits(without, type);
                    pricer.add_header_bits(with, type, hybridpred);
                    // With two quantisers, a forward macroblock without coefficients adds 0, one
                    // with coefficients adds 1, and HYBRIDPRED makes that 2.
                    EXPECT_EQ(with.bits - without.bits,
                              (type == EstimatedMode::kIntra || cbp ? mquant_bits : 0) + (hybridpred ? 1 : 0));
                }
            }
        }
    }
}

// A B macroblock sends BMVTYPE unless it is direct (SMPTE 421M 7.1.3), and a mode without coefficients sends no CBPCY:
// one with the predicted vectors costs what the mode that it predicts like costs without coefficients.
TEST(Vc1BlockCosts, BHeadersFollowTheirMode) {
    Fixture fixture(PictureType::kB);
    const RdPricer pricer(fixture.sequence, fixture.header, 10, true);
    // Starts from an empty result, so what comes back is the header alone, without vectors or
    // levels.
    const auto bits = [&](EstimatedMode mode, int cbp) {
        RdResult result;
        result.cbp = cbp;
        pricer.add_header_bits(result, mode);
        return result.bits;
    };
    using enum EstimatedMode;
    struct Case {
        EstimatedMode mode, like;
        bool has_coefficients;
    };
    for (const auto [mode, like, has_coefficients] :
         {Case{kForward, kForward, true}, Case{kBackward, kBackward, true}, Case{kInterpolated, kInterpolated, true},
          Case{kPredictedForward, kForward, false}, Case{kPredictedBackward, kBackward, false},
          Case{kPredictedInterpolated, kInterpolated, false}, Case{kDirect, kDirect, true},
          Case{kDirectEstimated, kDirect, false}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // For a mode without coefficients the pattern must not add anything: kPredictedForward
        // costs no more with block 0 in the pattern than with none. For the others, the pattern
        // has to cost bits.
        EXPECT_EQ(bits(mode, block_bit(0)) > bits(mode, 0), has_coefficients);
        EXPECT_EQ(bits(mode, 0), bits(like, 0));
        EXPECT_EQ(bits(mode, 0) > bits(kDirect, 0), !is_direct(mode));
    }
    // The two directions have codes of different lengths, so the pricer has to tell them apart.
    EXPECT_NE(bits(kForward, 0), bits(kBackward, 0));
}

/// Tells a pricer that the coding decided so far has sent the escape sizes.
void commit_escape_sizes(RdPricer& pricer) {
    RdResult decided;
    // Nothing else in the result is set, so this count is all that commit() has to go by.
    decided.escape_size_bits = 1;
    pricer.commit(decided);
}

// Against every choice of levels: each coefficient is 0, its rounded level or the level one nearer to 0. The blocks
// have levels of every escape mode, in intra and inter blocks, before and after the picture's escape sizes are sent.
TEST(Vc1BlockCosts, TrellisFindsTheCheapestLevels) {
    Fixture fixture(PictureType::kP);
    std::minstd_rand random(3);
    for (const int pqindex : {2, 5, 9, 20}) {
        fixture.header.set_pqindex(pqindex, QuantiserMode::kUniform);
        const int step = fixture.header.double_quantiser();
        for (const bool sizes_sent : {false, true}) {
            // A new pricer for each state of the sizes: in one the first escape of mode 3 still
            // has to pay for them, in the other they are committed beforehand and cost nothing
            // more. The trellis has to weigh an escape differently in the two.
            RdPricer pricer(fixture.sequence, fixture.header, step * step * 0.12, true, true, true);
            if (sizes_sent) commit_escape_sizes(pricer);
            for (int trial = 0; trial < 24; ++trial) {
                // With the next line this makes blocks 0 and 3 intra and blocks 1, 2, 4 and 5
                // inter.
                const bool intra = trial % 3 == 0;
                const int block = trial % 6;
                const uint8_t* scan = intra ? kIntraNormalScan : inter_scans(fixture.sequence, fixture.header)[k8x8];
                // Up to 7 coefficients that round to a level, some far along the scan or large, among small ones.
                int16_t coefficients[64] = {};
                // The background stays below half a step, so it rounds to 0. In an intra block i
                // starts at 1, as its first coefficient is coded apart from the levels.
                for (int i = intra; i < 64; ++i)
                    coefficients[scan[i]] =
                        static_cast<int16_t>(static_cast<int>(random() % (step - 1)) - step / 2 + 1);
                std::vector<int> positions;
                // A position that is drawn twice is drawn again without counting, so the block
                // gets exactly this many.
                for (int count = 1 + static_cast<int>(random() % 7); std::ssize(positions) < count;) {
                    const int position = intra + static_cast<int>(random() % (64 - intra));
                    if (std::ranges::find(positions, position) != positions.end()) continue;
                    positions.push_back(position);
                    const int magnitude = random() % 4 ? 1 + static_cast<int>(random() % 3)
                                                       : 1 + static_cast<int>(random() % (pqindex < 8 ? 300 : 120));
                    // Adding from 0 to step - 1 and taking off half a step keeps the value in the
                    // range that rounds to the magnitude: with a step of 10 and a magnitude of 3
                    // it lies between 25 and 34.
                    const int value = magnitude * step + static_cast<int>(random() % step) - step / 2;
                    coefficients[scan[position]] = static_cast<int16_t>(random() % 2 ? value : -value);
                }
                const double weight = 16 * pricer.lambda();
                const int16_t no_levels[64] = {};
                // An intra block without levels still costs its DC code. Taking this off leaves
                // the bits of the levels, which is what the trellis reports.
                const int dc_bits = pricer.block_bits(no_levels, 0, block, intra);
                const auto price = [&](const int16_t* levels) {
                    double cost = weight * (pricer.block_bits(levels, 0, block, intra) - dc_bits);
                    for (int i = intra; i < 64; ++i) {
                        const double error = coefficients[scan[i]] - levels[scan[i]] * step;
                        cost += 16 * error * error;
                    }
                    return cost;
                };
                double cheapest = std::numeric_limits<double>::infinity();
                std::vector<int> choice(positions.size());
                // Counts through the choices like an odometer, 3 for each position and so at most
                // 3^7 = 2187. The price is taken before the count moves on, so the first choice, a
                // block without levels, is tried as well.
                for (;;) {
                    int16_t levels[64] = {};
                    for (size_t i = 0; i < positions.size(); ++i) {
                        const int v = coefficients[scan[positions[i]]];
                        const int rounded = (std::abs(v) + step / 2) / step;
                        // A coefficient that rounds to 3 is tried as 0, 3 and 2, for choices 0, 1
                        // and 2. The magnitude is worked out first and gets its sign back at the
                        // end.
                        levels[scan[positions[i]]] =
                            static_cast<int16_t>((choice[i] == 0 ? 0 : rounded + 1 - choice[i]) * (v < 0 ? -1 : 1));
                    }
                    cheapest = std::min(cheapest, price(levels));
                    size_t i = 0;
                    // A digit that reaches 3 goes back to 0 and carries into the next one. A carry
                    // out of the last digit means that the choices are used up.
                    for (; i < choice.size() && ++choice[i] == 3; ++i) choice[i] = 0;
                    if (i == choice.size()) break;
                }
                int16_t chosen[64];
                std::copy_n(coefficients, 64, chosen);
                const int64_t cost = pricer.trellis_quantise(chosen, block, intra);
                SCOPED_TRACE(testing::Message() << "PQINDEX " << pqindex << ", trial " << trial);
                // Prices are compared and not levels, since different levels may cost the same.
                EXPECT_NEAR(price(chosen), cheapest, 1e-9 * cheapest);
                EXPECT_NEAR(static_cast<double>(cost), price(chosen), 1);
            }
        }
    }
}

// The count of a block's bits is what the block writer writes, for every quantiser class and code table set, levels
// of any size included; the escape sizes count in the first escape of mode 3 of a picture alone.
TEST(Vc1BlockCosts, BlockBitsAreWhatTheWriterWrites) {
    std::mt19937 random(7);
    struct Case {
        int pqindex, transacfrm, transacfrm2;
    };
    for (const auto& [pqindex, transacfrm, transacfrm2] :
         {Case{3, 0, 0}, Case{6, 1, 2}, Case{9, 0, 0}, Case{12, 2, 1}, Case{20, 1, 1}, Case{31, 0, 2}}) {
        SCOPED_TRACE(testing::Message() << "PQINDEX " << pqindex);
        Fixture fixture(PictureType::kP);
        fixture.header.set_pqindex(pqindex, QuantiserMode::kUniform);
        fixture.header.transacfrm = transacfrm;
        fixture.header.transacfrm2 = transacfrm2;
        // Pricer and writer go through the same 300 blocks side by side. Both know whether the
        // escape sizes have been sent, and the counts agree only while that state is the same on
        // both sides.
        RdPricer pricer(fixture.sequence, fixture.header, 10, true);
        BitWriter bits;
        BlockWriter writer(fixture.header, bits);
        const uint8_t* const inter_scan = inter_scans(fixture.sequence, fixture.header)[k8x8];
        for (int trial = 0; trial < 300; ++trial) {
            // Odd trials are intra, so intra blocks are 1, 3 and 5 and inter blocks are 0, 2 and
            // 4.
            const bool intra = trial % 2;
            const int block = trial % 6;
            int16_t levels[64] = {};
            // Few levels, mostly small, some far along the scan or escaped, up to the largest of 8 bits.
            const int count = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < count; ++i) {
                const int magnitude =
                    random() % 4 == 0 ? 1 + static_cast<int>(random() % 255) : 1 + static_cast<int>(random() % 3);
                // Two draws may hit one position, so a block may end up with fewer levels than
                // count, but not without any.
                levels[random() % 64] = static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
            }
            const int dc = static_cast<int>(random() % 41) - 20;
            const size_t before = bits.position();
            // Noted before writing, as this block may be the one that sends the sizes.
            const bool had_sent = writer.escape_sizes_sent();
            if (intra) writer.write_dc_differential(block, dc);
            bool any = false;
            // The first coefficient of an intra block travels as the DC differential, so such a
            // block may be left with no levels, and then write_levels() is not called. An inter
            // block has at least one.
            for (int i = 1; i < 64; ++i) any |= levels[kIntraNormalScan[i]] != 0;
            if (!intra || any) writer.write_levels(block, intra, levels, intra ? kIntraNormalScan : inter_scan);
            EXPECT_EQ(pricer.block_bits(levels, dc, block, intra), static_cast<int>(bits.position() - before))
                << "trial " << trial;
            // The pricer is told after the comparison, not before: the block that sends the sizes
            // has to count them, and the blocks that follow must not.
            if (!had_sent && writer.escape_sizes_sent()) commit_escape_sizes(pricer);
        }
        // Makes sure that the trials did reach an escape of mode 3; without one the sizes would
        // not have been tested.
        EXPECT_TRUE(writer.escape_sizes_sent());
    }
}

// Levels from 64 on and escapes of mode 3 (SMPTE 421M 8.1.3.10): the count is the writer's, before and after the
// picture's first escape of mode 3 has sent ESCLVLSZ and ESCRUNSZ, with both sizes of the level.
TEST(Vc1BlockCosts, EscapedLevelsCountAsWritten) {
    // The position is a place in the scan. It becomes an index into the block when the levels are
    // filled in.
    struct Level {
        int position, value;
    };
    struct Case {
        const char* name;
        bool intra;
        std::vector<Level> levels;
    };
    const Case cases[] = {
        {"63 alone", false, {{0, 63}}},
        {"64 alone", false, {{0, 64}}},
        {"-200 after a run", false, {{1, 2}, {12, -200}}},
        {"two escapes in a block", false, {{0, 90}, {3, -1}, {40, 255}}},
        {"last of the scan", false, {{63, 100}}},
        {"intra, escaped DC and level", true, {{0, 150}, {5, 77}, {6, 1}}},
    };
    for (const int pqindex : {3, 20}) {  // Sizes of 11 and of 8 bits.
        for (const Case& test : cases) {
            SCOPED_TRACE(testing::Message() << "PQINDEX " << pqindex << ", " << test.name);
            Fixture fixture(PictureType::kP);
            fixture.header.set_pqindex(pqindex, QuantiserMode::kUniform);
            RdPricer pricer(fixture.sequence, fixture.header, 10, true);
            BitWriter bits;
            BlockWriter writer(fixture.header, bits);
            const uint8_t* const scan =
                test.intra ? kIntraNormalScan : inter_scans(fixture.sequence, fixture.header)[k8x8];
            int16_t levels[64] = {};
            for (const auto& [position, value] : test.levels) levels[scan[position]] = static_cast<int16_t>(value);
            // The intra scan starts at the DC coefficient, so position 0 of an intra case is its
            // DC differential. In an inter block it is a level like the others, and no DC is
            // given.
            const int dc = test.intra ? levels[0] : 0;
            int written[2];
            // The same block is written twice. If it has an escape of mode 3, the first copy
            // carries the sizes and the second does not, and the pricer has to follow both
            // lengths.
            for (int& delta : written) {
                const size_t before = bits.position();
                const bool had_sent = writer.escape_sizes_sent();
                if (test.intra) writer.write_dc_differential(0, dc);
                writer.write_levels(0, test.intra, levels, scan);
                delta = static_cast<int>(bits.position() - before);
                EXPECT_EQ(pricer.block_bits(levels, dc, 0, test.intra), delta);
                if (!had_sent && writer.escape_sizes_sent()) commit_escape_sizes(pricer);
            }
            // The sizes take 7 bits up to PQINDEX 7 and 8 bits above. A block without an escape of
            // mode 3 has the same length both times.
            EXPECT_EQ(written[0] - written[1], writer.escape_sizes_sent() ? (pqindex <= 7 ? 7 : 8) : 0);
        }
    }
}

// Each reduced sample is the rounded mean of the samples it covers; the border repeats the edge.
TEST(Vc1MotionEstimator, ReducedPlanesAreAreaMeans) {
    std::mt19937 random(3);
    for (const auto& [width, height] : {std::pair{16, 16}, std::pair{35, 19}, std::pair{96, 64}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        std::vector<uint8_t> samples(static_cast<size_t>(width) * height);
        for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random());
        const DownsampledPicture reduced(Plane<const uint8_t>{samples.data(), width, width, height});
        for (int level = 1; level < DownsampledPicture::kLevels; ++level) {
            const int factor = 1 << level;
            const Plane<const uint8_t> plane = reduced.level(level);
            // Sizes round up: 35 samples at a factor of 4 give (35 + 3) / 4 = 9. The loops below
            // stop at 35 / 4 = 8, so a last column that covers only part of a square is not
            // compared.
            ASSERT_EQ(plane.width, (width + factor - 1) / factor);
            for (int y = 0; y < height / factor; ++y) {
                for (int x = 0; x < width / factor; ++x) {
                    int sum = 0;
                    for (int dy = 0; dy < factor; ++dy)
                        for (int dx = 0; dx < factor; ++dx) sum += samples[(factor * y + dy) * width + factor * x + dx];
                    // Half the number of samples is added before the division: four samples with a
                    // sum of 6 give (6 + 2) / 4 = 2, not 1.
                    ASSERT_EQ(plane.at(x, y), (sum + factor * factor / 2) / (factor * factor)) << x << "," << y;
                }
            }
            // Samples outside the plane have to be readable on both sides: one before the first
            // row here, and the fourth past the end of the last row below.
            EXPECT_EQ(plane.row(0)[-1], plane.at(0, 0));
            EXPECT_EQ(plane.row(plane.height - 1)[plane.width + 3], plane.at(plane.width - 1, plane.height - 1));
        }
    }
}

// The reduced planes keep the vector of a pan by whole samples of the quarter planes among their survivors; where
// every vector costs the same, only those next to the zero vector survive.
TEST(Vc1MotionEstimator, ReducedSearchKeepsThePan) {
    constexpr int kWidth = 96, kHeight = 64;
    const auto texture = [](int x, int y) {
        return static_cast<uint8_t>(128 + 60 * std::sin(0.31 * x + 0.17 * y) +
                                    50 * std::cos(0.11 * x * y / 17.0 - 0.23 * y));
    };
    std::vector<uint8_t> reference(kWidth * kHeight), source(kWidth * kHeight), flat(kWidth * kHeight, 128);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            reference[y * kWidth + x] = texture(x, y);
            // A shift of (8, -4) samples is (2, -1) in the planes reduced by 4, so the match there
            // is exact, and it is (32, -16) in quarter samples. A shift that is not a multiple of
            // 4 would leave a cost in every reduced vector.
            source[y * kWidth + x] = texture(x + 8, y - 4);
        }
    }
    const auto reduced = [&](const std::vector<uint8_t>& samples) {
        return DownsampledPicture(Plane<const uint8_t>{samples.data(), kWidth, kWidth, kHeight});
    };
    const DownsampledPicture reduced_reference = reduced(reference), reduced_source = reduced(source),
                             reduced_flat = reduced(flat);
    const std::array<int, 4> rectangle{-64, -64, 64, 64};  // 16 samples each way
    for (const int size : {16, 8}) {
        SCOPED_TRACE(size);
        ReducedSearch search;
        // The block starts at (32, 24), far enough inside that the displaced block at (40, 20)
        // lies in the picture as well, with either size.
        const auto survivors = search.search(reduced_source, reduced_reference, {32, 24, size}, rectangle);
        EXPECT_TRUE(std::ranges::any_of(survivors, [](const ReducedSearch::Point& point) {
            return point.x == 32 && point.y == -16 && point.cost == 0;
        }));
        EXPECT_LE(survivors.size(), 8u);
        const auto still = search.search(reduced_flat, reduced_flat, {32, 24, size}, rectangle);
        // All costs are equal here, so the distance from zero decides. Nine points are left, none
        // more than 8 quarter samples, or 2 samples, away in either direction.
        EXPECT_EQ(still.size(), 9u);
        for (const ReducedSearch::Point& point : still) EXPECT_LE(std::max(std::abs(point.x), std::abs(point.y)), 8);
    }
}

/// A block of macroblock (2, 1) turns black, as nothing in the reference is: the activity of its samples, which
/// counts their mean in an 8x8 block, is below the difference from any prediction.
void paint_black_block(Fixture& fixture, int block) {
    const Plane<uint8_t> luma = fixture.source.plane(0);
    // Bit 0 of the block number is its column and bit 1 its row: block 3 starts at (40, 24).
    const int left = 32 + 8 * (block & 1), top = 16 + 8 * (block >> 1);
    for (int y = top; y < top + 8; ++y) std::fill_n(&luma.at(left, y), 8, uint8_t{0});
}

// The black block has to turn intra inside a macroblock that keeps its forward mode and the
// vectors of the other three blocks. The intra block stores a zero vector. Macroblock (4, 1) is
// not painted and has to stay whole.
TEST(Vc1MotionEstimator, FourVectorsWithAnIntraBlock) {
    Fixture fixture(PictureType::kP);
    fixture.header.mvmode = VectorMode::kQuarterSample;
    paint_black_block(fixture, 1);
    MotionEstimator estimator = fixture.estimator({.speed = 10, .use_feedback = false, .four_vectors = true});
    estimator.estimate();
    const EstimatedMacroblock& split = estimator.decision(6 + 2);
    ASSERT_EQ(split.mode, EstimatedMode::kForward);
    ASSERT_TRUE(split.four_vectors);
    EXPECT_EQ(split.intra_blocks, block_bit(1));
    EXPECT_EQ(split.block_vectors[1], Vector());
    for (const int block : {0, 2, 3}) EXPECT_EQ(split.block_vectors[block], Vector(12, 8)) << block;
    EXPECT_FALSE(estimator.decision(6 + 4).four_vectors);
}

/// The four blocks take their predicted vectors together, or all search.
TEST(Vc1MotionEstimator, BlockPredictorsAreTakenAllOrNone) {
    // With -1 nothing is painted and the four predicted vectors fit. With block 0 or block 3
    // painted, a single block that doesn't fit has to fail the whole check, whether it is the
    // first one or the last.
    for (const int black_block : {-1, 0, 3}) {
        SCOPED_TRACE(black_block);
        Fixture fixture(PictureType::kP);
        if (black_block >= 0) paint_black_block(fixture, black_block);
        MotionEstimator estimator = fixture.estimator({.use_feedback = false, .four_vectors = true});
        MacroblockGrid& grid = estimator.grid();
        // The neighbours moved with the pan.
        for (const auto& [x, y] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{3, 0}, std::pair{1, 1}})
            grid.at(x, y).vectors[kForward].fill({12, 8});
        // Nothing has been estimated at this point. The macroblocks above and to the left were
        // filled in by hand, so the predictors of (2, 1) are known to be (12, 8).
        estimator.move_to(2, 1);
        std::array<Vector, 4> vectors;
        std::array<int, 4> costs;
        ASSERT_EQ(estimator.check_block_predictors(vectors, costs), black_block < 0);
        // After a failed check the vectors and costs are not looked at.
        if (black_block >= 0) continue;
        for (int block = 0; block < 4; ++block) {
            EXPECT_EQ(vectors[block], Vector(12, 8)) << block;
            // The pan is by whole samples and the blocks lie well inside the picture, so the match
            // is exact.
            EXPECT_EQ(costs[block], 0) << block;
        }
    }
}

TEST(Vc1MotionEstimator, WithoutInterpolationAVectorReadsTheSampleBeforeIt) {
    for (const LumaInterpolation interpolation :
         {LumaInterpolation::kPictureFilter, LumaInterpolation::kWholeSamples}) {
        SCOPED_TRACE(static_cast<int>(interpolation));
        Fixture fixture(PictureType::kP);
        fixture.header.mvmode = VectorMode::kQuarterSample;
        MotionEstimator estimator = fixture.estimator({.luma_interpolation = interpolation});
        estimator.move_to(2, 1);
        for (const auto metric : {CostMetric::kSad, CostMetric::kSatd}) {
            const int whole = estimator.point_cost(kForward, metric, {12, 8});
            EXPECT_EQ(whole, 0);
            // (15, 9) is (3.75, 2.25) samples. Without interpolation the fractions are dropped and
            // the samples at (3, 2) are read, which are those of (12, 8) and match exactly. With
            // the filter, values in between are computed and the cost is no longer 0.
            EXPECT_EQ(estimator.point_cost(kForward, metric, {15, 9}) == whole,
                      interpolation == LumaInterpolation::kWholeSamples);
        }
    }
}

/// A reference frame whose two fields hold different pictures, and a top field that is one of them moved by (3, 2)
/// samples of a field: the search finds the field and the displacement, half a line more from the bottom field.
TEST(Vc1MotionEstimator, FieldsFindTheirReferenceField) {
    struct Case {
        bool numref, reffield, from_bottom;
        int speed;
        bool feedback = true;
        PictureType type = PictureType::kP;
    };
    // With NUMREF the search may choose between the two fields and has to find the one that
    // matches. Without it REFFIELD names the field: as a top field is coded, 0 stands for the
    // bottom field and 1 for the top one, and the source is drawn from that field.
    for (const auto& [numref, reffield, from_bottom, speed, feedback, type] :
         {Case{true, false, false, 66}, Case{true, false, true, 66}, Case{true, false, true, 90},
          Case{true, false, false, 10, false}, Case{false, false, true, 66}, Case{false, true, false, 90, false},
          Case{true, false, true, 66, true, PictureType::kB}, Case{true, false, false, 90, false, PictureType::kB}}) {
        SCOPED_TRACE(testing::Message() << "NUMREF " << numref << ", REFFIELD " << reffield << ", from the bottom "
                                        << from_bottom << ", speed " << speed << ", feedback " << feedback << ", B "
                                        << (type == PictureType::kB));
        Sequence sequence;
        sequence.width = Fixture::kWidth;
        sequence.height = Fixture::kHeight;
        sequence.interlace = true;
        PictureHeader header;
        header.type = type;
        header.bfraction = 128;
        header.fcm = FrameCoding::kFields;
        header.numref = numref;
        header.reffield = reffield;
        header.mvmode = VectorMode::kHalfSampleBilinear;
        header.set_pqindex(6, QuantiserMode::kUniform);
        // Parity 0 is the top field, which is why field 0 of the source planes is searched below.
        // The expected half line between the fields depends on it.
        ASSERT_EQ(header.parity(), 0);
        const auto frame = std::make_shared<Frame>(sequence, FrameUse::kSearched);
        frame->interlaced = true;
        PaddedPicture source({Fixture::kWidth, Fixture::kHeight});
        for (int plane = 0; plane < 3; ++plane) {
            const Plane<uint8_t> reference = frame->picture.plane(plane), own = source.plane(plane);
            // y & 1 is the field and y >> 1 the line in it, so even lines hold texture 0 and odd
            // lines texture 3. Chroma is flat and tells nothing about the motion.
            for (int y = 0; y < reference.height; ++y)
                for (int x = 0; x < reference.width; ++x)
                    reference.at(x, y) = plane ? 128 : Fixture::texture(3 * (y & 1), x, y >> 1);
            // Both fields of the source get the picture of the reference field that the case is
            // about, 3 samples and 2 field lines further on.
            for (int y = 0; y < own.height; ++y)
                for (int x = 0; x < own.width; ++x)
                    own.at(x, y) = plane ? 128 : Fixture::texture(3 * from_bottom, x + 3, (y >> 1) + 2);
        }
        frame->set_final_lines(Frame::kAllLines);
        const PictureReferences references{{frame, true}, {frame, true}};
        const CoarsePicture coarse(source.plane(0)), coarse_reference(frame->picture.plane(0));
        MotionCompensation motion(sequence, header, references);
        const MotionSearch::Pictures pictures{
            source.plane(0), coarse, references, {&coarse_reference, &coarse_reference}};
        MotionSearch search(sequence, header, motion, pictures,
                            {source.plane(0).field(0), source.plane(1).field(0), source.plane(2).field(0)},
                            {.speed = speed, .use_feedback = feedback});
        search.estimate();
        // The lower row reaches below the field.
        for (int x = 1; x < 5; ++x) {
            const EstimatedMacroblock& decision = search.decision(x);
            ASSERT_FALSE(decision.is_intra()) << x;
            // A B field finds the same in either direction, for the anchors are one frame.
            for (const int direction : {kForward, kBackward}) {
                if (!(decision.directions() >> direction & 1)) continue;
                EXPECT_EQ(decision.opposite[direction], from_bottom) << x;
                // 3 samples and 2 lines are (12, 8). From the bottom field 2 more are expected,
                // which is half a line in quarter units.
                EXPECT_EQ(decision.vectors[direction], Vector(12, from_bottom ? 10 : 8)) << x;
            }
        }
    }
}

// size() has to come first: lay_out() refuses before it was called and again after free(). It also
// refuses a block that is one byte too short, but this does not undo the sizing, as the next call
// with the full size succeeds.
TEST(Vc1EstimatorFrameStore, SizesAndLaysOutOneBlock) {
    const FrameStoreLayout layout{.frame_count = 3, .width_mbs = 45, .height_mbs = 36, .pad = 32};
    EstimatorFrameStore store;
    std::vector<uint8_t> block(16);
    EXPECT_FALSE(store.lay_out(layout, block));  // Not sized yet.

    const size_t size = store.size(layout);
    const auto aligned = [](size_t bytes) { return (bytes + 15) / 16 * 16; };
    const size_t count = 45 * 36;
    // The parts of a frame are its decisions, its coded results, two sets of direct vectors and
    // three reduced planes. Each part is rounded up to 16 bytes by itself, so that the next one
    // starts aligned.
    size_t frame = aligned(count * sizeof(EstimatedMacroblock)) + aligned(count * sizeof(CodedMacroblock)) +
                   2 * aligned(count * sizeof(Vector));
    for (int level = 1; level < 4; ++level) {
        // The pad of 32 samples lies on both sides, hence the 64 below. Level 1 takes 392 x 320 =
        // 125440 bytes.
        const int factor = 1 << level;
        frame +=
            aligned(static_cast<size_t>((16 * 45 + 64 + factor - 1) / factor) * ((16 * 36 + 64 + factor - 1) / factor));
    }
    // 384 bytes hold the prediction of one macroblock: 256 of luma and 2 * 64 of chroma.
    EXPECT_EQ(size, 3 * frame + 3 * 384);

    // Aligned to 16 bytes, as the parts are in the layout, and static to keep 4 MiB off the stack.
    alignas(16) static uint8_t memory[4 << 20];
    ASSERT_LE(size, sizeof(memory));
    EXPECT_FALSE(store.lay_out(layout, std::span(memory, size - 1)));
    ASSERT_TRUE(store.lay_out(layout, std::span(memory, size)));
    ASSERT_EQ(store.frames().size(), 3u);
    // The direct vectors of the first frame open the block, and the last prediction has to end
    // exactly where the block does.
    EXPECT_EQ(static_cast<void*>(store.frames()[0].direct_vectors[0].data()), static_cast<void*>(memory));
    EXPECT_EQ(store.prediction(2) + 384, memory + size);
    const Plane<uint8_t> level2 = store.frames()[1].levels[2];
    // At level 2 a row takes 196 bytes: 180 of picture and 8 of pad on either side.
    EXPECT_EQ(level2.stride, (16 * 45 + 64) / 4);
    EXPECT_EQ(level2.width, 16 * 45 / 4);
    store.free();
    EXPECT_FALSE(store.lay_out(layout, std::span(memory, size)));
}

/// Each reduced sample is the rounded mean of the samples it covers, in the pad of a reference too.
TEST(Vc1EstimatorFrameStore, ReducesFromTheFullLevel) {
    std::mt19937 random(5);
    const FrameStoreLayout layout{
        .frame_count = 1, .width_mbs = 2, .height_mbs = 1, .pad = 16, .direct_vectors = false};
    EstimatorFrameStore store;
    ASSERT_TRUE(store.allocate(layout));
    // A picture of 32 x 16 with a pad of 16 on every side.
    const int stride = 32 + 32, rows = 16 + 32;
    std::vector<uint8_t> samples(stride * rows);
    for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random());
    EstimatorFrameStore::Frame& frame = store.frames()[0];
    // The caller supplies the full level and the store fills the others. The pointer skips 16 rows
    // and 16 columns, so negative indexes reach the pad.
    frame.levels[0] = {samples.data() + 16 * stride + 16, stride, 32, 16};
    for (const bool with_pad : {false, true}) {
        store.reduce(frame, with_pad);
        for (int level = 1; level < 4; ++level) {
            // With the pad the range starts at -16 / factor, which is -2 at a factor of 8. The
            // divisions leave no remainder, as 16 is a multiple of all three factors.
            const int factor = 1 << level, border = with_pad ? 16 : 0;
            for (int y = -border / factor; y < (16 + border) / factor; ++y) {
                for (int x = -border / factor; x < (32 + border) / factor; ++x) {
                    int sum = 0;
                    for (int dy = 0; dy < factor; ++dy)
                        for (int dx = 0; dx < factor; ++dx)
                            sum += frame.levels[0].row(factor * y + dy)[factor * x + dx];
                    ASSERT_EQ(frame.levels[level].row(y)[x], (sum + factor * factor / 2) / (factor * factor))
                        << level << ": " << x << ", " << y;
                }
            }
        }
    }
}

TEST(Vc1MotionEstimator, NeighbourCostThresholds) {
    constexpr int n = kNoCost;
    constexpr std::array<int, 4> none{n, n, n, n};
    // The threshold is 6/5 of the least neighbouring cost plus an allowance, in integers: 100
    // gives 120 + 128 = 248, and 7 gives 42 / 5 = 8, plus 32. Without a neighbour it is -1, which
    // no cost of 0 or more can meet.
    EXPECT_EQ(neighbour_cost_threshold({n, n, n}, 128), -1);
    EXPECT_EQ(neighbour_cost_threshold({300, 100, n}, 128), 100 * 6 / 5 + 128);
    EXPECT_EQ(neighbour_cost_threshold({7, 9, 8}, 32), 8 + 32);
    // The members are left, top, top-left, top-right and current, with a cost for each of the four
    // blocks. A wrong index shows in the result: for block 1 the least cost has to be 14, from
    // block 3 above, while block 0 above costs 3.
    const BlockCostNeighbours costs{{1, 11, 2, 12}, {3, 4, 13, 14}, {5, 6, 7, 0}, {8, 9, 16, 10}, {17, 18, 19, 20}};
    struct Case {
        int block;
        BlockCostNeighbours costs;
        int least;
    };
    // A least of -1 stands for no threshold: no neighbour has a cost, or the number, 4, is not one
    // of the four blocks. A missing neighbour is passed over and the others still count.
    const Case cases[] = {
        {0, costs, 0},                                          // left 1, top 2, top-left 3
        {0, {costs.left, costs.top, none, none, none}, 11},     // top 3 without a top-left
        {1, costs, 14},                                         // current 0, top 3, top-right 2
        {1, {none, costs.top, none, none, costs.current}, 13},  // top 2 without a top-right
        {2, costs, 12},                                         // left 3, current 0 and 1
        {3, costs, 17},                                         // current 2, 1 and 0
        {3, {none, none, none, none, none}, -1},
        {4, costs, -1},
    };
    // The product comes before the division, which settles the rounding: a least cost of 14 gives
    // 3 * 14 * 2 / 5 = 84 / 5 = 16, plus 32 makes 48.
    for (const Case& c : cases)
        EXPECT_EQ(block_cost_threshold(c.block, c.costs), c.least < 0 ? -1 : 3 * c.least * 2 / 5 + 32) << c.block;
}

}  // namespace
}  // namespace kvx::vc1
