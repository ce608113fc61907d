#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#include "jobs/support/job.h"
#include "support/quality.h"

namespace jobs {
namespace {

/// 4:2:0 pictures of the even chroma rows of 4:2:2 ones, as a job's pictures reach it.
Bytes even_chroma_rows(const Bytes& pictures, int width, int height) {
    const size_t luma = size_t(width) * height, chroma_width = (width + 1) / 2, chroma = chroma_width * height;
    Bytes kept;
    for (size_t frame = 0; frame + luma + 2 * chroma <= pictures.size(); frame += luma + 2 * chroma) {
        kept.insert(kept.end(), pictures.begin() + frame, pictures.begin() + frame + luma);
        for (const size_t plane : {frame + luma, frame + luma + chroma})
            for (int row = 0; row < height; row += 2)
                kept.insert(kept.end(), pictures.begin() + plane + row * chroma_width,
                            pictures.begin() + plane + (row + 1) * chroma_width);
    }
    return kept;
}

// The samples come out as they are stored, whatever the size. ffmpeg stores 4:2:2 as luma of 2x2 blocks with chroma
// of 1x2.
TEST(MjpegJobs, DecodeAsTheJudgeDoes) {
    struct Case {
        const char* options;
        const char* name;
        int width = 352, height = 288;
        bool is_422 = false;
    };
    for (const Case& test : {Case{"-q:v 3", "a.mp4"},
                             {"-q:v 3", "a.mov"},
                             {"-q:v 3 -vtag mjpa", "a.mov"},
                             {"-q:v 3 -vtag dmb1", "a.mov"},
                             {"-q:v 3 -vf scale=353:287", "a.avi", 353, 287},
                             {"-q:v 3 -huffman default -threads 4 -thread_type slice", "a.avi"},
                             {"-vf noise=alls=100:allf=t -qmin 1 -q:v 1", "a.avi"},
                             {"-q:v 3", "a.avi", 352, 288, true},
                             {"-q:v 3 -vf scale=353:287", "a.avi", 353, 287, true}}) {
        SCOPED_TRACE(std::string(test.options) + (test.is_422 ? " 4:2:2" : ""));
        const TempDir dir;
        const std::string input = dir / test.name;
        ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 3 -pix_fmt " +
               std::string(test.is_422 ? "yuvj422p" : "yuvj420p") + " -c:v mjpeg " + test.options + " " + input);
        ASSERT_TRUE(transcode("--video raw,format=yuv420 " + input + " " + dir / "a.yuv").silent_success());
        const Bytes theirs = ffmpeg_decode_video(input), decoded = read_file(dir / "a.yuv");
        const Bytes expected = test.is_422 ? even_chroma_rows(theirs, test.width, test.height) : theirs;
        EXPECT_LE(max_error(expected, decoded), 2);
        EXPECT_GE(psnr(expected, decoded), 55);
    }
}

// Media information names the sampling that the images code, and a raw output that leaves its format open keeps it:
// 4:2:2 and 4:4:4 were described as 4:2:0 in every container, and their chroma was thinned to 4:2:0 on the way.
// JFIF densities without units are the shape of a pixel (JFIF 1.02): where no container header states the pictures'
// shape, as an AVI file without a video properties header or a MOV file without a "pasp" box, the images' does, and
// pictures coded anew keep it.
TEST(MjpegJobs, PicturesTakeTheShapeThatTheirImagesStateWhereTheContainerStatesNone) {
    const TempDir dir;
    for (const auto& [file, header] : {std::pair{"in.avi", "vprp"}, {"in.mov", "pasp"}}) {
        SCOPED_TRACE(file);
        const std::string stated = dir / (std::string("stated.") + file);
        ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=0.4 -vf setsar=4/3 -c:v mjpeg " + stated);
        Bytes bytes = read_file(stated);
        const auto box = std::ranges::search(bytes, std::string_view(header)).begin();
        ASSERT_NE(box, bytes.end());
        std::ranges::copy(std::string_view(std::string(file).ends_with(".avi") ? "JUNK" : "free"), box);
        const std::string in = dir.write(file, bytes), out = dir / (std::string(file) + ".mp4");
        const std::string shown = ffprobe("-show_entries stream=display_aspect_ratio -of csv=p=0 " + in);
        ASSERT_EQ(shown, "16:9");
        EXPECT_THAT(probe(in).text(), testing::HasSubstr("aspect=16:9"));
        ASSERT_TRUE(transcode("--video h264 " + in + " " + out).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=display_aspect_ratio -of csv=p=0 " + out), shown);
    }
}

// JPEG has no field for it: only an MP4 or MOV sample entry's "fiel" box tells that a sample holds two fields, and
// which is shown first. A copy into MP4 or MOV keeps it, pictures coded anew are coded as those fields, and fields
// stored in the other order than they are shown, which the output's box couldn't state, are taken for frames.
TEST(MjpegJobs, TheFieldOrderThatOnlyTheContainerStatesGoesWithThePictures) {
    const TempDir dir;
    struct Case {
        std::string field_order, input, pin, output, shown;
    };
    // MPEG-2 pictures bring a field of side data to the line.
    const auto field_order = [](const std::string& path) {
        std::string shown = ffprobe("-show_entries stream=field_order -of csv=p=0 " + path);
        while (shown.ends_with(',')) shown.pop_back();
        return shown;
    };
    for (const Case& c : {Case{"tt", "tt.mov", "copy", "tt.mp4", "tt"},
                          {"bb", "bb.mp4", "copy", "bb.mov", "bb"},
                          {"tt", "tt.mov", "h264", "tt.h264.mp4", "tt"},
                          {"bb", "bb.mp4", "mpeg2", "bb.mpeg2.mp4", "bb"},
                          {"tb", "tb.mov", "copy", "tb.mp4", "unknown"},
                          {"progressive", "progressive.mov", "copy", "progressive.mp4", "unknown"}}) {
        const std::string in = dir / c.input, out = dir / c.output;
        SCOPED_TRACE(c.input + " to " + c.pin + " in " + c.output);
        if (!std::filesystem::exists(in))
            ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=0.4 -c:v mjpeg -field_order " + c.field_order + " " + in);
        ASSERT_EQ(field_order(in), c.field_order);
        ASSERT_TRUE(transcode("--video " + c.pin + " " + in + " " + out).silent_success());
        EXPECT_EQ(field_order(out), c.shown);
    }
}

TEST(MjpegJobs, RawPicturesKeepTheChromaThatTheImagesCode) {
    const TempDir dir;
    for (const auto& [pixels, described] :
         {std::pair{"yuvj444p", "yuv444"}, {"yuvj422p", "yuv422"}, {"yuvj420p", "yuv420"}}) {
        for (const char* container : {"avi", "mov"}) {
            SCOPED_TRACE(std::string(pixels) + " in " + container);
            const std::string input = dir / (std::string("in.") + container), output = dir / "out.yuv";
            ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 3 -pix_fmt " + std::string(pixels) +
                   " -c:v mjpeg -q:v 3 " + input);
            EXPECT_THAT(probe(input).text(), testing::HasSubstr(std::string("format=") + described));
            ASSERT_TRUE(transcode("--force --video raw " + input + " " + output).silent_success());
            const Bytes theirs = ffmpeg_decode_video(input), decoded = read_file(output);
            ASSERT_EQ(decoded.size(), theirs.size());
            EXPECT_LE(max_error(theirs, decoded), 2);
        }
    }
}

// Images whose sampling changes mid-stream are converted to that of the first, for which the job was set up: where
// no conversion led there, from 4:2:0 or 4:2:2 to 4:4:4, the job failed with "Nothing here converts pictures".
TEST(MjpegJobs, ImagesWhoseSamplingChangesMidStreamAllReachTheOutput) {
    const TempDir dir;
    Bytes images;
    for (const char* pixels : {"yuvj444p", "yuvj420p", "yuvj422p"}) {
        const Bytes some = ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 3 -pix_fmt " + std::string(pixels) +
                                  " -c:v mjpeg -q:v 3 -f mjpeg -");
        images.insert(images.end(), some.begin(), some.end());
    }
    const std::string input = dir / "changing.avi";
    ffmpeg("-f mjpeg -framerate 25 -i " + dir.write("changing.mjpeg", images) + " -c copy " + input);
    constexpr size_t kPicture = 176 * 144 * 3;
    for (const char* output : {"out.mp4", "out.yuv"}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(transcode(std::string(output) == "out.mp4" ? "--force --video h264 " + input + " " + dir / output
                                                               : "--force --video raw " + input + " " + dir / output)
                        .silent_success());
    }
    EXPECT_EQ(ffmpeg_decode_video(dir / "out.mp4").size(), 9 * kPicture / 2);
    const Bytes theirs = ffmpeg_decode_video(input), decoded = read_file(dir / "out.yuv");
    ASSERT_EQ(decoded.size(), 9 * kPicture);
    ASSERT_EQ(theirs.size(), decoded.size());
    // The first images keep their samples; the later ones lose chroma on the way through 4:2:0.
    const auto first_three = [&](const Bytes& pictures) {
        return Bytes(pictures.begin(), pictures.begin() + 3 * kPicture);
    };
    EXPECT_LE(max_error(first_three(theirs), first_three(decoded)), 2);
    EXPECT_GE(psnr(theirs, decoded), 30);
}

TEST(MjpegJobs, TinyPicturesAreNotBlownUpToAnAbsurdDeclaredSize) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 -pix_fmt yuvj420p -c:v mjpeg " + dir / "a.avi");
    Bytes file = read_file(dir / "a.avi");
    const Bytes size = {64, 0, 0, 0, 48, 0, 0, 0};
    for (auto at = file.begin(); (at = std::search(at, file.end(), size.begin(), size.end())) != file.end();)
        at[1] = at[5] = 60;
    // The image's own frame header tells its size.
    EXPECT_EQ(run(file_socket(dir.write("b.avi", file)),
                  file_socket(dir / "b.yuv", {video_of(StreamType::UncompressedVideo)})),
              kSuccess);
    EXPECT_EQ(read_file(dir / "b.yuv").size(), 64 * 48 * 3 / 2);
}

// Each image is passed over as damage; where none gives a picture, the job is refused by the size that they declare.
TEST(MjpegJobs, ImagesThatDeclareMoreThanTheirBytesCodeAreRefusedWithTheirSize) {
    const TempDir dir;
    for (const auto& [name, width, height] : {std::tuple{"a.avi", 8192, 8192}, {"a.mov", 65534, 65534}}) {
        SCOPED_TRACE(name);
        ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 3 -pix_fmt yuvj420p -c:v mjpeg " + dir / name);
        Bytes file = read_file(dir / name);
        // SOF0 of three components of 8 bits (ITU-T T.81 B.2.2): Lf, P, Y, X.
        const Bytes frame_header = {0xFF, 0xC0, 0, 17, 8};
        for (auto at = file.begin();
             (at = std::search(at, file.end(), frame_header.begin(), frame_header.end())) != file.end(); ++at) {
            const uint8_t size[] = {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width)};
            std::copy(std::begin(size), std::end(size), at + frame_header.size());
        }
        const std::string in = dir.write(std::string("patched.") + name, file), out = dir / "out.yuv";
        EXPECT_TRUE(refused(
            transcode("--video raw " + in + " " + out),
            {"Invalid stream (Input #0 (" + in + ") stream #0 (video MJPEG) can't be decoded. An image of ",
             " bytes of coded data can't code the " + std::to_string(width) + "x" + std::to_string(height) + " pixels",
             "each data unit takes at least a bit, and at most 65536 more"},
            out));
    }
}

/// Some capture cards mark whole frames as fields in their AVI1 segments. A chunk of one image, as high as the frame
/// that the bitmap header declares, is a frame of its own, as the judge decodes it, and not one of two fields to be
/// woven into a frame of twice the height, at half the rate.
TEST(MjpegJobs, ImagesThatTheirAvi1SegmentMarksAsFieldsButThatHoldWholeFramesStayWhole) {
    const TempDir dir;
    const Bytes images =
        ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25 -frames:v 10 -pix_fmt yuvj420p -c:v mjpeg -f mjpeg -");
    const Bytes start_of_image = {0xFF, 0xD8}, avi1 = {0xFF, 0xE0, 0, 7, 'A', 'V', 'I', '1', 1};  // Polarity: odd
    Bytes marked;
    for (auto at = images.begin(); at != images.end();) {
        const auto next = std::search(at + 2, images.end(), start_of_image.begin(), start_of_image.end());
        marked.insert(marked.end(), at, at + 2);
        marked.insert(marked.end(), avi1.begin(), avi1.end());
        marked.insert(marked.end(), at + 2, next);
        at = next;
    }
    const std::string input = dir / "marked.avi", output = dir / "out.yuv";
    ffmpeg("-f mjpeg -framerate 25 -i " + dir.write("marked.mjpeg", marked) + " -c copy " + input);
    EXPECT_THAT(probe(input).text(), testing::HasSubstr("size=160x120"));
    ASSERT_TRUE(transcode("--video raw,format=yuv420 " + input + " " + output).silent_success());
    const Bytes theirs = ffmpeg_decode_video(input), decoded = read_file(output);
    ASSERT_EQ(theirs.size(), 10u * 160 * 120 * 3 / 2);
    ASSERT_EQ(decoded.size(), theirs.size());
    EXPECT_GE(psnr(theirs, decoded), 55);
}

/// An image whose scan header is damaged shows the last picture again, and the job goes on; before the first picture
/// there is nothing to show, and the image is passed over.
TEST(MjpegJobs, AnImageThatCantBeReadShowsTheLastOneInItsPlace) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 6 -pix_fmt yuvj420p -c:v mjpeg -q:v 3 " + dir / "in.avi");
    const Bytes original = read_file(dir / "in.avi"), theirs = ffmpeg_decode_video(dir / "in.avi");
    const size_t picture = 176 * 144 * 3 / 2;
    const Bytes start_of_scan = {0xFF, 0xDA};
    for (const int damaged : {3, 0}) {
        SCOPED_TRACE(damaged);
        Bytes file = original;
        auto scan = file.begin();
        for (int image = 0; image <= damaged; ++image)
            scan = std::search(scan + 1, file.end(), start_of_scan.begin(), start_of_scan.end());
        scan[4] = 9;  // Ns: more components than a frame has
        const std::string input = dir.write("damaged.avi", file), output = dir / "out.yuv";
        const CommandResult result = transcode("--force --video raw,format=yuv420 " + input + " " + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        if (result.exit_status != 0) continue;
        const Bytes ours = read_file(output);
        Bytes expected = theirs;
        const auto at = [&](int image) { return expected.begin() + static_cast<ptrdiff_t>(image * picture); };
        if (damaged > 0)
            std::copy(at(damaged - 1), at(damaged), at(damaged));
        else
            expected.erase(at(0), at(1));
        EXPECT_EQ(ours.size(), expected.size());
        if (ours.size() == expected.size()) {
            EXPECT_LE(max_error(expected, ours), 2);
        }
    }
}

}  // namespace
}  // namespace jobs
