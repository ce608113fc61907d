#include <gtest/gtest.h>

#include <algorithm>

#include "jobs/support/job.h"
#include "support/quality.h"

namespace jobs {
namespace {

TEST(MjpegJobs, DecodeAsTheJudgeDoes) {
    for (const auto& [options, name] : {std::pair{"-q:v 3", "a.mp4"},
                                        {"-q:v 3", "a.mov"},
                                        {"-q:v 3 -vtag mjpa", "a.mov"},
                                        {"-q:v 3 -vf scale=353:287", "a.avi"},
                                        {"-q:v 3 -huffman default -threads 4 -thread_type slice", "a.avi"},
                                        {"-vf noise=alls=100:allf=t -qmin 1 -q:v 1", "a.avi"}}) {
        SCOPED_TRACE(options);
        const TempDir dir;
        ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 3 -pix_fmt yuvj420p -c:v mjpeg " + std::string(options) +
               " " + dir / name);
        ASSERT_TRUE(transcode("--video raw,format=yuv420 " + dir / name + " " + dir / "a.yuv").silent_success());
        const Bytes expected = ffmpeg_decode_video(dir / name), decoded = read_file(dir / "a.yuv");
        EXPECT_LE(max_error(expected, decoded), 2);
        EXPECT_GE(psnr(expected, decoded), 55);
    }
}

TEST(MjpegJobs, TinyPicturesAreNotBlownUpToAnAbsurdDeclaredSize) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg " + dir / "a.avi");
    Bytes file = read_file(dir / "a.avi");
    const Bytes size = {64, 0, 0, 0, 48, 0, 0, 0};
    for (auto at = file.begin(); (at = std::search(at, file.end(), size.begin(), size.end())) != file.end();)
        at[1] = at[5] = 60;
    EXPECT_EQ(run(file_socket(dir.write("b.avi", file)),
                  file_socket(dir / "b.yuv", {video_of(StreamType::UncompressedVideo)})),
              codec_error(CodecError::InvalidStream));
}

}  // namespace
}  // namespace jobs
