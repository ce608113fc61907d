// A container that has no way to carry a codec refuses the job at open, and says which stream it can't carry.
#include <gtest/gtest.h>

#include "jobs/support/job.h"

namespace jobs {
namespace {

TEST(ContainerRefusals, NameTheContainerAndEachStreamThatItCantCarry) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=96x64:r=25:d=0.5 -f lavfi -i sine=r=48000:d=0.5 -ac 2 ";
    const struct {
        std::string recipe, input, output, refusal;
    } cases[] = {
        {clip + "-c:v libx264 -c:a mp2", "h264-mp2.ts", "out.mpg",
         "an MPEG program stream can't carry AVC/H.264 (stream 0)"},
        {clip + "-c:v mpeg2video -c:a mp2", "mpeg2-mp2.ts", "out.m2ts",
         "a BDAV transport stream can't carry MPEG_Audio (stream 1)"},
        {clip + "-c:v mpeg2video -c:a ac3 -f vob", "mpeg2-ac3.mpg", "out.webm",
         "a WebM file can't carry MPEG2_Video (stream 0), AC3 (stream 1)"},
        {clip + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", "mjpeg-pcm.avi", "out.mp4",
         "an MP4 file can't carry LPCM (stream 1)"},
        {clip + "-c:v libvpx -c:a libvorbis", "vp8-vorbis.webm", "out.ts",
         "an MPEG transport stream can't carry VP8 (stream 0), Vorbis (stream 1)"},
        {clip + "-vn -c:a mp2", "mp2.mp2", "out.wav", "a WAV file can't carry MPEG_Audio (stream 0)"},
        {clip + "-vn -c:a pcm_f32le", "float.wav", "float.ts", "an MPEG transport stream can't carry LPCM (stream 0)"},
        {clip + "-vn -c:a aac", "aac.aac", "out.ogg", "an Ogg file can't carry AAC (stream 0)"},
    };
    for (const auto& [recipe, input, output, refusal] : cases) {
        SCOPED_TRACE(input + " into " + output);
        ffmpeg(recipe + " " + (dir / input));
        const bool has_video = recipe.find("-vn") == std::string::npos;
        const Pins copy = has_video ? copies() : Pins{audio_of(StreamType::Unknown)};
        const Outcome outcome = run(file_socket(dir / input), file_socket(dir / output, copy));
        EXPECT_EQ(outcome, codec_error(CodecError::Unsupported));
        EXPECT_TRUE(outcome.text.starts_with("Unsupported format/operation")) << outcome.text;
        EXPECT_NE(outcome.text.find(refusal), std::string::npos) << outcome.text;
    }
}

}  // namespace
}  // namespace jobs
