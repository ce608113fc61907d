#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// Range, matrix, transfer and primaries, as a player reads them from the file. MPEG-2 pictures bring a field of side
/// data to the line, and a transport stream a line for its programme.
std::string colours(const std::string& path) {
    std::string shown = ffprobe(
        "-select_streams v:0 -show_entries stream=color_range,color_space,color_transfer,color_primaries "
        "-of csv=p=0 " +
        path);
    shown.resize(shown.find('\n') == std::string::npos ? shown.size() : shown.find('\n'));
    while (shown.ends_with(',')) shown.pop_back();
    return shown;
}

// Pictures coded anew state the primaries, transfer and matrix that their source stated, in its container or in its
// own headers, wherever the output has room for them: the H.264 VUI, the MPEG-2 sequence display extension, the
// MPEG-4 visual object, MP4's "colr" and WebM's Colour. JFIF fixes the matrix of Motion JPEG, whatever the container
// says. A source that states nothing gives pictures that state nothing.
TEST(ColourJobs, PicturesCodedAnewStateTheColoursOfTheirSource) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -movflags +write_colr ";
    const std::string bt709 = "-color_primaries bt709 -color_trc bt709 -colorspace bt709 ";
    const std::string pal = "-color_range tv -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg ";
    const std::string ntsc = "-color_range tv -color_primaries smpte170m -color_trc smpte170m -colorspace smpte170m ";
    for (const auto& [recipe, input, pin, output] :
         {std::tuple{"-c:v mjpeg -pix_fmt yuvj420p -color_range pc " + bt709, "mjpeg.mov", "h264", "mjpeg.ts"},
          {"-c:v mpeg4 " + ntsc, "mpeg4.mp4", "mpeg2", "mpeg4.ts"},
          {"-c:v libvpx -color_range tv " + bt709, "vp8.webm", "h264", "vp8.mp4"},
          {"-c:v libx264 -preset veryfast " + pal, "h264.ts", "mpeg4", "h264.mp4"},
          {"-c:v libx264 -preset veryfast " + pal, "h264.ts", "vp8", "h264.webm"},
          {"-c:v mpeg2video " + ntsc, "mpeg2.ts", "h264", "mpeg2.mp4"},
          {std::string("-c:v mpeg4 "), "plain.mp4", "h264", "plain.ts"}}) {
        const std::string in = dir / input, out = dir / output;
        SCOPED_TRACE(in + " to " + pin + " in " + out);
        if (!std::filesystem::exists(in)) ffmpeg(clip + recipe + in);
        ASSERT_TRUE(transcode(std::string("--force --video ") + pin + " " + in + " " + out).silent_success());
        EXPECT_EQ(colours(out), colours(in));
    }
    // MPEG-2 pictures are of video range, to which those of Motion JPEG are taken: the labels say so.
    const std::string mjpeg = dir / "mjpeg.mov", mpeg2 = dir / "mjpeg.m2v.mp4";
    ASSERT_TRUE(transcode("--force --video mpeg2 " + mjpeg + " " + mpeg2).silent_success());
    EXPECT_EQ(colours(mpeg2), "tv" + colours(mjpeg).substr(std::string("pc").size()));
}

// A "colr" box states its numbers in 16 bits, and one beyond the 8 bits of the encoders' headers is reserved: the
// pictures coded anew leave that colour unstated, where cut to 8 bits the transfer 269 became 13, that of sRGB.
TEST(ColourJobs, AReservedNumberOfAContainerIsNotCutToAnother) {
    const TempDir dir;
    const std::string source = dir / "source.mov", out = dir / "out.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -movflags +write_colr -c:v mjpeg -pix_fmt yuvj420p "
        "-color_primaries bt709 -color_trc bt709 -colorspace bt709 " +
        source);
    Bytes file = read_file(source);
    const std::string_view box = "colrnclc";
    const auto colr = std::search(file.begin(), file.end(), box.begin(), box.end());
    ASSERT_NE(colr, file.end());
    constexpr ptrdiff_t kTransferAt = 10;
    colr[kTransferAt] = 0x01;
    colr[kTransferAt + 1] = 0x0D;
    const std::string reserved = dir.write("reserved.mov", file);
    ASSERT_TRUE(transcode("--video h264 " + reserved + " " + out).silent_success());
    const std::string shown = colours(out);
    EXPECT_EQ(shown.find("iec61966"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bt709"), std::string::npos) << shown;
}

}  // namespace
}  // namespace jobs
