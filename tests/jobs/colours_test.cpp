#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
// says or where it says nothing: high definition pictures that state no matrix are shown by ITU-R BT.709's. A source
// that states nothing gives pictures that state nothing.
TEST(ColourJobs, PicturesCodedAnewStateTheColoursOfTheirSource) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -movflags +write_colr ";
    const std::string bt709 = "-color_primaries bt709 -color_trc bt709 -colorspace bt709 ";
    const std::string pal = "-color_range tv -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg ";
    const std::string ntsc = "-color_range tv -color_primaries smpte170m -color_trc smpte170m -colorspace smpte170m ";
    for (const auto& [recipe, input, pin, output] :
         {std::tuple{"-c:v mjpeg -pix_fmt yuvj420p -color_range pc " + bt709, "mjpeg.mov", "h264", "mjpeg.ts"},
          {std::string("-c:v mjpeg -pix_fmt yuvj420p "), "mjpeg.avi", "h264", "mjpeg.avi.mp4"},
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
    // MPEG-2 and VP8 pictures are of video range, to which those of Motion JPEG are taken: the labels say so.
    for (const auto& [input, pin, output] :
         {std::tuple{"mjpeg.mov", "mpeg2", "mjpeg.m2v.mp4"}, {"mjpeg.avi", "vp8", "mjpeg.avi.webm"}}) {
        const std::string mjpeg = dir / input, taken = dir / output;
        SCOPED_TRACE(taken);
        ASSERT_TRUE(transcode(std::string("--force --video ") + pin + " " + mjpeg + " " + taken).silent_success());
        EXPECT_EQ(colours(taken), "tv" + colours(mjpeg).substr(std::string("pc").size()));
    }
}

// H.264, MPEG-2 and MPEG-4 Part 2 video copied from an MP4 file whose "colr" box alone states their colours, into a
// file with no room of its own for them, state them in the stream: in the sequence parameter sets' VUI (ISO/IEC
// 14496-10 E.1.1), in a sequence display extension (ISO/IEC 13818-2 6.2.2.4), which has no range, in the visual object
// header (ISO/IEC 14496-2 6.2.2). The pictures stay as they were; they are tall enough that the judge finds a slice for
// each of its threads. An elementary file of MPEG-4 Part 2 is asked for by its type: its extensions name MP4 files too.
TEST(ColourJobs, ACopyIntoAFileWithoutColoursStatesThoseOfItsSourcesContainer) {
    const TempDir dir;
    const std::string bt709 = "-color_range tv -color_primaries bt709 -color_trc bt709 -colorspace bt709 ";
    const std::string pal = "-color_range pc -color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg ";
    struct Kind {
        std::string extension, type;
        /// The judge warns "Failed to parse extradata" of MPEG-4 Part 2 in every transport stream, its own too: there
        /// the colours alone are checked, and the pictures in the elementary file.
        bool judge_warns = false;
    };
    struct Case {
        std::string coding, labels, input;
        std::vector<Kind> kinds;
    };
    for (const Case& c : {Case{"libx264 -preset veryfast", bt709, "bt709.mp4", {{".ts"}, {".m2ts"}, {".h264"}}},
                          {"libx264 -preset veryfast", pal, "pal.mp4", {{".ts"}, {".m2ts"}, {".h264"}}},
                          {"mpeg2video", bt709, "mpeg2.mp4", {{".ts"}, {".mpg"}, {".m2v"}}},
                          {"mpeg4", bt709, "mpeg4.mp4", {{".ts", "", true}, {".m4v", "mpeg4"}}},
                          {"mpeg4", pal, "pal-mpeg4.mp4", {{".ts", "", true}, {".m4v", "mpeg4"}}}}) {
        const std::string plain = dir / ("plain-" + c.input), source = dir / c.input;
        ffmpeg("-f lavfi -i testsrc2=s=176x320:r=25:d=0.6 -c:v " + c.coding + " " + plain);
        EXPECT_EQ(colours(plain).substr(colours(plain).find(',')), ",unknown,unknown,unknown");
        const std::vector<std::string> pictures = pictures_decoded_silently(plain, 176, 320);
        ASSERT_EQ(pictures.size(), 15u);
        ffmpeg("-i " + plain + " -c copy -movflags +write_colr " + c.labels + source);
        for (const auto& [extension, type, judge_warns] : c.kinds) {
            const std::string out = dir / (c.input + extension);
            SCOPED_TRACE(out);
            const std::string typed = type.empty() ? "" : "--output-type " + type + " ";
            ASSERT_TRUE(transcode("--force --video copy " + typed + source + " " + out).silent_success());
            EXPECT_EQ(colours(out), colours(source));
            if (!judge_warns) {
                EXPECT_EQ(pictures_decoded_silently(out, 176, 320), pictures);
            }
        }
    }
}

// A container's number that no encoder's header can carry for the pictures goes as unstated, where written as it
// stands or cut to 8 bits it would name another colour or one that they don't have: a transfer of 269 (reserved)
// became 13, that of sRGB; primaries and transfer 0 are reserved, and forbidden in MPEG-2 and MPEG-4 Part 2 headers;
// matrix 0 is the identity of G, B and R, not that of 4:2:0 pictures. The numbers beside it stay.
TEST(ColourJobs, ANumberThatNoHeaderCanCarryGoesAsUnstated) {
    const TempDir dir;
    const std::string clip =
        "-f lavfi -i testsrc2=s=176x144:r=25:d=0.6 -movflags +write_colr -color_primaries bt709 -color_trc bt709 "
        "-colorspace bt709 ";
    // Behind the box's type and the description's: primaries, transfer and matrix, 16 bits each.
    constexpr ptrdiff_t kPrimariesAt = 8, kTransferAt = 10, kMatrixAt = 12;
    struct Case {
        std::string recipe, input, description;
        ptrdiff_t at;
        uint16_t number;
        std::string pin, output, wrong;
    };
    for (const Case& c : {
             Case{"-c:v mjpeg -pix_fmt yuvj420p ", "mjpeg.mov", "colrnclc", kTransferAt, 269, "h264", "269.mp4",
                  "iec61966"},
             Case{"-c:v mpeg4 ", "mpeg4.mp4", "colrnclx", kPrimariesAt, 0, "mpeg2", "primaries.m2v", "reserved"},
             Case{"-c:v mpeg4 ", "mpeg4.mp4", "colrnclx", kTransferAt, 0, "mpeg4,bitrate=300000", "transfer.mp4",
                  "reserved"},
             Case{"-c:v mpeg4 ", "mpeg4.mp4", "colrnclx", kMatrixAt, 0, "h264", "matrix.mp4", "gbr"},
             Case{"-c:v mpeg4 ", "mpeg4.mp4", "colrnclx", kMatrixAt, 0, "mpeg2", "matrix.m2v", "gbr"},
         }) {
        const std::string source = dir / c.input, out = dir / c.output;
        SCOPED_TRACE(c.output);
        if (!std::filesystem::exists(source)) ffmpeg(clip + c.recipe + source);
        Bytes file = read_file(source);
        const auto colr = std::search(file.begin(), file.end(), c.description.begin(), c.description.end());
        ASSERT_NE(colr, file.end());
        colr[c.at] = static_cast<uint8_t>(c.number >> 8);
        colr[c.at + 1] = static_cast<uint8_t>(c.number);
        const std::string patched = dir.write("patched-" + c.input, file);
        ASSERT_TRUE(transcode("--force --video " + c.pin + " " + patched + " " + out).silent_success());
        const std::string shown = colours(out);
        EXPECT_EQ(shown.find(c.wrong), std::string::npos) << shown;
        EXPECT_NE(shown.find("bt709"), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace jobs
