// The headers that the MPEG video codecs, splitters and writers share, on streams written by the judge.
#include <gtest/gtest.h>

#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "support/judge.h"

namespace kvx {
namespace {

support::Bytes picture(const std::string& options) {
    return support::ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 1 " + options + " -");
}

TEST(Mpeg2Headers, TheExtensionTellsTheVersionsApart) {
    EXPECT_FALSE(mpeg2::find_sequence(picture("-f mpeg1video")).value().extension);

    const auto stream = picture("-r 15 -pix_fmt yuv422p -vf setfield=tff -flags +ildct -f mpeg2video");
    const auto sequence = mpeg2::find_sequence(stream).value();
    EXPECT_EQ(sequence.width(), 96);
    EXPECT_EQ(sequence.height(), 64);
    EXPECT_DOUBLE_EQ(sequence.frame_rate(), 15);
    EXPECT_EQ(sequence.extension.value().chroma_format, mpeg2::ChromaFormat::k422);
    EXPECT_TRUE(mpeg2::find_picture_coding_extension(stream).value().top_field_first);
    EXPECT_FALSE(mpeg2::find_sequence(ByteSpan(stream).first(18)));
}

}  // namespace
}  // namespace kvx
