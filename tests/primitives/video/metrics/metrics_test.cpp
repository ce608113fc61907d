/*
 * Holds the block distance, half-sample cost, activity and search-row kernels to known results in
 * two ways. Small fixed inputs with expected numbers run inside support::for_each_variant, while
 * inputs drawn from a Trial run inside support::expect_variants_agree, which gets the results
 * through trial.record or through arrays taken from the trial. Several trial tests also compare a
 * specialised kernel with a plain loop or with the single-block kernel it stands in for, so a
 * result shared by the variants must still be the right one. Plane sizes follow from the furthest
 * sample a kernel reads, so offsets and sizes have to change together.
 */
#include "primitives/video/metrics/block_activity.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/halfpel_cost.h"
#include "primitives/video/metrics/sad_row.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Trial;

// Runs for both 8-bit and 16-bit samples on the same values, so the two metric tables must give
// identical numbers. The blocks are stored 16 samples per row, whatever shape is measured.
template <typename Sample>
void expect_worked_distances() {
    const std::vector<Sample> black(256, 0), white(256, 255);
    std::vector<Sample> speck = black;
    speck[0] = 1;
    const auto& table = block_metric_table<Sample>();
    // The largest 8-bit 16x16 sum: 256 samples times 255 is 65280.
    EXPECT_EQ(table.of(16, 16).sad(white.data(), 16, black.data(), 16), 65280);
    EXPECT_EQ(table.of(8, 16).ssd(white.data(), 16, black.data(), 16), 128 * 255 * 255);
    // The two predictions are averaged with rounding up before the difference is taken: (255 + 0 +
    // 1) / 2 is 128, over 16 * 8 = 128 samples.
    EXPECT_EQ(table.of(16, 8).sad_of_average(black.data(), 16, white.data(), black.data(), 16), 128 * 128);
    // The 16x16 result is built from sixteen 4x4 transforms. A flat difference of 255 leaves one
    // coefficient in each, 16 * 255 = 4080, and halving gives 2040.
    EXPECT_EQ(table.of(16, 16).satd(white.data(), 16, black.data(), 16), 16 * 2040);
    // A single difference of 1 spreads to all 16 coefficients with magnitude 1, so the sum is 16
    // and half of it is 8. The 2x4 shape has 8 coefficients and gives 4.
    EXPECT_EQ(table.of(4, 4).satd(speck.data(), 16, black.data(), 16), 8);
    EXPECT_EQ(table.of(2, 4).satd(speck.data(), 16, black.data(), 16), 4);
    // The 8x8 transform is scaled by a quarter instead of a half: 64 coefficients of magnitude 1
    // give 16, and the flat block's single coefficient of 64 * 255 gives 4080.
    EXPECT_EQ(table.hadamard8x8_satd(speck.data(), 16, black.data(), 16), 16);
    EXPECT_EQ(table.hadamard8x8_satd(white.data(), 16, black.data(), 16), 64 * 255 / 4);
}

TEST(BlockMetrics, GiveTheWorkedValues) {
    support::for_each_variant([] {
        expect_worked_distances<uint8_t>();
        expect_worked_distances<uint16_t>();
    });
}

// There are no expected numbers here: each shape in the table is run on the trial's planes, and
// the single results are recorded while the x3 and x4 forms write into trial arrays.
TEST(BlockMetrics, VariantsAgreeOnEveryShape) {
    support::expect_variants_agree([](Trial& trial) {
        // The 35x17 reference is exactly large enough for a 16x16 block at the furthest offsets
        // used below: column 19 + 16 = 35 and row 1 + 16 = 17.
        const auto a = trial.plane<uint8_t>(16, 16), b = trial.plane<uint8_t>(35, 17);
        const uint8_t* references[] = {b.data, b.data + 1, b.row(1) + 7, b.data + 19};
        trial.record(block_metric_table<uint8_t>().hadamard8x8_satd(a.data, a.stride, b.data, b.stride));
        for (const auto& shapes : block_metric_table<uint8_t>().shapes) {
            for (const BlockMetrics<uint8_t>& shape : shapes) {
                trial.record(shape.sad(a.data, a.stride, b.data + 1, b.stride));
                trial.record(shape.satd(a.data, a.stride, b.data + 1, b.stride));
                trial.record(shape.ssd(a.data, a.stride, b.data + 1, b.stride));
                trial.record(shape.sad_of_average(a.data, a.stride, references[1], references[2], b.stride));
                shape.sad_x4(a.data, a.stride, references, b.stride, trial.array<int>(4).data());
                // Starting one entry later makes the three-way form see references 1 to 3, so the
                // offset of 19 is covered by it too.
                shape.sad_x3(a.data, a.stride, references + 1, b.stride, trial.array<int>(3).data());
                const uint8_t* partners[] = {references[2], b.data + 2, references[0], b.row(1) + 1};
                shape.sad_of_average_x4(a.data, a.stride, references, partners, b.stride, trial.array<int>(4).data());
                shape.sad_of_average_x3(a.data, a.stride, references + 1, partners, b.stride,
                                        trial.array<int>(3).data());
            }
        }
    });
}

// The pair kernel must put the left 8x8 sum in the first entry and the right one, 8 columns
// further in both planes, in the second. The reference starts at column 1, hence its width of 17.
TEST(BlockMetrics, APairOfHalvesIsTwo8x8Sads) {
    support::expect_variants_agree([](Trial& trial) {
        const auto a = trial.plane<uint8_t>(16, 8), b = trial.plane<uint8_t>(17, 8);
        const std::span<int> sads = trial.array<int>(2);
        compute_sad_8x8_pair_u8(a.data, a.stride, b.data + 1, b.stride, sads.data());
        const auto sad = block_metric_table<uint8_t>().of(8, 8).sad;
        EXPECT_EQ(sads[0], sad(a.data, a.stride, b.data + 1, b.stride));
        EXPECT_EQ(sads[1], sad(a.data + 8, a.stride, b.data + 9, b.stride));
    });
}

// Compares a half-sample cost kernel with a plain loop over its definition, for all four
// combinations of horizontal and vertical half steps. The squared form is used here with 8-bit
// samples, where 256 * 255 * 255 = 16646400 fits the int total; at 16383 nine squared differences
// would already overflow it.
template <typename Sample>
void expect_halfpel_definition(Primitive<HalfpelCost<Sample>> cost, int width, int height, bool squared) {
    support::expect_variants_agree(
        [&](Trial& trial) {
            constexpr Sample kLargest = sizeof(Sample) == 1 ? 255 : 16383;
            const auto source = trial.plane<Sample>(width, height, 0, kLargest);
            // One more column and row than the block, because a half step reads the right and
            // lower neighbours of the last samples.
            const auto reference = trial.plane<Sample>(width + 1, height + 1, 0, kLargest);
            for (int position = 0; position < 4; ++position) {
                // The low bit is the horizontal half step and the high bit the vertical one, so
                // position 2 is dx 0, dy 1.
                const int dx = position & 1, dy = position >> 1;
                int expected = 0;
                for (int i = 0; i < width * height; ++i) {
                    const int x = i % width, y = i / width;
                    // One formula serves every position. With no step it sums the same sample four
                    // times and returns it; with one step each neighbour counts twice, so 1 and 2
                    // give (6 + 2) / 4 = 2, the average rounded up; with both steps it is the
                    // rounded mean of four.
                    const int sum = reference.at(x, y) + reference.at(x + dx, y) + reference.at(x, y + dy) +
                                    reference.at(x + dx, y + dy);
                    const int difference = std::abs(source.at(x, y) - (sum + 2) / 4);
                    expected += squared ? difference * difference : difference;
                }
                EXPECT_EQ(cost(source.data, source.stride, reference.data, reference.stride, halfpel_cost_mode(dx, dy)),
                          expected);
            }
        },
        8);
}

TEST(HalfpelCost, FollowsItsDefinitionAtEveryPosition) {
    expect_halfpel_definition<uint8_t>(compute_sad_halfpel_8x8_u8, 8, 8, false);
    expect_halfpel_definition<uint8_t>(compute_sad_halfpel_16x8_u8, 16, 8, false);
    expect_halfpel_definition<uint8_t>(compute_sad_halfpel_16x16_u8, 16, 16, false);
    expect_halfpel_definition<uint16_t>(compute_sad_halfpel_4x4_u16, 4, 4, false);
    expect_halfpel_definition<uint16_t>(compute_sad_halfpel_8x8_u16, 8, 8, false);
    expect_halfpel_definition<uint16_t>(compute_sad_halfpel_16x16_u16, 16, 16, false);
    expect_halfpel_definition<uint8_t>(compute_ssd_halfpel_4x4_u8, 4, 4, true);
    expect_halfpel_definition<uint8_t>(compute_ssd_halfpel_u8, 8, 8, true);
    expect_halfpel_definition<uint8_t>(compute_ssd_halfpel_16x16_u8, 16, 16, true);
}

// The cross kernel returns four costs in one call, and each must equal the single-position kernel
// of the same height.
TEST(HalfpelCost, TheCrossIsTheFourHalfSamplePointsAroundItsCentre) {
    for (const int height : {8, 16}) {
        const auto cross = height == 16 ? compute_sad_halfpel_cross_16x16_u8 : compute_sad_halfpel_cross_16x8_u8;
        const auto single = height == 16 ? compute_sad_halfpel_16x16_u8 : compute_sad_halfpel_16x8_u8;
        support::expect_variants_agree([&](Trial& trial) {
            const auto source = trial.plane<uint8_t>(16, height);
            // A margin of one sample on every side of the block lets the centre sit at row 1,
            // column 1 and still have neighbours to the left, right, above and below.
            const auto reference = trial.plane<uint8_t>(18, height + 2);
            const uint8_t* const centre = reference.row(1) + 1;
            const std::span<int> sads = trial.array<int>(4);
            cross(source.data, source.stride, centre, reference.stride, sads.data());
            // Left, right, up, down: each the cost of that vector, whose block starts left of or above the centre
            // where it points that way.
            const uint8_t* const starts[] = {centre - 1, centre, reference.row(0) + 1, centre};
            const int modes[] = {kHalfpelRight, kHalfpelRight, kHalfpelDown, kHalfpelDown};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(sads[i], single(source.data, source.stride, starts[i], reference.stride, modes[i])) << i;
        });
    }
}

TEST(BlockActivity, GivesTheWorkedValues) {
    std::vector<uint8_t> speck(256), halves(256), column(256);
    std::vector<int16_t> stripes(256);
    // The mean of this block is 128 / 256 = 0.5, which rounds to 1: 255 zeros deviate by 1 and the
    // speck by 127, together 382.
    speck[40] = 128;
    for (int i = 0; i < 256; ++i) {
        // Rows 0 to 7 are black and rows 8 to 15 white. Frame activity does not compare row 7 with
        // row 8, so it is 0; field activity compares rows two apart and crosses the edge twice, 2
        // * 16 * 255 = 8160.
        halves[i] = i < 128 ? 0 : 255;
        column[i] = i % 16 == 5 ? 4 : 0;
        // Neighbouring rows differ by 510, and frame activity takes 7 row pairs in each half: 14 *
        // 16 * 510 = 114240.
        stripes[i] = i / 16 % 2 ? 255 : -255;
    }
    support::for_each_variant([&] {
        EXPECT_EQ(compute_mean_abs_deviation_16x16_u8(speck.data(), 16), 382);
        EXPECT_EQ(compute_frame_field_activity_16x16_u8(halves.data(), 16).frame, 0);
        EXPECT_EQ(compute_frame_field_activity_16x16_u8(halves.data(), 16).field, 8160);
        EXPECT_EQ(compute_frame_field_activity_16x16_s16(stripes.data(), 16).frame, 114240);
        // The bright column makes two steps of 4 in each of 15 rows, 30 in all. Both comparisons
        // are strict: 30 exceeds a limit of 29 but not 30, and a step of 4 does not pass a
        // threshold of 4.
        EXPECT_TRUE(check_gradient_count_16x16_u8(column.data(), 16, 3, 29));
        EXPECT_FALSE(check_gradient_count_16x16_u8(column.data(), 16, 3, 30));
        EXPECT_FALSE(check_gradient_count_16x16_u8(column.data(), 16, 4, 0));
    });
}

TEST(BlockActivity, VariantsAgree) {
    support::expect_variants_agree([](Trial& trial) {
        const auto a = trial.plane<uint8_t>(16, 16), b = trial.plane<uint8_t>(16, 16);
        for (const auto& diff_block : {diff_block_8x8_u8, diff_block_16x16_u8}) {
            const auto difference = trial.plane<int16_t>(16, 16);
            diff_block(a.data, a.stride, b.data, b.stride, difference.data, difference.stride);
        }
        trial.record(compute_mean_abs_deviation_8x8_u8(a.data, a.stride));
        trial.record(compute_mean_abs_deviation_16x16_u8(a.data, a.stride));
        trial.record(compute_frame_field_activity_16x16_u8(a.data, a.stride));
        const int threshold = trial.between(0, 255);
        // The answer is a plain yes or no, so sweeping the limit from 0 to 225, which is 15 * 15,
        // shows the count itself as the limit where the answer turns.
        for (int limit = 0; limit < 226; ++limit)
            trial.record(check_gradient_count_16x16_u8(a.data, a.stride, threshold, limit));
    });
}

TEST(SadRow, CostsWholeGroupsAndFindsTheFirstMinimum) {
    support::expect_variants_agree([](Trial& trial) {
        const auto reference = trial.plane<uint8_t>(40, 16);
        // The block is cut from the reference at column 9, so the cost at position 9 is zero and
        // the minimum is known to exist.
        const auto block = reference.window(9, 0, 16, 16);
        const auto costs = trial.array<uint16_t>(16);
        int size = 2;
        for (const auto& sad_row :
             {compute_sad_row_2x2_u8, compute_sad_row_4x4_u8, compute_sad_row_8x8_u8, compute_sad_row_16x16_u8}) {
            // Of the 23 positions asked for, the 16 that form whole groups of eight are costed,
            // which is all the cost array can hold. The largest 16x16 sum, 65280, still fits its
            // 16-bit entries.
            ASSERT_EQ(sad_row(block.data, block.stride, reference.data, reference.stride, costs.data(), 23),
                      PrimitiveStatus::kOk);
            const auto sad = block_metric_table<uint8_t>().of(size, size).sad;
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ(costs[x], sad(block.data, block.stride, reference.data + x, reference.stride));
            // Keeps the reference metric in step with the kernel list, which must stay in the
            // order 2, 4, 8, 16.
            size *= 2;
        }
        int best = -1;
        // Seven positions do not fill one group, so the call reports a bad size.
        EXPECT_EQ(
            find_min_sad_row_4x4_u8(block.data, block.stride, reference.data, block.stride, costs.data(), 7, &best),
            PrimitiveStatus::kBadSize);
        find_min_sad_row_4x4_u8(block.data, block.stride, reference.data, block.stride, costs.data(), 16, &best);
        // Looks for the first zero instead of assuming 9, because an earlier position could match
        // the block as well.
        EXPECT_EQ(best, std::ranges::find(costs, 0) - costs.begin());
    });
}

TEST(SadRow, FirstMinimumInSignedAndUnsignedOrder) {
    struct Case {
        std::vector<uint16_t> values;
        int count, signed_position, unsigned_position;
    };
    std::vector<uint16_t> ties(16, 900), lanes(16, 900), extremes(16, 0x7FFF);
    ties[3] = ties[11] = 5;
    lanes[9] = lanes[2] = 5;
    extremes[5] = 0x8000;  // Below everything when signed, above when not.
    // Equal minima must resolve to the lowest position. In lanes, position 9 is the second of its
    // group of eight and position 2 the third of its own, so choosing by place within the group
    // would wrongly give 9. A count of 15 searches the first eight values, and a count of 7
    // searches none and gives -1.
    for (const auto& [values, count, signed_position, unsigned_position] :
         {Case{ties, 16, 3, 3}, Case{lanes, 16, 2, 2}, Case{extremes, 16, 5, 0}, Case{ties, 15, 3, 3},
          Case{std::vector<uint16_t>(8, 7), 8, 0, 0}, Case{ties, 7, -1, -1}}) {
        support::for_each_variant([&] {
            EXPECT_EQ(find_min_position_s16(reinterpret_cast<const int16_t*>(values.data()), count), signed_position);
            EXPECT_EQ(find_min_position_u16(values.data(), count), unsigned_position);
        });
    }
    // Beyond the last whole group nothing counts.
    std::vector<uint16_t> tail(16, 50);
    // The smaller value at position 8 lies in the incomplete group, so the search sees eight equal
    // values and returns the first.
    tail[8] = 1;
    EXPECT_EQ(find_min_position_u16(tail.data(), 15), 0);
}

}  // namespace
}  // namespace kvx
