/*
 * Runs the processing stages one at a time and then joined in a pipeline, on tiny painted pictures
 * whose results can be worked out by hand. Colour conversion, deinterlacing and resizing each take
 * an input and an output picture, and the output's format and size say what is wanted. The
 * pipeline tests combine cropping, deinterlacing, conversion and resizing in one call. Refusals
 * are checked by their status beside the results.
 */
#include "media/video/processing/video_processing.h"

#include "picture.h"
#include "primitives/image/deinterlace.h"

namespace kvx {
namespace {

using enum ColorFormat;
using Bytes = std::vector<uint8_t>;

TEST(ColorSpaceConversion, NarrowsWithSaturationAndExchangesYv12Chroma) {
    Picture deep(4, 2, kYuv420, 10), narrow(4, 2, kYv12);
    deep.paint<uint16_t>(0, [](int x, int) { return std::array{5, 6, 1021, 1023}[x]; });
    deep.paint<uint16_t>(1, [](int, int) { return 400; });
    const auto stage = create_color_space_conversion();
    ASSERT_EQ(stage->ProcessFrame(&deep, &narrow), Status::kOk);
    // Ten bits become eight by dividing by four with rounding: 5 gives 1 and 6 gives 2. 1023 would
    // round to 256 and is held at 255.
    EXPECT_EQ(narrow.row(0, 1), (Bytes{1, 2, 255, 255}));
    // The source's plane 1 arrives in plane 2, because YV12 stores the two chroma planes the other
    // way round.
    EXPECT_EQ(narrow.row(2, 0), (Bytes{100, 100}));

    Picture packed(4, 2, kYuy2);
    EXPECT_EQ(stage->ProcessFrame(&narrow, &deep), Status::kUnsupported);
    EXPECT_EQ(stage->ProcessFrame(&deep, &packed), Status::kUnsupported);
}

TEST(ColorSpaceConversion, MapsTheRangeOfPlanesThatHaveACoefficient) {
    Picture mapped(4, 2, kYuv420RangeMapped), plain(4, 2, kYuv420);
    for (int i = 0; i < 3; ++i) mapped.paint(i, [](int x, int) { return std::array{100, 130, 20, 250}[x]; });
    // For this format the plane's bit depth carries the mapping coefficient, and -1 leaves the
    // plane as it is.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(mapped.SetPlaneBitDepth(std::array{7, 1, -1}[i], i), Status::kOk);
    ASSERT_EQ(ColorSpaceConversion().ProcessFrame(&mapped, &plain), Status::kOk);
    // A sample's distance from 128 is scaled by (coefficient + 9) / 8. With 7 that doubles it: 100
    // gives 72, 20 would give -88 and is held at 0, and 250 is held at 255. With 1, 130 gives
    // 130.5, rounded to 131.
    EXPECT_EQ(plain.row(0, 0), (Bytes{72, 132, 0, 255}));
    EXPECT_EQ(plain.row(1, 0), (Bytes{93, 131}));
    EXPECT_EQ(plain.row(2, 0), (Bytes{100, 130}));

    mapped.SetPlaneBitDepth(8, 0);
    EXPECT_EQ(ColorSpaceConversion().ProcessFrame(&mapped, &plain), Status::kFailed);
}

TEST(ColorSpaceConversion, TheCornerBlockStaysInsideASmallPicture) {
    Picture picture(18, 2, kNv12), rgb(16, 16, kBgr24);
    ASSERT_EQ(fill_top_left_block(picture, 1, 2, 3), Status::kOk);
    // The block is 16 samples wide, so luma column 15 is filled and column 16 is not. Chroma is
    // interleaved, so bytes 14 and 15 are the eighth pair. With two luma lines, the block is cut
    // short in height.
    EXPECT_EQ((Bytes{picture.row(0, 1)[15], picture.row(0, 1)[16], picture.row(1, 0)[14], picture.row(1, 0)[15]}),
              (Bytes{1, 0, 2, 3}));
    EXPECT_EQ(fill_top_left_block(rgb, 1, 2, 3), Status::kNotImplemented);
}

TEST(Deinterlacing, DoublesAFieldWhereTheMethodDoesNotSuitAndReportsRefusals) {
    Picture packed(2, 4, kYuy2), out(2, 4, kYuy2), low(4, 2, kGray), low_out(4, 2, kGray);
    packed.paint(0, [](int, int y) { return 10 * y; });
    Deinterlacing stage;
    stage.SetMethod(DeinterlaceMethod::kMedian);
    ASSERT_EQ(stage.ProcessFrame(&packed, &out), Status::kOk);
    // Rows hold ten times their number, so a last row of 20 instead of 30 shows that the line
    // above was repeated.
    EXPECT_EQ(out.row(0, 3), packed.row(0, 2));

    stage.SetMethod(DeinterlaceMethod::kBlend);
    EXPECT_EQ(stage.ProcessFrame(&low, &low_out), Status::kOutOfRange);
    EXPECT_EQ(stage.ProcessFrame(&low, nullptr), Status::kNullPointer);
}

TEST(Deinterlacing, StripsBlendAsTheWholePlaneDoes) {
    Picture in(5, 12, kGray), whole(5, 12, kGray), strips(5, 12, kGray);
    in.paint(0, [](int x, int y) { return x + y * y * 37; });
    ASSERT_EQ(deinterlace_plane_u8(in.GetPlane(0), whole.GetPlane(0), 77, StripPosition::kWholePlane),
              PrimitiveStatus::kOk);
    for (const auto& [y, position] :
         {std::pair{0, StripPosition::kUpper}, {4, StripPosition::kMiddle}, {8, StripPosition::kLower}})
        deinterlace_plane_u8(in.GetPlane(0).window(0, y, 5, 4), strips.GetPlane(0).window(0, y, 5, 4), 77, position);
    EXPECT_TRUE(std::ranges::equal(strips.Data(), whole.Data()));
}

TEST(VideoResizing, FillsEveryPlaneWithoutMixingComponents) {
    const struct {
        ColorFormat format;
        // The cell is a run of samples repeated along each row. One flat colour must survive any
        // scaling, whereas blending the 50 and 200 of neighbouring chroma samples would give
        // values in between.
        int plane;
        Bytes cell;
    } cases[] = {{kNv12, 1, {50, 200}}, {kYuy2, 0, {9, 50, 9, 200}}, {kBgr24, 0, {1, 100, 200}}, {kYuv420, 2, {77}}};
    const auto stage = create_video_resizing();
    stage->SetMethod(Interpolation::kCubic);
    for (const auto& test : cases) {
        Picture in(20, 12, test.format), out(13, 7, test.format), expected(13, 7, test.format);
        for (Picture* picture : {&in, &expected})
            picture->paint(test.plane, [&](int x, int) { return test.cell[x % test.cell.size()]; });
        ASSERT_EQ(stage->ProcessFrame(&in, &out), Status::kOk);
        for (int y = 0; y < out.Planes()[test.plane].height; ++y)
            EXPECT_EQ(out.row(test.plane, y), expected.row(test.plane, y));
    }

    Picture fields(8, 8, kBgr565), larger(21, 8, kBgr565);
    fields.paint<uint16_t>(0, [](int x, int) { return x % 2 == 0 ? 0xF800 : 0x001F; });
    ASSERT_EQ(stage->ProcessFrame(&fields, &larger), Status::kOk);
    // The method is still cubic, but blending whole 16-bit pixels would mix their bit fields, so
    // only the two original colours may appear.
    for (const uint16_t pixel : larger.GetPlane<uint16_t>(0).samples(7))
        EXPECT_TRUE(pixel == 0xF800 || pixel == 0x001F);

    Picture small(8, 8, kGray), large(9, 9, kGray);
    stage->SetMethod(Interpolation::kSuper);
    // This method refuses to enlarge, here from 8 to 9.
    EXPECT_EQ(stage->ProcessFrame(&small, &large), Status::kOutOfRange);
}

TEST(VideoProcessing, CropsDeinterlacesConvertsAndResizes) {
    Picture in(8, 4, kUyvy), out(8, 2, kBgr24);
    // Even bytes are neutral chroma and odd ones luma. Only pixels from the fourth on, in even
    // rows, are white, so an all-white result needs both the crop of four columns and the doubling
    // of the top field.
    in.paint(0, [](int x, int y) { return x % 2 == 0 ? 128 : x >= 8 && y % 2 == 0 ? 235 : 16; });
    in.picture_structure = PictureStructure::kTopFieldFirst;
    in.frame_type = FrameType::kB;
    in.SetTimeStamps(2, 3);
    VideoProcessingParams params;
    params.deinterlacing_method = DeinterlaceMethod::kFieldDoubling;
    params.crop.left = 4;

    const auto pipeline = video_processing_new();
    ASSERT_EQ(pipeline->Init(&params), Status::kOk);
    ASSERT_EQ(pipeline->ProcessFrame(&in, &out), Status::kOk);
    for (int y : {0, 1}) EXPECT_EQ(out.row(0, y), Bytes(24, 255));
    EXPECT_EQ(out.picture_structure, PictureStructure::kFrame);
    EXPECT_EQ(out.frame_type, FrameType::kB);
    EXPECT_EQ(out.StartTime(), 2);
    // The pipeline leaves its input without data, so a picture cannot be passed in twice.
    EXPECT_EQ(in.DataSize(), 0u);
}

TEST(VideoProcessing, ResizesStraightIntoYv12) {
    Picture in(8, 8, kYuv420), out(4, 4, kYv12);
    in.paint(1, [](int, int) { return 60; });
    ASSERT_EQ(VideoProcessing().ProcessFrame(&in, &out), Status::kOk);
    // The painted chroma must end in plane 2, which shows that YV12's plane order is kept without
    // a separate conversion.
    EXPECT_EQ(out.row(1, 1), (Bytes{0, 0}));
    EXPECT_EQ(out.row(2, 1), (Bytes{60, 60}));
}

TEST(VideoProcessing, ReportsWhatItCannotDo) {
    Picture rgb(4, 4, kBgr24), yuv422(4, 4, kYuv422), odd_rgb(3, 3, kBgr24), odd_yuv(3, 3, kYuv420);
    Picture yuv(6, 2, kYuv420), yuv411(6, 2, kYuv411);
    VideoData empty;
    VideoProcessing pipeline;
    EXPECT_EQ(pipeline.ProcessFrame(&rgb, &yuv422), Status::kNotImplemented);
    EXPECT_EQ(pipeline.ProcessFrame(&odd_rgb, &odd_yuv), Status::kOk);
    EXPECT_EQ(pipeline.ProcessFrame(&yuv, &yuv411), Status::kOutOfRange);
    EXPECT_EQ(pipeline.ProcessFrame(&empty, &rgb), Status::kNeedMoreInput);
    EXPECT_EQ(pipeline.AddStage(create_video_resizing(), true), Status::kOk);
    pipeline.Close();
    // The calls above worked without Init, but after Close the pipeline refuses until it is set up
    // again.
    EXPECT_EQ(pipeline.ProcessFrame(&yuv422, &rgb), Status::kNotInitialized);
}

}  // namespace
}  // namespace kvx
