/*
 * Runs the deinterlacing filter on small frames with known bytes and compares what comes out,
 * exactly or within a tolerance. The helper puts method and threshold into the parameters and the
 * field order into the input's description, then leaves opening, processing and the bookkeeping
 * checks to run_filter. Outputs are built from the input's own description, so both sides agree on
 * size and format except where a refusal is wanted.
 */
#include "frames.h"

namespace kovix::codecs {
namespace {

using namespace DeinterlacingMethod;

int deinterlace(Frame& input, Frame& output, int method, int scan_type = ScanType::TopFieldFirst, int threshold = 0) {
    const auto params = make_ref<DeinterlaceParams>();
    params->method = method;
    params->threshold = threshold;
    input.info->setScanType(scan_type);
    return run_filter(create_deinterlace_filter(), input, output, params.get());
}

TEST(DeinterlaceFilter, EachMethodRebuildsAColumnInItsWay) {
    constexpr int kTop = ScanType::TopFieldFirst, kBottom = ScanType::BottomFieldFirst;
    // With the top field first, Median keeps rows 0, 2 and 4 and turns row 1 into the middle one
    // of 10, 90 and 20, which is 20. Blend counts a row twice against its neighbours: (10 + 2 * 90
    // + 20) / 4 gives 52. MedianThreshold swaps 45 for 40 at a threshold of 5 but not at 0, so 0
    // doesn't act as the smallest threshold.
    const struct {
        int method, scan_type, threshold;
        Bytes expected;
    } cases[] = {
        {LineDoubling, kTop, 0, {10, 10, 20, 20, 40}},    {LineDoubling, kBottom, 0, {90, 90, 45, 45, 45}},
        {Blend, kTop, 0, {10, 52, 43, 37, 40}},           {Median, kTop, 0, {10, 20, 20, 40, 40}},
        {Median, kBottom, 0, {10, 90, 45, 45, 40}},       {MedianThreshold, kTop, 0, {10, 20, 20, 45, 40}},
        {MedianThreshold, kTop, 5, {10, 20, 20, 40, 40}}, {MedianThreshold, kTop, 300, {10, 90, 20, 45, 40}},
    };
    for (const auto& [method, scan_type, threshold, expected] : cases) {
        Frame input(video(1, 5, ColorFormat::GRAY)), output(input.info);
        input.bytes = {10, 90, 20, 45, 40};
        ASSERT_EQ(deinterlace(input, output, method, scan_type, threshold), CodecError::Success);
        EXPECT_EQ(output.bytes, expected) << method;
    }
}

TEST(DeinterlaceFilter, EdgesAreFollowedAlongTheDiagonals) {
    Frame input(video(4, 2, ColorFormat::GRAY)), output(input.info);
    input.bytes = {100, 0, 0, 50, 200, 53, 103, 200};
    ASSERT_EQ(deinterlace(input, output, EdgeDirected), CodecError::Success);
    // 102 is the rounded mean of 100 and 103, which lie on one diagonal, and 52 that of 50 and 53
    // on the other.
    EXPECT_EQ(output.bytes, (Bytes{100, 102, 52, 50, 200, 53, 103, 200}));
    ASSERT_EQ(deinterlace(input, output, EdgeDirected, ScanType::BottomFieldFirst), CodecError::Success);
    EXPECT_EQ(output.bytes, (Bytes{100, 0, 0, 50, 200, 102, 52, 200}));
}

TEST(DeinterlaceFilter, WritesEveryRowOfOddPlanesAndKeepsCbApartFromCr) {
    Frame input = Frame::noise(video(20, 18, ColorFormat::NV12));
    // Cb lies in 40 to 55 and Cr in 160 to 175, so a tolerance of 30 catches a mean of the two as
    // well as a byte left at kUnwritten, which is 238.
    for (size_t i = 0; i < input.bytes.size(); ++i) input.bytes[i] = input.bytes[i] % 16 + (i % 2 == 0 ? 40 : 160);
    for (int method = LineDoubling; method <= MotionAdaptive; ++method) {
        for (const int scan_type : {ScanType::TopFieldFirst, ScanType::BottomFieldFirst}) {
            Frame output(input.info);
            ASSERT_EQ(deinterlace(input, output, method, scan_type), CodecError::Success);
            for (size_t i = 20 * 18; i < input.bytes.size(); ++i)
                ASSERT_NEAR(output.bytes[i], input.bytes[i], 30) << method;
            // These two methods also change rows of the first field, so they leave no row to
            // compare exactly.
            if (method == Blend || method == EdgeDirected) continue;
            const int kept_row = scan_type == ScanType::TopFieldFirst ? 4 : 5;
            EXPECT_TRUE(std::ranges::equal(output.plane(1).samples(kept_row), input.plane(1).samples(kept_row)))
                << method;
        }
    }
}

TEST(DeinterlaceFilter, RefusesWhatAMethodCannotDo) {
    Frame packed(video(8, 8, ColorFormat::YUY2)), packed_out(packed.info), low(video(8, 6, ColorFormat::GRAY)),
        low_out(low.info);
    EXPECT_EQ(deinterlace(packed, packed_out, Blend), CodecError::Success);
    EXPECT_EQ(deinterlace(packed, packed_out, Median), CodecError::InvalidParams);
    EXPECT_EQ(deinterlace(low, low_out, 7), CodecError::InvalidParams);
    EXPECT_EQ(deinterlace(low, packed_out, Blend), CodecError::InvalidParams);
    EXPECT_EQ(deinterlace(low, low_out, MotionAdaptive), CodecError::Failed);
    EXPECT_EQ(run_filter(create_deinterlace_filter(), low, low_out), CodecError::InvalidParams);
}

}  // namespace
}  // namespace kovix::codecs
