// The header parsers that codecs and containers share, on streams written by the judge.
#include <gtest/gtest.h>

#include "media/audio/ac3/headers/sync_frame_header.h"
#include "media/audio/id3_skipper.h"
#include "media/audio/mpeg/headers/frame_header.h"
#include "media/mpeg2/headers/picture_header.h"
#include "media/mpeg2/headers/sequence_header.h"
#include "media/mpeg4/headers/start_codes.h"
#include "media/mpeg4/headers/vop_header.h"
#include "primitives/bitstream/start_code.h"
#include "support/judge.h"

namespace kvx {
namespace {

// `options` has to name the output format, as the stream goes to standard output, where no file
// name tells it.
support::Bytes tone(int rate, const std::string& options) {
    return support::ffmpeg("-f lavfi -i sine=d=0.5:r=" + std::to_string(rate) + " " + options + " -");
}

support::Bytes picture(const std::string& options) {
    return support::ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 1 " + options + " -");
}

// The sample rates cover MPEG-1, MPEG-2 and MPEG-2.5, whose tables and frame lengths differ. Each
// step relies on the size before it: one that is off by a byte misses the next sync word, ends the
// loop early and fails the comparison with the stream's size.
TEST(MpegAudioHeader, SizesLeadFromFrameToFrame) {
    for (const auto& [rate, options] : {std::pair{44100, "-b:a 64k -f mp2"},
                                        {22050, "-b:a 64k -f mp2"},
                                        {44100, "-b:a 64k -write_xing 0 -f mp3"},
                                        {11025, "-b:a 64k -write_xing 0 -f mp3"}}) {
        const auto stream = tone(rate, options);
        // The MP3 streams begin with a tag that is not a frame and has to be stepped over.
        size_t at = id3v2_tag_size(stream);
        while (const auto header = mpa::parse_frame_header(ByteSpan(stream).subspan(at))) {
            ASSERT_EQ(header->sample_rate(), rate);
            ASSERT_EQ(header->bit_rate(), 64000);
            at += header->frame_size();
        }
        EXPECT_EQ(at, stream.size()) << options;
    }
    // At 384 kbit/s and 48 kHz this is (12 * 384000 / 48000 + 1) * 4 = 388.
    EXPECT_EQ(mpa::parse_frame_header(0xFFFFC600u)->frame_size(), 388u);  // Layer I pads by four bytes.
    // Each word spoils one field: in turn the version, layer, bit rate, sample rate and sync word.
    for (const uint32_t reserved : {0xFFEB9000u, 0xFFF99000u, 0xFFFBF000u, 0xFFFB9C00u, 0xFF7B9000u})
        EXPECT_FALSE(mpa::parse_frame_header(reserved));
}

TEST(Ac3Header, SizesLeadFromFrameToFrame) {
    // At 44.1 kHz the frames vary in size by a word, so a constant step would lose its place.
    for (const int rate : ac3::kSampleRates) {
        const auto stream = tone(rate, "-ac 6 -b:a 448k -f ac3");
        size_t at = 0;
        while (const auto info = ac3::parse_sync_info(ByteSpan(stream).subspan(at))) at += info->frame_size();
        EXPECT_EQ(at, stream.size());
        BitReader bits(ByteSpan(stream).subspan(ac3::kSyncInfoSize));
        EXPECT_EQ(ac3::parse_bit_stream_info(bits).value().channels(), 6);
    }
}

TEST(Mpeg2Headers, TheExtensionTellsTheVersionsApart) {
    EXPECT_FALSE(mpeg2::find_sequence(picture("-f mpeg1video")).value().extension);

    // MPEG-2 has no code for 15 pictures a second, so this rate comes out right only if the
    // factors in the extension are applied.
    const auto stream = picture("-r 15 -pix_fmt yuv422p -vf setfield=tff -flags +ildct -f mpeg2video");
    const auto sequence = mpeg2::find_sequence(stream).value();
    EXPECT_EQ(sequence.width(), 96);
    EXPECT_EQ(sequence.height(), 64);
    EXPECT_DOUBLE_EQ(sequence.frame_rate(), 15);
    EXPECT_EQ(sequence.extension.value().chroma_format, mpeg2::ChromaFormat::k422);
    EXPECT_TRUE(mpeg2::find_picture_coding_extension(stream).value().top_field_first);
    // The sequence header takes 12 bytes and its extension 10, so 18 bytes end inside the
    // extension. That has to fail, and not pass for MPEG-1.
    EXPECT_FALSE(mpeg2::find_sequence(ByteSpan(stream).first(18)));
}

TEST(Mpeg4Headers, LayerAndVopAreReadToTheirLastFields) {
    const auto stream =
        picture("-vf setsar=12/11,setfield=tff -flags +ildct+qpel -mpeg_quant 1 -data_partitioning 1 -f m4v");
    mpeg4::VideoObjectLayer layer;
    ASSERT_EQ(mpeg4::find_video_object_layer(stream, layer), mpeg4::LayerStatus::kComplete);
    EXPECT_EQ(layer.width, 96);
    EXPECT_EQ(layer.pixel_aspect_ratio.height, 11);
    EXPECT_TRUE(layer.interlaced && layer.quant_type && layer.quarter_sample && layer.data_partitioned);
    // The VOP header can't be read without the layer: fields such as `top_field_first` are there
    // only where the layer is interlaced.
    BitReader bits(behind_start_code(stream, mpeg4::start_code::kVop));
    EXPECT_TRUE(mpeg4::parse_vop_header_start(bits, layer).value().top_field_first);
}

}  // namespace
}  // namespace kvx
