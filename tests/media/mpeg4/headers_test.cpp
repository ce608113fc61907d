// The headers that the MPEG-4 video codecs, splitters and writers share, on streams written by the judge.
#include <gtest/gtest.h>

#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"
#include "support/judge.h"

namespace kvx {
namespace {

// The options pick the codec and the container; the common part fixes one 96x64 picture and sends
// the output to stdout.
support::Bytes picture(const std::string& options) {
    return support::ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 1 " + options + " -");
}

TEST(Mpeg4Headers, LayerAndVopAreReadToTheirLastFields) {
    const auto stream =
        picture("-vf setsar=12/11,setfield=tff -flags +ildct+qpel -mpeg_quant 1 -data_partitioning 1 -f m4v");
    // The layer is filled first because the VOP header is parsed with it. ASSERT ends the test on
    // an incomplete layer, so the VOP is not read with half-filled settings.
    mpeg4::VideoObjectLayer layer;
    ASSERT_EQ(mpeg4::find_video_object_layer(stream, layer), mpeg4::LayerStatus::kComplete);
    EXPECT_EQ(layer.width, 96);
    EXPECT_EQ(layer.pixel_aspect_ratio.height, 11);
    EXPECT_TRUE(layer.interlaced && layer.quant_type && layer.quarter_sample && layer.data_partitioned);
    // The reader starts just behind the VOP start code.
    BitReader bits(behind_start_code(stream, mpeg4::start_code::kVop));
    EXPECT_TRUE(mpeg4::parse_vop_header_start(bits, layer).value().top_field_first);
}

}  // namespace
}  // namespace kvx
