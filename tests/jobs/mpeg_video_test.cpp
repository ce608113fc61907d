#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

/// The strictness of `ffmpeg_decode_video` takes stuffing and the sequence end code for damage.
Bytes judge_decode(const std::string& path) {
    return ffmpeg("-err_detect explode -xerror -i " + path + " -vsync 0 -f rawvideo -");
}

class MpegVideo : public testing::Test {
protected:
    std::string encode(const std::string& pin, const std::string& name) {
        const auto result = transcode("--force --input-video raw,size=176x144,rate=25 --video " + pin + " " + input_ +
                                      " " + dir_ / name);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        return dir_ / name;
    }

    const Clip clip_ = moving_clip(176, 144, 50);
    const TempDir dir_;
    const std::string input_ = dir_.write("in.yuv", clip_.bytes);
};

TEST_F(MpegVideo, EncodesIntoEveryContainerAndDecodesFromIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"mpeg2,bitrate=900000", "a.m2v"},
        {"mpeg2,mode=cbr,bitrate=900000,ENCODER_MPEG2VIDEO_IPDISTANCE=0", "a.ts"},
        {"mpeg1", "a.mpg"},
        {"mpeg2", "a.mp4"},
    };
    for (const auto& [pin, name] : cases) {
        SCOPED_TRACE(name);
        const std::string output = encode(pin, name);
        EXPECT_EQ(ffprobe("-show_entries stream=codec_name -of default=nw=1:nk=1 " + output).substr(0, 5),
                  pin.substr(0, 5));
        const Bytes expected = judge_decode(output);
        EXPECT_GT(worst_frame_psnr(clip_.bytes, expected, clip_.frame_size()), 33);
        ASSERT_TRUE(transcode("--force --video raw " + output + " " + dir_ / "out.yuv").silent_success());
        EXPECT_GE(worst_frame_psnr(expected, read_file(dir_ / "out.yuv"), clip_.frame_size()), 52);
    }
}

TEST_F(MpegVideo, AnElementaryStreamCanBeCopiedAndSought) {
    const std::string stream = encode("mpeg2", "a.m2v");
    const Bytes expected = judge_decode(stream);
    ASSERT_TRUE(transcode("--video copy " + stream + " " + dir_ / "copy.ts").silent_success());
    EXPECT_TRUE(judge_decode(dir_ / "copy.ts") == expected);

    ASSERT_TRUE(transcode("--seek 1 --video raw " + stream + " " + dir_ / "tail.yuv").silent_success());
    const Bytes tail = read_file(dir_ / "tail.yuv");
    ASSERT_NEAR(static_cast<double>(tail.size() / clip_.frame_size()), 25, 1);
    EXPECT_GE(worst_frame_psnr(std::span(expected).last(tail.size()), tail, clip_.frame_size()), 52);
}

TEST_F(MpegVideo, DamageFailsTheJobOnlyWithoutConcealment) {
    Bytes stream = read_file(encode("mpeg2", "a.m2v"));
    std::fill_n(stream.begin() + 500, 8, 0);
    const std::string damaged = dir_.write("damaged.m2v", stream), output = " " + dir_ / "out.yuv";
    EXPECT_TRUE(transcode("--video raw " + damaged + output).silent_success());
    EXPECT_EQ(read_file(dir_ / "out.yuv").size(), clip_.bytes.size());
    EXPECT_NE(
        transcode("--force --video raw,DECODER_VIDEO_CONCEAL_DEFECTS=0 " + damaged + output).messages.find("damaged"),
        std::string::npos);
}

// MPEG video states one of a few rates, and the encoder takes the nearest: a source whose pictures come at varying
// times, at 30.3 a second on average, is brought to 30, each picture in the slot of its time.
TEST_F(MpegVideo, PicturesOfVaryingTimesAreBroughtToTheRateThatTheStreamStates) {
    const std::string varying = dir_ / "varying.mp4", output = dir_ / "out.mpg";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=50:d=2 -vf \"select='lt(mod(n\\,5)\\,3)'\" -vsync vfr -c:v libx264 " +
           varying);
    ASSERT_TRUE(transcode("--video mpeg2 " + varying + " " + output).silent_success());
    EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + output), "30/1");
    std::istringstream times(ffprobe("-select_streams v -show_entries frame=pts -of default=nw=1:nk=1 " + output));
    const std::vector<int64_t> shown{std::istream_iterator<int64_t>(times), {}};
    EXPECT_NEAR(static_cast<double>(shown.size()), 60, 1);
    EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal{}), shown.end());
}

}  // namespace
}  // namespace jobs
