#include "media/mpeg4/decoder/mpeg4_video_decoder.h"
#include "primitives/bitstream/start_code.h"
#include "support/damage.h"
#include "support/video_codecs.h"

namespace {

using namespace kvx;
using namespace support;

Bytes mpeg4_stream(int width, int height, const std::string& options, int frame_count = 26) {
    return judge_encode(width, height, "-c:v mpeg4 -f m4v " + options, frame_count);
}

DecodedVideo decode(const Bytes& stream) {
    return decode_stream(mpeg4_video_decoder_new(), stream);
}

void expect_as_judge(const Bytes& stream, const std::string& format = "m4v") {
    const DecodedVideo decoded = decode(stream);
    EXPECT_EQ(decoded.failure, Status::kOk);
    EXPECT_EQ(decoded.damaged_count, 0);
    expect_same_pictures(decoded.clip, judge_decode(stream, format));
}

/// Where the header of the VOP with this number begins, behind its start code.
size_t vop_offset(const Bytes& stream, int number) {
    size_t at = 0;
    while ((at = find_start_code(stream, at) + 4) < stream.size() && (stream[at - 1] != 0xB6 || number-- > 0)) continue;
    return at;
}

TEST(Mpeg4Decoder, EveryToolDecodesAsTheJudgeDoes) {
    const std::tuple<int, int, const char*> kCases[] = {
        {200, 152, "-q:v 4 -flags +mv4+aic"},
        {352, 288, "-bf 2 -q:v 4 -flags +mv4+qpel -mpeg_quant 1"},
        {352, 288, "-bf 2 -b:v 600k -lumi_mask 0.2 -ps 300 -data_partitioning 1"},
        {352, 288, "-bf 2 -b:v 600k -lumi_mask 0.2 -flags +aic -ps 100"},
        {352, 288, "-bf 2 -q:v 4 -ps 300 -motion_est zero"},
        {720, 576, "-q:v 4 -flags +ildct+ilme -top 1 -alternate_scan 1"},
        {176, 144, "-vf tinterlace=interleave_bottom -q:v 4 -flags +ildct+ilme -top 0"},
        {16, 48, "-q:v 1 -qmin 1 -flags +mv4"},
    };
    for (const auto& [width, height, options] : kCases) {
        SCOPED_TRACE(options);
        expect_as_judge(mpeg4_stream(width, height, options, width > 352 ? 14 : 26));
    }
}

// The judge's decoder strays from its own encoder here, down to 24 dB, so the source is the measure.
TEST(Mpeg4Decoder, InterlacedBVopsComeCloseToTheirSource) {
    for (const std::string order : {"top -top 1", "bottom -top 0"}) {
        const std::string fields = "-vf tinterlace=interleave_" + order;
        const Clip clip = decode(mpeg4_stream(176, 144, fields + " -bf 2 -q:v 4 -flags +ildct+ilme", 13)).clip;
        const Bytes source = judge_encode(176, 144, fields + " -f rawvideo", 13);
        EXPECT_GT(worst_frame_psnr(source, clip.bytes, clip.frame_size()), 35);
    }
}

// The judge filters a field as two blocks 8 wide, not as one of 16, and so differs next to the seam.
TEST(Mpeg4Decoder, QuarterSampleFieldsComeCloseToTheJudge) {
    const Bytes stream =
        mpeg4_stream(176, 144, "-vf tinterlace=interleave_bottom -q:v 4 -flags +ildct+ilme+qpel -top 0");
    const Clip clip = decode(stream).clip;
    EXPECT_GE(worst_frame_psnr(judge_decode(stream, "m4v"), clip.bytes, clip.frame_size()), 52);
}

TEST(Mpeg4Decoder, GlobalMotionDecodesAsTheJudgeDoes) {
    expect_as_judge(
        ffmpeg("-f lavfi -i mandelbrot=s=352x288:r=25:start_scale=1:end_pts=60 -frames:v 26 -pix_fmt yuv420p "
               "-c:v libxvid -g 12 -q:v 4 -gmc 1 -me_quality 6 -f m4v -"));
}

TEST(Mpeg4Decoder, ShortVideoHeaderIsBaselineH263) {
    expect_as_judge(judge_encode(176, 144, "-r 30000/1001 -c:v h263 -q:v 4 -f h263"), "h263");
    EXPECT_EQ(decode(judge_encode(176, 144, "-c:v h263p -f h263", 2)).failure, Status::kUnsupported);
}

TEST(Mpeg4Decoder, UntimedInputIsTimedByItsVops) {
    const DecodedVideo decoded = decode(mpeg4_stream(32, 32, "-bf 2", 60));
    ASSERT_EQ(decoded.times.size(), 60u);
    for (size_t n = 0; n < decoded.times.size(); ++n) EXPECT_NEAR(decoded.times[n], n / 25.0, 1e-9);
}

TEST(Mpeg4Decoder, FollowsAChangeOfSize) {
    Bytes stream = mpeg4_stream(48, 32, "-bf 1", 5), expected = decode(stream).clip.bytes;
    const Bytes larger = mpeg4_stream(96, 80, "-data_partitioning 1", 5), more = decode(larger).clip.bytes;
    stream.insert(stream.end(), larger.begin(), larger.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(decode(stream).clip.bytes, expected);
}

TEST(Mpeg4Decoder, DamageCostsOnePacketAndIsReported) {
    Bytes stream = mpeg4_stream(176, 144, "-q:v 4 -ps 200", 1);
    const Clip sound = decode(stream).clip;
    std::fill_n(stream.begin() + stream.size() / 3, 4, 0);
    const DecodedVideo decoded = decode(stream);
    EXPECT_EQ(decoded.damaged_count, 1);
    const size_t last_row = 176 * 128;
    EXPECT_TRUE(std::equal(&sound.bytes[last_row], &sound.bytes[176 * 144], &decoded.clip.bytes[last_row]));
}

TEST(Mpeg4Decoder, AVopOfATypeThatTheLayerLacksIsReportedAsLost) {
    Bytes stream = mpeg4_stream(48, 32, "", 5);
    stream[vop_offset(stream, 3)] |= 0xC0;
    const DecodedVideo decoded = decode(stream);
    EXPECT_EQ(decoded.clip.frame_count(), 5);
    EXPECT_EQ(decoded.damaged_count, 1);
}

TEST(Mpeg4Decoder, SkipsEveryOtherBVopAndWaitsForAnIntraVopAfterReset) {
    const Bytes stream = mpeg4_stream(48, 32, "-bf 5 -sc_threshold 1000000000", 19);
    MPEG4VideoDecoder decoder;
    ASSERT_EQ(init_decoder(decoder), Status::kOk);
    decoder.SetSkipMode(3);
    EXPECT_EQ(decode_all(decoder, stream).clip.frame_count(), 16);
    EXPECT_EQ(decoder.SkippedFrameCount(), 3);
    decoder.Reset();
    EXPECT_EQ(decode_all(decoder, ByteSpan(stream).subspan(vop_offset(stream, 1) - 4)).clip.frame_count(), 7);
}

TEST(Mpeg4Decoder, PostFilterImprovesCoarsePicturesOnlyInTheChosenPlanes) {
    const Clip source = moving_clip(96, 64, 1);
    const TempDir folder;
    const Bytes stream =
        ffmpeg("-f rawvideo -s 96x64 -i " + folder.write("in.yuv", source.bytes) + " -q:v 24 -f m4v -");
    const Bytes plain = decode(stream).clip.bytes;
    for (const bool deblocks : {true, false}) {
        MPEG4VideoDecoder decoder;
        ASSERT_EQ(init_decoder(decoder), Status::kOk);
        deblocks ? decoder.SetPostFilter(true, false, false, 2, 6) : decoder.SetDeringing(true, false, false);
        const Bytes filtered = decode_all(decoder, stream).clip.bytes;
        EXPECT_GT(psnr(source.bytes, filtered), psnr(source.bytes, plain));
        EXPECT_TRUE(std::equal(plain.begin() + 96 * 64, plain.end(), filtered.begin() + 96 * 64));
    }
}

TEST(Mpeg4Decoder, SurvivesDamagedStreams) {
    for (const char* options : {"-bf 2 -flags +mv4+qpel+aic -mpeg_quant 1 -ps 60", "-bf 1 -ps 60 -data_partitioning 1",
                                "-bf 2 -flags +ildct+ilme", "-c:v libxvid -gmc 1 -me_quality 6"})
        for (const Bytes& copy : damaged_copies(mpeg4_stream(64, 48, options, 8), 100)) decode(copy);
}

}  // namespace
