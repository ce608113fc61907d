/*
 * Checks the arithmetic of media buffers and picture layouts with numbers worked out by hand.
 * MediaData keeps a window of valid bytes inside a buffer, and VideoData lays planes over such a
 * buffer, first as a description and then on allocated or attached memory. VideoDataInfo describes
 * planes without memory and differs in its rounding and error codes, so several tests set the two
 * side by side.
 */
#include <gtest/gtest.h>

#include <climits>

#include "media/core/ratio.h"
#include "media/core/video_data.h"
#include "media/core/video_data_info.h"

namespace kvx {
namespace {

TEST(MediaData, TheWindowStaysInsideTheBuffer) {
    MediaData data;
    EXPECT_EQ(data.SetDataSize(0), Status::kNullPointer);
    EXPECT_EQ(data.AllocBuffer(SIZE_MAX), Status::kAllocationFailed);
    ASSERT_EQ(data.AllocBuffer(10), Status::kOk);
    ASSERT_EQ(data.SetDataSize(6), Status::kOk);
    // The window is 6 bytes at offset 0, so 7 is too far. Going 4 leaves 2 bytes at offset 4,
    // where a size of 7 would end at 11 of 10 and a step of -5 would start before the buffer.
    // Refused calls change nothing, so -4 restores all 6.
    EXPECT_EQ(data.AdvanceData(7), Status::kFailed);
    EXPECT_EQ(data.AdvanceData(4), Status::kOk);
    EXPECT_EQ(data.SetDataSize(7), Status::kFailed);
    EXPECT_EQ(data.AdvanceData(-5), Status::kFailed);
    EXPECT_EQ(data.AdvanceData(-4), Status::kOk);
    EXPECT_EQ(data.DataSize(), 6u);
}

TEST(MediaData, MovesWhatFitsWithItsTimes) {
    const std::vector<uint8_t> bytes(25, 7);
    MediaData source(bytes);
    source.SetTimeStamps(2, 3);
    MediaDataEx destination;
    destination.AllocBuffer(12);
    ASSERT_EQ(destination.AppendUnit(std::span(bytes).first(2), 5), Status::kOk);
    ASSERT_EQ(source.MoveDataTo(&destination), Status::kOk);
    // 12 - 2 = 10 bytes fit, and 25 - 10 = 15 stay behind.
    EXPECT_EQ(source.DataSize(), 15u);
    EXPECT_EQ(destination.DataSize(), 12u);
    EXPECT_EQ(destination.StartTime(), 2);
    EXPECT_EQ(destination.AppendUnit(bytes, 1), Status::kBufferTooSmall);
    EXPECT_EQ(destination.units.size(), 1u);
}

TEST(VideoData, PitchesFollowTheFormat) {
    using enum ColorFormat;
    // Odd sizes round up to whole cells. kYv12 at 101x51 has 102 * 51 = 5202 bytes of luma and two
    // chroma planes of 51 * 26 = 1326, together 7854. kY41p packs 8 pixels in 12 bytes, so 9
    // pixels take two cells, 24 bytes.
    const struct {
        ColorFormat format;
        int width, height;
        size_t pitch, image_size;
    } cases[] = {{kYv12, 101, 51, 102, 7854}, {kBgr24, 5, 2, 16, 32}, {kY411, 4, 1, 6, 6},
                 {kY41p, 9, 2, 24, 48},       {kNv12, 3, 3, 4, 20},   {kBgr565, 3, 1, 6, 6}};
    for (const auto& row : cases) {
        VideoData picture;
        ASSERT_EQ(picture.InitForColorFormat(row.width, row.height, row.format), Status::kOk);
        ASSERT_EQ(picture.AllocImage(), Status::kOk);
        EXPECT_EQ(picture.Planes()[0].pitch, row.pitch);
        EXPECT_EQ(picture.DataSize(), row.image_size);
        EXPECT_EQ(VideoData::ImageSize(row.width, row.height, row.format), row.image_size);
    }
}

TEST(VideoData, RefusesPicturesOfAbsurdSize) {
    VideoData picture;
    EXPECT_EQ(picture.InitForColorFormat(INT_MAX, 2, ColorFormat::kBgr32), Status::kInvalidStream);
    EXPECT_EQ(VideoData::ImageSize(INT_MAX, 2, ColorFormat::kBgr32), 0u);
    EXPECT_EQ(VideoData::ImageSize(0, 2, ColorFormat::kBgr32), 0u);
    // A layout of 6 GiB can be described but not allocated.
    ASSERT_EQ(picture.InitForColorFormat(65536, 65536, ColorFormat::kYuv420), Status::kOk);
    EXPECT_EQ(picture.AllocImage(), Status::kAllocationFailed);
    uint8_t small[16];
    EXPECT_EQ(picture.SetBuffer(small, sizeof small), Status::kBufferTooSmall);
}

TEST(VideoData, ViewsOfAnOddPictureKeepWholeChromaRows) {
    std::vector<uint8_t> memory(1000);
    VideoData picture;
    ASSERT_EQ(picture.InitForColorFormat(11, 8, ColorFormat::kYuv420), Status::kOk);
    ASSERT_EQ(picture.AttachImage(memory.data(), 0), Status::kOk);
    // Luma takes 11 * 8 = 88 bytes and each chroma plane 6 * 4 = 24.
    EXPECT_EQ(picture.Planes()[2].data, &memory[88 + 24]);
    EXPECT_EQ(picture.PitchForImageSize(16 * 12), 16u);

    ASSERT_EQ(picture.ConvertPictureStructure(PictureStructure::kBottomField), Status::kOk);
    // The bottom field starts at row 1 with a doubled pitch: 11 + 22 = 33.
    EXPECT_EQ(picture.GetPlane(0).row(1), &memory[33]);
    ASSERT_EQ(picture.ConvertPictureStructure(PictureStructure::kFrame), Status::kOk);

    EXPECT_EQ(picture.Crop({.right = 12}), Status::kOutOfRange);
    ASSERT_EQ(picture.Crop({.left = 4, .top = 2}), Status::kOk);
    // Two luma rows are one chroma row of 6 bytes, and four luma columns are two chroma samples.
    // The 7 columns left need 4 samples.
    EXPECT_EQ(picture.GetPlane(1).data, &memory[88 + 6 + 2]);
    EXPECT_EQ(picture.GetPlane(1).width, 4);
}

TEST(VideoDataInfo, CountsCellsAndRoundsDown) {
    VideoDataInfo layout;
    ASSERT_EQ(layout.InitForColorFormat(641, 2, ColorFormat::kYuy2), Status::kOk);
    // Two pixels share a cell of 4 bytes and the odd last pixel is dropped: 320 * 4 * 2 = 2560.
    EXPECT_EQ(layout.GetPlaneInfo(0)->width, 320);
    EXPECT_EQ(layout.ImageSize(), 2560u);
}

TEST(VideoDataInfo, TakesThePlaneTablesOfAPictureAndRefusesTheOthersWithItsOwnCode) {
    struct Case {
        int width, height, plane_count, bit_depth;
        bool usable;
    };
    for (const Case& c :
         {Case{1, 1, 1, 8, true}, Case{16, 8, 4, 64, true}, Case{16, 8, 3, 65, false}, Case{16, 8, 3, 7, false},
          Case{0, 8, 3, 8, false}, Case{16, 0, 3, 8, false}, Case{16, 8, 0, 8, false}, Case{16, 8, 5, 8, false}}) {
        VideoData picture;
        VideoDataInfo layout;
        EXPECT_EQ(picture.InitPlanes(c.width, c.height, c.plane_count, c.bit_depth),
                  c.usable ? Status::kOk : Status::kInvalidStream);
        EXPECT_EQ(layout.InitPlanes(c.width, c.height, c.plane_count, c.bit_depth),
                  c.usable ? Status::kOk : Status::kOutOfRange);
        if (!c.usable) continue;
        EXPECT_EQ(layout.GetPlaneInfo(0)->sample_size, picture.Planes()[0].sample_size);
        EXPECT_EQ(layout.GetPlaneInfo(0)->bit_depth, picture.Planes()[0].bit_depth);
        EXPECT_EQ(picture.SetColorFormat(ColorFormat::kYv12) == Status::kOk, c.plane_count >= 3);
        EXPECT_EQ(layout.SetColorFormat(ColorFormat::kYv12) == Status::kOk, c.plane_count >= 3);
    }
}

TEST(Ratio, ReducesAndEndsOnZeros) {
    int x = 0, y = 0;
    EXPECT_TRUE(reduce_ratio_by_small_primes(720, 576, 4, 3, x, y));
    // 576 * 4 : 720 * 3 is 2304 : 2160, and dividing both by 144 gives 16 : 15.
    EXPECT_EQ(std::pair(x, y), std::pair(16, 15));
    // Every prime divides 0, so a loop that only tested divisibility would never end here.
    reduce_ratio_by_small_primes(0, 0, 4, 3, x, y);
    EXPECT_EQ(std::pair(x, y), std::pair(0, 0));
}

}  // namespace
}  // namespace kvx
