/*
 * Runs small clips and pictures through transcoding jobs and checks what comes out, or the exact
 * reason for which a job refuses to open. Jobs are driven in two ways: in process, through sockets
 * whose pins describe the streams, with frames pulled by the host, and through a command line that
 * reads and writes files. Expected pictures come from the source clip itself, from a second route
 * through the jobs, or from ffmpeg given the same input. Refusals are compared by error code and
 * message text. The clip and the temporary directory belong to the fixture, so tests share no
 * files, but within a test later steps often read files that earlier ones wrote.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

constexpr int kRaw = StreamType::UncompressedVideo;

class VideoFilters : public testing::Test {
protected:
    /// The frames that a host pulls.
    static std::vector<Packet> filtered(const Bytes& input, const Ref<VideoStreamInfo>& from, const Socket& output) {
        // The stream is declared before the job that reads it, so it is destroyed after the job.
        FallibleStream stream(input);
        Job job(stream_socket(stream, kRaw, {from}), output);
        // This is an EXPECT because a GoogleTest ASSERT returns without a value and so can't stand
        // in a function that returns one. A job that fails to open therefore still goes on to the
        // pull.
        EXPECT_TRUE(job->open()) << job.outcome();
        std::vector<Packet> frames = job.pull_all();
        // The outcome is read after the pull, when it tells why the frames stopped: the end of the
        // stream is the one accepted reason, so an error halfway through the clip isn't taken for
        // a short result.
        EXPECT_EQ(job.outcome(), codec_error(CodecError::EndOfStream));
        return frames;
    }

    // The display ratio is set apart from the pixel size, so pixels needn't be square: 720x576
    // shown at 4:3 has a pixel ratio of 1.25 but a displayed shape of 1.33.
    static Ref<VideoStreamInfo> shaped(int width, int height, int ratio_width, int ratio_height) {
        const auto info = raw_video(width, height);
        info->setDisplayRatioWidth(ratio_width);
        info->setDisplayRatioHeight(ratio_height);
        return info;
    }

    // Six 4:2:0 frames of 32x16, each 32 * 16 * 3 / 2 = 768 bytes with the luma rows first. Tests
    // index into these bytes with a row stride of 32.
    const Clip clip_ = moving_clip(32, 16, 6);
    const TempDir dir_;
};

// The six frames are described as 50 a second, so they last 0.12 s: 25 a second gives three
// frames, every other one of the source, and 100 a second gives twelve, each source frame twice.
TEST_F(VideoFilters, TheFrameRateDropsAndRepeatsWholeFrames) {
    // At 1 and 4 a second, the 0.12 s of the clip end before the middle of the first slot, which shows the last frame.
    for (const auto& [rate, numbers] :
         {std::pair{25, std::vector{0, 2, 4}}, {100, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}}, {4, {5}}, {1, {5}}}) {
        const auto frames = filtered(clip_.bytes, raw_video(32, 16, 50), host_socket({raw_video(32, 16, rate)}));
        // An ASSERT, because the loop below indexes the expected numbers by the count of frames
        // that came out.
        ASSERT_EQ(frames.size(), numbers.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(std::ranges::equal(frames[i].bytes, clip_.frame(numbers[i]))) << i;
            // Times follow the output's own count and not the source frame shown: at 100 a second,
            // output frame 5 repeats source frame 2 and starts at 0.05 s.
            EXPECT_DOUBLE_EQ(frames[i].start_time, static_cast<double>(i) / rate);
        }
    }
}

TEST_F(VideoFilters, InterlacedPicturesAreResizedFieldByField) {
    // Fifty moments a second, woven two to a frame: a row that mixed the fields would blend two of them.
    const std::string in = dir_ / "in.ts", ours = dir_ / "ours.yuv", fields = dir_ / "fields.yuv";
    // The 0.4 s at 50 pictures a second become 10 frames, top field first, and the encoder is told
    // to code them as interlaced, so the transcoder learns of the fields from the MPEG-2 stream
    // and not from its command line.
    ffmpeg(
        "-f lavfi -i testsrc2=s=352x288:r=50:d=0.4 -vf tinterlace=interleave_top,setfield=tff "
        "-c:v mpeg2video -flags +ilme+ildct -top 1 -q:v 2 " +
        in);
    ASSERT_TRUE(transcode("--video raw,size=640x480 " + in + " " + ours).silent_success());
    // The reference comes from ffmpeg's scaler with interl=1, which makes it scale the two fields
    // separately.
    ffmpeg("-i " + in + " -vf scale=640:480:interl=1:flags=bicubic -f rawvideo -pix_fmt yuv420p " + fields);
    // The two resizers needn't agree to the bit, so likeness is measured, and by the worst frame:
    // an average could hide a single frame with mixed fields. The last argument is the size of one
    // 640x480 4:2:0 frame in bytes.
    EXPECT_GT(worst_frame_psnr(read_file(fields), read_file(ours), 640 * 480 * 3 / 2), 40);
}

TEST_F(VideoFilters, PackedFormatsAreResizedAsPlanes) {
    const auto small = [](int format) { return raw_video(16, 8, 25, format); };
    // The 4:2:0 clip resized to 16x8 serves as the reference for the three packed formats below.
    const Bytes planar = joined(filtered(clip_.bytes, raw_video(32, 16), host_socket({small(ColorFormat::YUV420)})));
    for (const int format : {ColorFormat::NV12, ColorFormat::YUY2, ColorFormat::UYVY}) {
        const auto large = raw_video(32, 16, 25, format);
        // Converts at full size only, which gives a packed source whose content matches the clip.
        const Bytes packed = joined(filtered(clip_.bytes, raw_video(32, 16), host_socket({large})));
        // Resizing and converting must give the same bytes in either order. The left side resizes
        // packed 32x16 frames to 16x8 in their own format, and the right side converts the frames
        // that were already resized as planes. Treating packed bytes as one plane would blend luma
        // with chroma and break the equality.
        EXPECT_EQ(joined(filtered(packed, large, host_socket({small(format)}))),
                  joined(filtered(planar, small(ColorFormat::YUV420), host_socket({small(format)}))));
    }
}

TEST_F(VideoFilters, BarsKeepTheDisplayedShape) {
    const auto white_area = [](const Ref<VideoStreamInfo>& from, const Ref<VideoStreamInfo>& to) {
        // Every byte of the frame, chroma included, is 235. Only the luma matters here, since the
        // count below stops at its end.
        const Bytes white(from->frameWidth() * from->frameHeight() * 3 / 2, 235);
        const Bytes frame = joined(filtered(white, from, host_socket({to})));
        // The first 720 * 576 bytes are the luma plane of the output, so both targets have to be
        // of that size. Rows and columns of bars don't hold 235, which makes the count the area of
        // the picture.
        return std::count(frame.begin(), frame.begin() + 720 * 576, 235);
    };
    // A 16:9 picture in a 4:3 frame fills the width and (4/3) / (16/9) = 3/4 of the height, 432 of
    // 576 rows. The next case is the reverse: 4:3 in 16:9 fills the height and 3/4 of the width,
    // 540 of 720 columns.
    EXPECT_EQ(white_area(shaped(192, 108, 16, 9), shaped(720, 576, 4, 3)), 720 * 432);
    EXPECT_EQ(white_area(shaped(64, 48, 4, 3), shaped(720, 576, 16, 9)), 540 * 576);

    // Bars that leave no row or column of the picture are refused by the aspect that asks for them.
    for (const auto& [width, height] : {std::pair{1000000, 1}, {1, 1000000}}) {
        // The picture's aspect is 2. Shown at 1000000:1, it would get 32 * 2 / 1000000 of a
        // column, and at 1:1000000 it would get 16 / 2000000 of a row, so both round to nothing.
        FallibleStream stream(clip_.bytes);
        Job job(stream_socket(stream, kRaw, {raw_video(32, 16)}), host_socket({shaped(32, 16, width, height)}));
        EXPECT_FALSE(job->open());
        EXPECT_EQ(job.outcome(), codec_error(CodecError::InvalidParams));
        EXPECT_NE(
            job.outcome().text.find("A display aspect of " + std::to_string(width) + ":" + std::to_string(height) +
                                    " leaves no pixel of the 32x16 frame between the bars that keep the "
                                    "picture's aspect of 2."),
            std::string::npos)
            << job.outcome().text;
    }
}

// What the frames' size and format make the resizer refuse is refused when the job opens, saying what and by how
// much, before an output file is begun.
TEST_F(VideoFilters, AResizeThatCantBeMadeFailsTheJobAtOpen) {
    const std::string input = dir_.write("in.yuv", clip_.bytes), output = dir_ / "out.yuv";
    // The numbers behind the refusals: crops of 20 + 12 take all 32 source columns; bars of 10 +
    // 10 exceed the 16 target rows; a 2:1 picture in a 64x16 frame would sit between side bars at
    // 32x16, and so not be enlarged, if the zero-width bar didn't turn those off; and 40000 *
    // 40000 * 3 / 2 is 2.4 billion bytes, above the 2,147,483,648 of 2 GiB.
    const struct {
        Ref<VideoStreamInfo> target;
        std::vector<std::pair<const char*, int>> params;
        const char* refusal;
    } cases[] = {
        {raw_video(16, 16),
         {{Param::CropLeft, 20}, {Param::CropRight, 12}},
         "The crop and the bars leave no pixel of the picture in its 16x16 frame: 32 of 32 columns cropped, and 0 of "
         "16 in bars."},
        {raw_video(16, 16),
         {{Param::PadTop, 10}, {Param::PadBottom, 10}},
         "The crop and the bars leave no pixel of the picture in its 16x16 frame: 0 of 16 rows cropped, and 20 of 16 "
         "in bars."},
        // Any crop or bar, even of no width, turns off the bars that would keep the picture's shape.
        {raw_video(64, 16),
         {{Param::ResizeInterpolationMethod, InterpolationMethod::SuperSampling}, {Param::PadLeft, 0}},
         "Supersampling keeps or reduces the width and height of a picture, and 32x16 to 64x16 enlarges one."},
        {raw_video(40000, 40000), {}, "Frames of 40000x40000 in YUV420 take more than the 2 GiB that a frame may."},
    };
    for (const auto& [target, params, refusal] : cases) {
        SCOPED_TRACE(refusal);
        const Socket out = file_socket(output, {target});
        // The parameters go on the output pin before the job is made from the socket, since
        // opening is what judges them.
        for (const auto& [name, value] : params) out->pins()->at(0)->params()->addInt(name, value);
        Job job(file_socket(input, {raw_video(32, 16)}), out);
        EXPECT_FALSE(job->open());
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {refusal}, output));
    }
}

// One-row frames convert between the 4:2:0 and 4:2:2 layouts, and their single chroma row goes there and back
// unchanged; odd sizes convert to RGB; what a conversion can't take is refused when the job opens, naming the formats
// and the rule.
TEST_F(VideoFilters, ColourConversionsTakeOneRowAndRefuseOtherSizesAtOpen) {
    const Clip row = moving_clip(64, 1, 3);
    for (const int format : {ColorFormat::YUV422, ColorFormat::YUY2, ColorFormat::UYVY, ColorFormat::NV12}) {
        SCOPED_TRACE(format);
        const auto converted = raw_video(64, 1, 25, format);
        const Bytes frames = joined(filtered(row.bytes, raw_video(64, 1), host_socket({converted})));
        // The way back must restore the clip byte for byte. That is possible because these formats
        // all keep the 32 chroma samples across that 4:2:0 has for a 64-pixel row.
        EXPECT_EQ(joined(filtered(frames, converted, host_socket({raw_video(64, 1)}))), row.bytes);
    }
    // YUV411 has 16 chroma samples across instead of 32, so the trip back can't be exact in
    // general and only the size is checked: 64 + 2 * 16 = 96 bytes for each of the 3 frames.
    EXPECT_EQ(
        joined(filtered(row.bytes, raw_video(64, 1), host_socket({raw_video(64, 1, 25, ColorFormat::YUV411)}))).size(),
        3u * (64 + 2 * 16));
    // A picture of odd width or height converts whole; a BGR24 row is padded to four bytes.
    for (const auto& [width, height, format, frame_bytes] :
         {std::tuple{18, 1, ColorFormat::BGR24, 56}, {17, 2, ColorFormat::BGR32, 17 * 2 * 4}}) {
        SCOPED_TRACE(format);
        const Socket output = host_socket({raw_video(width, height, 25, format)});
        EXPECT_EQ(joined(filtered(moving_clip(width, height, 2).bytes, raw_video(width, height), output)).size(),
                  2u * frame_bytes);
    }

    // 350 is 4 * 87 + 2, so its last two columns would have no whole group of four for a 4:1:1
    // chroma sample. A width of 1 lacks the pair of columns that an NV12 chroma sample covers.
    const struct {
        int width, height, format;
        const char* refusal;
    } cases[] = {
        {350, 16, ColorFormat::YUV411, "Converting YUV420 to YUV411 takes widths that are a multiple of 4, not 350."},
        {1, 16, ColorFormat::NV12, "Converting YUV420 to NV12 takes widths of at least 2, not 1."},
    };
    for (const auto& [width, height, format, refusal] : cases) {
        SCOPED_TRACE(refusal);
        const std::string input = dir_.write("in.yuv", moving_clip(width, height, 2).bytes), output = dir_ / "out.yuv";
        Job job(file_socket(input, {raw_video(width, height)}),
                file_socket(output, {raw_video(width, height, 25, format)}));
        EXPECT_FALSE(job->open());
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {refusal}, output));
    }
}

// Supersampling takes the mean of what each pixel covers: halving the width alone averages pairs of columns, and it
// refuses to enlarge, saying so and of which stream.
TEST_F(VideoFilters, SupersamplingKeepsOrReducesEachAxis) {
    const std::string input = dir_.write("in.yuv", clip_.bytes), halved = dir_ / "halved.yuv";
    // Both sides state the same 2:1 aspect, so no bars are added and the picture fills the target
    // whatever its pixel size. The size comes last and is left open, for the two runs below to
    // append their own.
    const std::string from =
        "--input-video raw,size=32x16,rate=25,aspect=2:1 --video raw,aspect=2:1,"
        "RESIZE_INTERPOLATION_METHOD=8,size=";
    ASSERT_TRUE(transcode(from + "16x16 " + input + " " + halved).silent_success());
    const Bytes frames = read_file(halved);
    // Six frames of 384 bytes each. It is an ASSERT because the loop reads the first frame by
    // index.
    ASSERT_EQ(frames.size(), 6u * 16 * 16 * 3 / 2);
    const std::span<const uint8_t> source = clip_.frame(0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Row y starts at byte y * 32 in the source and y * 16 in the output, and output
            // column x covers source columns 2x and 2x + 1.
            const double mean = (source[y * 32 + 2 * x] + source[y * 32 + 2 * x + 1]) / 2.0;
            // The tolerance of half a step lets a mean that falls between two values round either
            // way: 101 and 102 may give 101 or 102.
            ASSERT_NEAR(frames[y * 16 + x], mean, 0.5) << x << ", " << y;
        }
    }

    // Here the height stays at 16 and only the width grows, which is enough to refuse: the rule
    // holds for each axis by itself.
    EXPECT_TRUE(refused(transcode(from + "64x16 " + input + " " + dir_ / "enlarged.yuv"),
                        {"Invalid parameter (Input #0 stream #0 (video UncompressedVideo) to output #0: Supersampling "
                         "keeps or reduces the width and height of a picture, and 32x16 to 64x16 enlarges one.)"},
                        dir_ / "enlarged.yuv"));
}

TEST_F(VideoFilters, OnlyInterlacedVideoChangesItsScanType) {
    // One description serves twice: as the input of the conversion that works, and then as the
    // output of the one that is refused.
    const auto interlaced = raw_video(32, 16);
    interlaced->setScanType(ScanType::TopFieldFirst);
    const Bytes frames = joined(filtered(clip_.bytes, interlaced, host_socket({raw_video(32, 16)})));
    ASSERT_EQ(frames.size(), clip_.bytes.size());
    // Byte 32 is the first pixel of the second row. Its expected value weighs the rows above, at
    // and below it by 1, 2 and 1, with the division rounding down: 10, 20 and 31 would give 81 / 4
    // = 20.
    EXPECT_EQ(frames[32], (clip_.bytes[0] + 2 * clip_.bytes[32] + clip_.bytes[64]) / 4);
    EXPECT_EQ(run(file_socket(dir_.write("in.yuv", clip_.bytes), {raw_video(32, 16)}), host_socket({interlaced})),
              transcoder_error(TranscoderError::UnsupportedInterlacedConversion));
    // Reads the in.yuv that the run above wrote, so it has to follow it. The blank inside the file
    // name's literal is what separates the two paths on the command line, as / binds before +.
    EXPECT_TRUE(refused(
        transcode("--input-video raw,size=32x16 --video raw,scan=tff " + dir_ / "in.yuv " + dir_ / "tff.yuv"),
        {"Unsupported interlaced video conversion (Input #0 stream #0 (video UncompressedVideo) to output #0: Pictures "
         "of scan type Progressive are not made TopFieldFirst: only interlaced pictures are converted, and only to "
         "progressive ones.)"},
        dir_ / "tff.yuv"));
}

// The expected text stops at the brace that opens the streams' descriptions, so the wording of
// those is left free.
TEST_F(VideoFilters, AFrameRateThatTheConverterMayNotMakeIsRefusedWithBothRates) {
    const CommandResult result =
        transcode("--input-video raw,size=32x16,rate=25 --video raw,rate=50,VIDEO_FRAME_RATE_FILTER=0 " +
                  dir_.write("in.yuv", clip_.bytes) + " " + dir_ / "out.yuv");
    EXPECT_TRUE(refused(result,
                        {"Unsupported uncompressed video conversion (Input #0 stream #0 (video UncompressedVideo) to "
                         "output #0: VIDEO_FRAME_RATE_FILTER 0 forbids the frame-rate converter, and 25 pictures a "
                         "second are to become 50. The streams: {"},
                        dir_ / "out.yuv"));
}

TEST_F(VideoFilters, APictureIsAnInputAndAnOverlay) {
    const std::string input = dir_.write("in.yuv", clip_.bytes);
    for (const std::string name : {"logo.bmp", "logo.png", "logo.jpg", "logo.tif"}) {
        SCOPED_TRACE(name);
        const std::string logo = dir_ / name, output = dir_ / "out.yuv";
        ffmpeg("-f lavfi -i color=0x3060C0:8x6,format=rgb24 -frames:v 1 " + logo);
        // The same out.yuv is written twice for each of the four pictures, which is why these
        // commands carry --force.
        ASSERT_TRUE(transcode("--force --video raw,format=yuv420 " + logo + " " + output).silent_success());
        // JPEG is lossy and the two RGB to YUV conversions may round differently, so samples may
        // be up to 2 apart.
        EXPECT_LE(max_error(ffmpeg("-i " + logo + " -pix_fmt yuv420p -f rawvideo -"), read_file(output)), 2);

        // The logo is 8 columns wide and starts at column 28 of 32, so only its first 4 columns
        // fall inside the frame. The overlay has to be clipped at the right edge, and ffmpeg's own
        // overlay shows the expected result.
        ASSERT_TRUE(transcode("--force --input-video raw,size=32x16 --video "
                              "raw,OVERLAY_LOCATION_X=28,OVERLAY_LOCATION_Y=4 --overlay " +
                              logo + " " + input + " " + output)
                        .silent_success());
        const Bytes expected = ffmpeg("-s 32x16 -i " + input + " -i " + logo +
                                      " -lavfi '[1]format=yuv420p[logo];[0][logo]overlay=28:4' -f rawvideo -");
        EXPECT_LE(max_error(expected, read_file(output)), 2);
    }
}

// A picture is overlaid where a pin holds it and its description: a pin with a part of that had the job succeed
// without it.
TEST_F(VideoFilters, AnOverlayWithoutItsPictureOrItsDescriptionIsRefused) {
    // Room for 8x6 pixels of three bytes. It is declared outside the cases because their functions
    // capture it by reference.
    const auto picture = adopt(crv_create_media_buffer(8 * 6 * 3));
    const struct {
        std::function<void(ParameterList&)> set;
        std::string reason;
    } cases[] = {
        {[&](ParameterList& params) { params.addMediaBuffer(Param::OverlayForegroundBuffer, picture.get()); },
         "OVERLAY_FOREGROUND_BUFFER has no effect without OVERLAY_FOREGROUND_BUFFER_FORMAT"},
        {[&](ParameterList& params) {
             params.addVideoStreamInfo(Param::OverlayForegroundBufferFormat, raw_video(8, 6).get());
         },
         "OVERLAY_FOREGROUND_BUFFER_FORMAT has no effect without a picture to lay over the video, which "
         "OVERLAY_FOREGROUND_BUFFER holds"},
        {[&](ParameterList& params) { params.addInt(Param::OverlayLocationX, 4); },
         "OVERLAY_LOCATION_X has no effect without a picture"},
    };
    // Each case sets one part alone: the pixels without a description, a description without
    // pixels, and a position without either.
    for (const auto& [set, reason] : cases) {
        SCOPED_TRACE(reason);
        const Socket output = host_socket({raw_video(32, 16)});
        set(*output->pins()->at(0)->params());
        FallibleStream stream(clip_.bytes);
        Job job(stream_socket(stream, kRaw, {raw_video(32, 16)}), output);
        EXPECT_FALSE(job->open());
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidParams), {reason}));
    }
}

// A damaged picture says what is amiss, as its reader or the library that reads it tells it, where each said only
// that it was damaged, and names its file, where it named none; an empty one says so, where it had "no usable size".
TEST_F(VideoFilters, APictureThatIsntReadSaysWhy) {
    const std::string input = dir_.write("in.yuv", clip_.bytes);
    // Writes the first half of a valid picture and returns its path with its length as text, since
    // the PNG and JPEG messages name the byte at which the file ends.
    const auto cut_in_half = [&](const std::string& format, const std::string& options) {
        const std::string whole = dir_ / ("whole." + format);
        ffmpeg("-f lavfi -i color=0x3060C0:8x6" + options + " -frames:v 1 " + whole);
        const Bytes bytes = read_file(whole);
        return std::pair(dir_.write("cut." + format, Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)),
                         std::to_string(bytes.size() / 2));
    };
    const auto [png, png_end] = cut_in_half("png", ",format=rgb24");
    const auto [jpeg, jpeg_end] = cut_in_half("jpg", "");
    const auto [bmp, bmp_end] = cut_in_half("bmp", "");
    const auto [tiff, tiff_end] = cut_in_half("tiff", "");
    const std::string gif = dir_ / "logo.gif";
    ffmpeg("-f lavfi -i color=0x3060C0:8x6 -frames:v 1 " + gif);
    // The BMP's numbers follow from its layout: 54 bytes of headers and 6 rows of 24 bytes make
    // 198, and half of that, 99, leaves 45 of the 144 bytes of pixels. For the TIFF only the start
    // of the message is expected, as the rest may be the words of the library that reads it.
    const struct {
        std::string picture, reason;
    } cases[] = {
        {png, "The PNG picture is damaged: the file ends at byte " + png_end + ", before the picture does: it is cut"},
        {jpeg,
         "The JPEG picture is damaged: the file ends at byte " + jpeg_end + ", before the picture does: it is cut"},
        {bmp, "The BMP picture is damaged: it holds 45 of the 144 bytes of pixels that its header gives it: it is cut"},
        {tiff, "The TIFF picture is damaged: "},
        {gif, "none of BMP, PNG, JPEG and TIFF"},
        {dir_.write("empty.png", {}), "The picture's file is empty."},
    };
    for (const auto& [picture, reason] : cases) {
        SCOPED_TRACE(picture);
        const CommandResult result = transcode("--force --input-video raw,size=32x16 --video raw --overlay " + picture +
                                               " " + input + " " + (dir_ / "out.yuv"));
        // The GIF is whole but of a kind that isn't read, so its refusal is looked for without the
        // path in front, while the damaged and empty files must be named right before their
        // reason.
        const bool is_read = picture != gif;
        EXPECT_TRUE(refused(result, {is_read ? picture + ": " + reason : reason}, dir_ / "out.yuv"));
    }
}

// A pair of colour formats that no conversion joins is refused as the chain is built, naming both and the streams, and
// not by the filter at the first frame.
TEST_F(VideoFilters, AColourFormatThatCantBeReachedIsRefusedByName) {
    const struct {
        std::string input, output, reason;
    } cases[] = {
        {"y411", "yuv420",
         "Input #0 stream #0 (video UncompressedVideo) to output #0: Nothing here converts pictures of Y411 to YUV420"},
        {"yuv420", "yvu9", "Nothing here converts pictures of YUV420 to YVU9"},
        {"yuv420", "yuv420a", "Nothing here converts pictures of YUV420 to YUV420A"},
    };
    // Three bytes a pixel are enough for six frames in either input format. The grey content
    // doesn't matter, as the refusal comes before a frame is converted.
    const std::string input = dir_.write("in.yuv", Bytes(32 * 16 * 3 * 6, 128));
    for (const auto& [from, to, reason] : cases) {
        SCOPED_TRACE(from + " to " + to);
        const std::string output = dir_ / ("out-" + to + ".yuv");
        const CommandResult result = transcode("--input-video raw,size=32x16,format=" + from +
                                               " --video raw,format=" + to + " " + input + " " + output);
        EXPECT_TRUE(refused(result, {reason}, output));
    }

    // A sequence extension that gives the reserved chroma_format 0 (ISO/IEC 13818-2 6.3.5) describes its stream without
    // a colour format, which a raw output that leaves its own open takes; the message said only "to Unknown".
    ffmpeg("-f lavfi -i testsrc2=s=32x16:r=25:d=0.2 -c:v mpeg2video " + dir_ / "in.m2v");
    Bytes stream = read_file(dir_ / "in.m2v");
    const Bytes extension = {0, 0, 1, 0xB5};
    for (auto at = stream.begin();
         (at = std::search(at, stream.end(), extension.begin(), extension.end())) != stream.end(); at += 4) {
        // The start code 00 00 01 B5 opens several kinds of extension, and the upper four bits of
        // the next byte tell which: 1 is the sequence extension. Mask 0x06 covers the two
        // chroma_format bits of the byte after it, so 0x8A, which states 4:2:0, becomes 0x88. The
        // length check keeps both reads inside the stream when a start code stands at its very
        // end.
        if (stream.end() - at > 5 && at[4] >> 4 == 1) at[5] &= ~0x06;
    }
    const std::string output = dir_ / "reserved.yuv";
    EXPECT_TRUE(refused(transcode("--video raw " + dir_.write("reserved.m2v", stream) + " " + output),
                        {"Operation not implemented (Input #0 stream #0 (video MPEG2_Video) to output #0: Nothing here "
                         "converts pictures of YUV420 to Unknown: the output pin leaves the colour format to the "
                         "input stream, whose description states none, and has to state one."},
                        output));
}

// A coded output takes only the colour formats that it codes: every encoder here codes 4:2:0, and a copy keeps its own.
TEST_F(VideoFilters, CodedPicturesRefuseAColourFormatThatTheyWontHave) {
    const std::string input = dir_.write("in.yuv", clip_.bytes);
    const std::string h264 = dir_ / "in.h264";
    // The copy cases need a coded input, so this run has to succeed before the tables below are of
    // use.
    ASSERT_TRUE(transcode("--input-video raw,size=32x16 --video h264 " + input + " " + h264).silent_success());
    const struct {
        std::string options, output, reason;
    } cases[] = {
        {"--input-video raw,size=32x16 --video vp8,format=bgr24 " + input, "out.webm",
         "The output pin asks for VP8 pictures in BGR24, but they are coded here in 4:2:0 only; other colour formats "
         "are raw video's."},
        {"--input-video raw,size=32x16 --video mpeg2,format=yuv422 " + input, "out.m2v",
         "The output pin asks for MPEG2_Video pictures in YUV422, but they are coded here in 4:2:0 only"},
        {"--video copy,format=yuv444 " + h264, "out.mp4",
         "The output pin asks for AVC/H.264 pictures in YUV444, but a copy keeps the input's YUV420."},
    };
    for (const auto& [options, output, reason] : cases) {
        EXPECT_TRUE(refused(transcode(options + " " + dir_ / output), {"Invalid parameter (" + reason}, dir_ / output))
            << options;
    }
    // NV12 and YV12 are accepted because they are 4:2:0 too: they only arrange the chroma
    // differently, interleaved or with the planes swapped, and so ask for no other sampling than
    // the coded one.
    for (const std::string& options :
         {"--input-video raw,size=32x16 --video h264,format=nv12 " + input, "--video copy,format=yv12 " + h264}) {
        EXPECT_TRUE(transcode("--force " + options + " " + dir_ / "out.mp4").silent_success()) << options;
    }
}

// A pin of the input's coding that crops or adds bars can't be a copy: such a pin, as one that overlays a picture, has
// its pictures coded anew.
TEST_F(VideoFilters, APinThatCropsOrPadsHasItsPicturesCodedAnew) {
    const std::string h264 = dir_ / "in.h264";
    ASSERT_TRUE(transcode("--input-video raw,size=32x16 --video h264 " + dir_.write("in.yuv", clip_.bytes) + " " + h264)
                    .silent_success());
    ASSERT_TRUE(transcode("--video copy " + h264 + " " + dir_ / "copy.mp4").silent_success());
    // The plain copy gives the decoded pictures that an output would have if its pin's crop or
    // bars were ignored and the stream copied.
    const Bytes copied = ffmpeg_decode_video(dir_ / "copy.mp4");
    for (const std::string& pin : {std::string("h264,CROP_LEFT=8"), std::string("copy,PAD_TOP=4")}) {
        const std::string output = dir_ / "out.mp4";
        ASSERT_TRUE(transcode("--force --video " + pin + " " + h264 + " " + output).silent_success()) << pin;
        const Bytes pictures = ffmpeg_decode_video(output);
        // The same total size shows that the frame size and the number of frames are kept, and the
        // different content shows that the stream wasn't copied. The second pin asks for a copy by
        // name and still has to be coded anew.
        EXPECT_EQ(pictures.size(), copied.size()) << pin;
        EXPECT_NE(pictures, copied) << pin;
    }
}

TEST_F(VideoFilters, AFileOfPicturesBackToBackIsASequence) {
    for (const std::string extension : {".bmp", ".png"}) {
        SCOPED_TRACE(extension);
        Bytes file;
        for (const std::string colour : {"0x3060C0", "0xC03060", "0x60C030"}) {
            const std::string picture = dir_ / ("one" + extension);
            ffmpeg("-f lavfi -i color=" + colour + ":10x6,format=rgb24 -frames:v 1 " + picture);
            const Bytes bytes = read_file(picture);
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
        const std::string path = dir_.write("sequence" + extension, file);
        // With -vsync 0 ffmpeg passes its frames on without repeating or dropping any, so its
        // output can be counted against the job's.
        const Bytes theirs = ffmpeg("-i " + path + " -vsync 0 -pix_fmt yuv420p -f rawvideo -");

        // The input's description is left to the file, and the output's rate of 0 names none, so
        // the times checked below are those of the rate that the sequence gets by itself, 25 a
        // second.
        Job job(file_socket(path), host_socket({raw_video(10, 6, 0)}));
        ASSERT_TRUE(job->open()) << job.outcome();
        const std::vector<Packet> frames = job.pull_all();
        // A 10x6 4:2:0 frame takes 10 * 6 * 3 / 2 = 90 bytes, so this compares the number of
        // pictures found in the file.
        ASSERT_EQ(frames.size() * 90, theirs.size());
        EXPECT_LE(max_error(joined(frames), theirs), 2);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_DOUBLE_EQ(frames[i].start_time, i / 25.0) << i;
    }
}

}  // namespace
}  // namespace jobs
