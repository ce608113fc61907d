// The frame header that MPEG audio decoders, splitters and writers share, on streams written by the judge.
#include <gtest/gtest.h>

#include "media/audio/id3_skipper.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "support/judge.h"

namespace kvx {
namespace {

support::Bytes tone(int rate, const std::string& options) {
    return support::ffmpeg("-f lavfi -i sine=d=0.5:r=" + std::to_string(rate) + " " + options + " -");
}

TEST(MpegAudioHeader, SizesLeadFromFrameToFrame) {
    for (const auto& [rate, options] : {std::pair{44100, "-b:a 64k -f mp2"},
                                        {22050, "-b:a 64k -f mp2"},
                                        {44100, "-b:a 64k -write_xing 0 -f mp3"},
                                        {11025, "-b:a 64k -write_xing 0 -f mp3"}}) {
        const auto stream = tone(rate, options);
        size_t at = id3v2_tag_size(stream);
        while (const auto header = mpa::parse_frame_header(ByteSpan(stream).subspan(at))) {
            ASSERT_EQ(header->sample_rate(), rate);
            ASSERT_EQ(header->bit_rate(), 64000);
            at += header->frame_size();
        }
        EXPECT_EQ(at, stream.size()) << options;
    }
    EXPECT_EQ(mpa::parse_frame_header(0xFFFFC600u)->frame_size(), 388u);  // Layer I pads by four bytes.
    for (const uint32_t reserved : {0xFFEB9000u, 0xFFF99000u, 0xFFFBF000u, 0xFFFB9C00u, 0xFF7B9000u})
        EXPECT_FALSE(mpa::parse_frame_header(reserved));
}

}  // namespace
}  // namespace kvx
