#include <gtest/gtest.h>

#include "jobs/support/job.h"

namespace jobs {
namespace {

class H264Decoding : public testing::Test {
protected:
    std::string encode(const std::string& name, const std::string& options) const {
        ffmpeg("-f lavfi -i testsrc2=s=100x52:r=25:d=0.6 -c:v libx264 " + options + " " + dir_ / name);
        return dir_ / name;
    }

    Outcome decode(const std::string& input, bool conceal = true) const {
        std::remove(output_.c_str());
        const Socket output = file_socket(output_, {video_of(StreamType::UncompressedVideo)});
        if (!conceal) output->pins()->at(0)->params()->addInt(Param::DecoderVideoConcealDefects, 0);
        return run(file_socket(input), output);
    }

    const TempDir dir_;
    const std::string output_ = dir_ / "out.yuv";
};

TEST_F(H264Decoding, EveryContainerGivesTheExactPictures) {
    for (const char* name : {"in.h264", "in.mp4", "in.ts"}) {
        const std::string input = encode(name, "-x264-params slices=2:b-adapt=0");
        ASSERT_EQ(decode(input), kSuccess) << name;
        EXPECT_TRUE(read_file(output_) == ffmpeg_decode_video(input)) << name;
    }
}

// An AVI file times its chunks in decoding order, MP4 and transport streams give each picture its own time: either
// way the pictures leave in the order shown, one frame apart.
TEST_F(H264Decoding, PicturesAreShownInOrderWhateverOrderTheirTimesCameIn) {
    for (const char* name : {"in.avi", "in.mp4", "in.ts"}) {
        SCOPED_TRACE(name);
        const std::string input = encode(name, "-bf 3 -b-pyramid normal");
        Job job(file_socket(input), host_socket({raw_video(100, 52, 0)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        const std::vector<Packet> pictures = job.pull_all();
        EXPECT_TRUE(joined(pictures) == ffmpeg_decode_video(input));
        for (size_t n = 1; n < pictures.size(); ++n)
            EXPECT_NEAR(pictures[n].start_time - pictures[n - 1].start_time, 0.04, 1e-4) << n;
    }
}

TEST_F(H264Decoding, PicturesThatNoHostCanTakeEndInAnError) {
    for (const char* options : {"-pix_fmt yuv444p", "-pix_fmt yuv420p10le", "-pix_fmt gray"})
        EXPECT_NE(decode(encode("in.h264", options)), kSuccess) << options;
}

/// Level 5.2 has the frame size and buffer of 5.1; what lies beyond is a limit of this decoder, not damage.
TEST_F(H264Decoding, StreamsBeyondLevel52AreUnsupportedNotInvalid) {
    const std::string input = encode("in.h264", "-level 5.2");
    ASSERT_EQ(decode(input), kSuccess);
    EXPECT_TRUE(read_file(output_) == ffmpeg_decode_video(input));
    for (const char* options : {"-level 6", "-frames 1 -s 4112x2304 -preset ultrafast -level 5.2"})
        EXPECT_EQ(decode(encode("in.h264", options)), codec_error(CodecError::Unsupported)) << options;
}

TEST_F(H264Decoding, DamageFailsTheJobOnlyWithoutConcealment) {
    Bytes stream = read_file(encode("whole.h264", "-qp 10"));
    stream.resize(stream.size() - 20);
    const std::string cut = dir_.write("cut.h264", stream);
    EXPECT_EQ(decode(cut), kSuccess);
    EXPECT_EQ(decode(cut, false), codec_error(CodecError::Failed));
}

}  // namespace
}  // namespace jobs
