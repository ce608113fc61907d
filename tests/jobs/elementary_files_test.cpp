// Elementary stream files: a bare run of one codec's frames, with nothing to say which codec that is.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/support/job.h"

namespace jobs {
namespace {

TEST(ElementaryFiles, TakeTheirOwnCodecOnlyAndNameTheStreamTheyRefuse) {
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc2=s=96x64:r=25:d=1 -an ";
    const std::string sound = "-f lavfi -i sine=r=48000:d=1 -vn ";
    const struct {
        std::string recipe, input, output, named;
    } cases[] = {
        {sound + "-c:a pcm_s16le", "pcm.wav", "out.mp3", "LPCM"},
        {sound + "-c:a pcm_s16le", "pcm.wav", "out.aac", "LPCM"},
        {sound + "-c:a mp2", "mp2.mp2", "out.aac", "MPEG_Audio"},
        {sound + "-c:a aac", "aac.aac", "out.mp3", "AAC"},
        {sound + "-c:a aac", "aac.aac", "out.ac3", "AAC"},
        {pictures + "-c:v mpeg4", "mpeg4.avi", "out.h264", "MPEG4_Video"},
        {pictures + "-c:v mjpeg -pix_fmt yuvj420p", "mjpeg.avi", "out.m2v", "MJPEG"},
        {pictures + "-c:v mpeg2video", "mpeg2.m2v", "out.h264", "MPEG2_Video"},
    };
    for (const auto& [recipe, input, output, named] : cases) {
        SCOPED_TRACE(input + " into " + output);
        if (!std::filesystem::exists(dir / input)) ffmpeg(recipe + " " + (dir / input));
        const bool is_sound = recipe.starts_with(sound);
        const Pins copy = {is_sound ? Ref<StreamInfo>(audio_of(StreamType::Unknown)) : video_of(StreamType::Unknown)};
        const Outcome outcome = run(file_socket(dir / input), file_socket(dir / output, copy));
        EXPECT_EQ(outcome, codec_error(CodecError::Unsupported));
        EXPECT_NE(outcome.text.find(named), std::string::npos) << outcome.text;
        EXPECT_FALSE(std::filesystem::exists(dir / output));
    }
    // A file's own codec, and the members of its family, are welcome.
    for (const auto& [recipe, input, output, pin] :
         {std::tuple{pictures + "-c:v mpeg1video", "mpeg1.mpg", "mpeg1.m2v",
                     Ref<StreamInfo>(video_of(StreamType::Unknown))},
          {sound + "-c:a ac3 -f vob", "ac3.vob", "ac3.ac3", Ref<StreamInfo>(audio_of(StreamType::Unknown))}}) {
        SCOPED_TRACE(std::string(input) + " into " + output);
        ffmpeg(recipe + " " + (dir / input));
        ASSERT_EQ(run(file_socket(dir / input), file_socket(dir / output, {pin})), kSuccess);
        const auto decoded = [&](const std::string& name) { return ffmpeg("-i " + (dir / name) + " -f md5 -"); };
        EXPECT_EQ(decoded(output), decoded(input));
    }
}

// A stream without times is sought by a guess from its data rate. With its only parameter sets at its start, the
// guess lands where no picture can be decoded: the seek decodes from the start and counts, and a copy starts at the one
// entry point.
TEST(ElementaryFiles, ASeekIntoH264WithOneEntryPointStartsFromThere) {
    const TempDir dir;
    const std::string in = dir / "in.h264";
    ffmpeg("-f lavfi -i testsrc2=s=96x80:r=25:d=2 -c:v libx264 -preset veryfast -bf 2 " + in);
    const Bytes pictures = ffmpeg("-i " + in + " -f rawvideo -pix_fmt yuv420p -");
    ASSERT_TRUE(transcode("--seek 1 --video raw,format=yuv420 " + in + " " + dir / "tail.yuv").silent_success());
    EXPECT_TRUE(read_file(dir / "tail.yuv") == Bytes(pictures.begin() + pictures.size() / 2, pictures.end()));
    ASSERT_TRUE(transcode("--seek 1 --video copy " + in + " " + dir / "copy.ts").silent_success());
    EXPECT_TRUE(ffmpeg("-i " + dir / "copy.ts" + " -f rawvideo -pix_fmt yuv420p -") == pictures);
    EXPECT_FALSE(transcode("--seek 3 --video raw,format=yuv420 " + in + " " + dir / "none.yuv").silent_success());
}

}  // namespace
}  // namespace jobs
