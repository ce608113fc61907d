#include <gtest/gtest.h>

#include "media/vc1/encoder/header_writer.h"

namespace kvx::vc1 {
namespace {

// An RCV file header (SMPTE 421M Annex L) says the profile and size in STRUCT_C and the level and frame rate in
// STRUCT_B, whose words are little-endian.
TEST(Vc1HeaderWriter, AnRcvHeaderCarriesLevelAndFrameRate) {
    struct Case {
        Profile profile;
        int level, width, height;
        double frame_rate;
    };
    for (const auto& [profile, level, width, height, frame_rate] :
         {Case{Profile::kSimple, 0, 176, 144, 15}, Case{Profile::kMain, 2, 720, 576, 25},
          Case{Profile::kMain, 4, 1920, 1080, 30}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " level " << level);
        Sequence written;
        written.profile = profile;
        written.level = level;
        written.width = written.max_width = width;
        written.height = written.max_height = height;
        written.frame_rate = frame_rate;
        std::vector<uint8_t> bytes;
        append_stream_header(written, 7, bytes);
        EXPECT_EQ(bytes[0], 7);  // The frame count, in the low bytes of the first word.

        Sequence read;
        size_t size = 0;
        ASSERT_EQ(parse_rcv_header(bytes, read, size), Status::kOk);
        EXPECT_EQ(size, bytes.size());
        EXPECT_EQ(read.profile, profile);
        EXPECT_EQ(read.level, level);
        EXPECT_EQ(read.width, width);
        EXPECT_EQ(read.height, height);
        EXPECT_EQ(read.frame_rate, frame_rate);
    }
}

}  // namespace
}  // namespace kvx::vc1
