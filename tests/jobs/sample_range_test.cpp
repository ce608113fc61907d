#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// Four bars of full-range luma from black to white, of which the middle two look too dark and too bright where the
/// pictures are taken for video range.
constexpr const char* kBars =
    "\"color=black:s=128x64:r=25:d=0.4,format=yuvj420p,"
    "geq=lum='if(lt(X,32),0,if(lt(X,64),64,if(lt(X,96),192,255)))':cb=128:cr=128\"";
constexpr int kWidth = 128, kHeight = 64;

/// The first picture as the judge shows it, grey of full range at the bars' size, reading the file's label of its
/// range; `input_options` describe a raw file.
Bytes shown_picture(const std::string& path, const std::string& input_options = "") {
    return ffmpeg(input_options + " -i " + path + " -frames:v 1 -vf scale=" + std::to_string(kWidth) + ":" +
                  std::to_string(kHeight) + ":out_range=full,format=gray -f rawvideo -");
}

/// The mean of the middle of each bar.
std::array<double, 4> bar_levels(const Bytes& grey) {
    std::array<double, 4> bars{};
    if (grey.size() < size_t{kWidth} * kHeight) return bars;
    constexpr int kBarWidth = kWidth / 4, kMeasured = 8;
    for (int bar = 0; bar < 4; ++bar) {
        const int middle = bar * kBarWidth + kBarWidth / 2;
        for (int y = kHeight / 4; y < 3 * kHeight / 4; ++y)
            for (int x = middle - kMeasured / 2; x < middle + kMeasured / 2; ++x) bars[bar] += grey[y * kWidth + x];
        bars[bar] /= kHeight / 2 * kMeasured;
    }
    return bars;
}

std::string color_range_of(const std::string& path) {
    const std::string listed =
        ffprobe("-select_streams v:0 -show_entries stream=color_range -of default=nw=1:nk=1 " + path);
    return listed.substr(0, listed.find('\n'));  // A transport stream's programme lists the stream again.
}

// A full-range source re-encoded looks as it did: where the coding can say full range (the H.264 VUI, MPEG-4 Visual's
// video_signal_type) it is said and the samples stay; every other coding gets them taken to video range, which it
// takes for granted, as do the matrices to RGB, and so does Blu-ray's transport stream, which allows no other. Raw
// pictures keep the decoder's samples, resized pictures their range, with black bars where they are padded, and an
// overlay is blended without a seam.
TEST(SampleRangeJobs, FullRangePicturesLookAsTheyDidThroughEveryReencode) {
    const TempDir dir;
    ffmpeg("-f lavfi -i " + std::string(kBars) + " -c:v mjpeg -q:v 1 " + dir / "mjpeg.avi");
    ffmpeg("-f lavfi -i " + std::string(kBars) + " -c:v libx264 -pix_fmt yuvj420p -color_range pc -qp 0 " +
           dir / "h264.mp4");
    ASSERT_TRUE(
        transcode("--video mpeg4,bitrate=4000000 " + dir / "mjpeg.avi" + " " + dir / "mpeg4.mp4").silent_success());
    const std::string logo = dir / "logo.png";
    ffmpeg("-f lavfi -i \"color=gray:s=32x32,format=rgba,geq=r=128:g=128:b=128:a='if(lt(X,16),255,0)'\" -frames:v 1 " +
           logo);
    const std::array<double, 4> source = bar_levels(shown_picture(dir / "mjpeg.avi"));
    ASSERT_TRUE(source[0] < 2 && source[1] > 40 && source[1] < 70 && source[2] > 190 && source[2] < 215 &&
                source[3] > 253)
        << source[0] << " " << source[1] << " " << source[2] << " " << source[3];

    // Samples taken to video range are said to be so where the output states the source's colours, as those of
    // Motion JPEG, whose matrix JFIF fixes, and of the MPEG-4 coded from it; a source that states only its range
    // leaves the output's unstated.
    static constexpr const char* kTakenToVideoRange = "tv where colours are stated";
    struct Output {
        const char* options;
        const char* name;
        const char* range;  ///< As ffprobe tells it; null for a raw file.
        const char* read = "";
    };
    const std::string raw = "-f rawvideo -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -pix_fmt ";
    const std::string raw_yuv = raw + "yuvj420p", raw_bgr = raw + "bgr24";
    const Output outputs[] = {
        {"--video h264,bitrate=4000000,REENCODE_STREAM=1", "a.mp4", "pc"},
        {"--video h264,size=64x32", "a.ts", "pc"},
        {"--preset bdav-h264-1280x720-24p-pcm --video h264,size=128x64", "a.m2ts", kTakenToVideoRange},
        {"--video mpeg4,bitrate=4000000,REENCODE_STREAM=1", "b.ts", "pc"},
        {"--video mpeg2,bitrate=4000000", "a.mpg", "tv"},
        {"--video mpeg1,bitrate=4000000 --output-type mpeg1", "a.m1v", "tv"},
        {"--video vp8,bitrate=4000000", "a.webm", kTakenToVideoRange},
        {"--video vc1,bitrate=4000000 --output-type vc1", "a.vc1", "unknown"},
        {"--video h263,size=128x96,bitrate=4000000 --output-type h263", "a.h263", "unknown"},
        {"--video raw", "a.yuv", nullptr, raw_yuv.c_str()},
        {"--video raw,format=bgr24", "b.yuv", nullptr, raw_bgr.c_str()},
    };
    for (const char* input : {"mjpeg.avi", "h264.mp4", "mpeg4.mp4"}) {
        ASSERT_EQ(color_range_of(dir / input), "pc");
        const bool states_colours =
            !ffprobe("-select_streams v:0 -show_entries stream=color_space -of csv=p=0 " + dir / input)
                 .starts_with("unknown");
        for (const Output& output : outputs) {
            SCOPED_TRACE(std::string(input) + " " + output.options + " " + output.name);
            const std::string path = dir / output.name;
            ASSERT_TRUE(
                transcode("--force " + std::string(output.options) + " " + dir / input + " " + path).silent_success());
            if (output.range == kTakenToVideoRange) {
                EXPECT_EQ(color_range_of(path), states_colours ? "tv" : "unknown");
            } else if (output.range) {
                EXPECT_EQ(color_range_of(path), output.range);
            }
            const std::array<double, 4> shown = bar_levels(shown_picture(path, output.read));
            for (int bar = 0; bar < 4; ++bar) EXPECT_NEAR(shown[bar], source[bar], 3) << "bar " << bar;
        }
        // 2:1 pictures in a 4:3 frame, between bars above and below.
        const std::string padded = dir / "padded.mp4";
        ASSERT_TRUE(
            transcode("--force --video h264,size=128x96,aspect=4:3 " + dir / input + " " + padded).silent_success());
        const Bytes top =
            ffmpeg("-i " + padded + " -frames:v 1 -vf crop=128:8:0:0,scale=out_range=full,format=gray -f rawvideo -");
        EXPECT_LE(*std::max_element(top.begin(), top.end()), 2) << input;
        // An opaque grey square beside a clear one over the black bar, blended in RGB: the grey as it is, the black
        // around it black.
        const std::string overlaid = dir / "overlaid.mp4";
        ASSERT_TRUE(
            transcode("--force --overlay " + logo + " --video h264 " + dir / input + " " + overlaid).silent_success());
        const Bytes shown = shown_picture(overlaid);
        ASSERT_EQ(shown.size(), size_t{kWidth} * kHeight);
        EXPECT_NEAR(shown[8 * kWidth + 8], 128, 3) << input;
        EXPECT_LE(shown[8 * kWidth + 24], 2) << input;
    }
}

// A host that pushes Motion JPEG describes it in the public slots alone, which can't say its range: the pictures are of
// full range all the same (JFIF), and look as they did once re-encoded in a coding that takes video range for granted.
TEST(SampleRangeJobs, MotionJpegThatAHostDescribesIsOfFullRange) {
    const TempDir dir;
    const std::string source = dir / "mjpeg.avi";
    ffmpeg("-f lavfi -i " + std::string(kBars) + " -c:v mjpeg -q:v 1 " + source);
    Job reader(file_socket(source), host_socket({video_of(StreamType::Unknown)}));
    ASSERT_TRUE(reader->open()) << reader.outcome();
    const std::vector<Packet> pictures = reader.pull_all();
    ASSERT_FALSE(pictures.empty());

    const Ref<VideoStreamInfo> described = video_of(StreamType::Mjpeg);
    described->setFrameWidth(kWidth);
    described->setFrameHeight(kHeight);
    described->setFrameRate(25);
    described->setColorFormat(ColorFormat::YUV420);
    const std::string out = dir / "out.mpg";
    Job job(host_socket({described}), file_socket(out, {video_of(StreamType::Mpeg2Video)}));
    ASSERT_TRUE(job->open()) << job.outcome();
    for (const Packet& picture : pictures)
        ASSERT_TRUE(job->push(0, sample_of(picture.bytes, picture.start_time).get())) << job.outcome();
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
    const std::array<double, 4> expected = bar_levels(shown_picture(source)), shown = bar_levels(shown_picture(out));
    for (int bar = 0; bar < 4; ++bar) EXPECT_NEAR(shown[bar], expected[bar], 3) << "bar " << bar;
}

}  // namespace
}  // namespace jobs
