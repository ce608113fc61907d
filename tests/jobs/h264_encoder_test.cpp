#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "jobs/support/job.h"
#include "jobs/support/video_buffer.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

class H264Encoding : public testing::Test {
protected:
    const Clip clip_ = moving_clip(288, 192, 10);  // Large enough for two threads.
    const TempDir dir_;
    const std::string input_ = dir_.write("in.yuv", clip_.bytes);
};

TEST_F(H264Encoding, ParametersChooseTheProfileAndTheTools) {
    const struct {
        const char* settings;
        const char* profile_and_delay;
    } cases[] = {
        {"", "Main,0"},
        {",ENCODER_H264_PROFILE_IDC=66,ENCODER_H264_NUM_B_FRAMES=2,ENCODER_H264_TRANSFORM8X8=1",
         "Constrained Baseline,0"},
        {",ENCODER_H264_PROFILE_IDC=0,ENCODER_H264_ENTROPY_CODING_MODE=0", "Constrained Baseline,0"},
        {",ENCODER_H264_NUM_B_FRAMES=1,ENCODER_H264_TRANSFORM8X8=1", "Main,1"},
        {",ENCODER_H264_PROFILE_IDC=0,ENCODER_H264_TRANSFORM8X8=5,ENCODER_H264_DEBLOCKING_FILTER_ALPHA=-3", "High,0"},
    };
    const std::string output = dir_ / "out.h264";
    for (const auto& [settings, profile_and_delay] : cases) {
        SCOPED_TRACE(settings);
        ASSERT_TRUE(transcode("--force --input-video raw,size=288x192,rate=25 --video h264,ENCODER_H264_NUM_SLICES=2" +
                              std::string(settings) + " " + input_ + " " + output)
                        .silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=profile,has_b_frames -of csv=p=0 " + output), profile_and_delay);
        EXPECT_GT(psnr(clip_.bytes, ffmpeg_decode_video(output)), 38);
    }
}

// Each profile that the setting takes is the one written, and ffmpeg decodes the stream as our own decoder does.
TEST_F(H264Encoding, EveryProfileThatTheSettingTakesIsWrittenAndReadAlike) {
    const struct {
        const char* settings;
        const char* profile;
    } cases[] = {
        {"ENCODER_H264_PROFILE_IDC=0", "Main"},
        {"ENCODER_H264_PROFILE_IDC=66", "Constrained Baseline"},
        {"ENCODER_H264_PROFILE_IDC=77,ENCODER_H264_NUM_B_FRAMES=2", "Main"},
        {"ENCODER_H264_PROFILE_IDC=88,ENCODER_H264_ENTROPY_CODING_MODE=0,ENCODER_H264_NUM_B_FRAMES=2", "Extended"},
        {"ENCODER_H264_PROFILE_IDC=88", "Main"},  // Extended has no CABAC.
        {"ENCODER_H264_PROFILE_IDC=100,ENCODER_H264_TRANSFORM8X8=1", "High"},
        {"ENCODER_H264_PROFILE_IDC=110,ENCODER_H264_NUM_B_FRAMES=1", "High 10"},
        {"ENCODER_H264_PROFILE_IDC=122", "High 4:2:2"},
        {"ENCODER_H264_PROFILE_IDC=144,ENCODER_H264_TRANSFORM8X8=1", "High 4:4:4"},
    };
    const std::string output = dir_ / "out.h264", decoded = dir_ / "out.yuv";
    for (const auto& [settings, profile] : cases) {
        SCOPED_TRACE(settings);
        ASSERT_TRUE(transcode("--force --input-video raw,size=288x192,rate=25 --video h264," + std::string(settings) +
                              " " + input_ + " " + output)
                        .silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=profile -of csv=p=0 " + output), profile);
        ASSERT_TRUE(transcode("--force --video raw " + output + " " + decoded).silent_success());
        const Bytes pictures = ffmpeg_decode_video(output);
        EXPECT_TRUE(read_file(decoded) == pictures);
        EXPECT_GT(psnr(clip_.bytes, pictures), 38);
    }
}

// A filter in front of the encoder makes each picture where the encoder codes it from; the stream is the one that the
// filter's pictures give when they come from a file.
TEST_F(H264Encoding, FilteredPicturesCodeAsTheSamePicturesGivenRaw) {
    const struct {
        const char* input;
        const char* filter;
    } cases[] = {
        {"raw,size=288x192,rate=25", "size=160x96"},
        {"raw,size=144x96,rate=25,format=bgr24", "format=yuv420"},
    };
    const std::string filtered = dir_ / "filtered.yuv", direct = dir_ / "direct.h264", staged = dir_ / "staged.h264";
    const std::string tools = "h264,ENCODER_H264_NUM_B_FRAMES=2,";
    for (const auto& [input, filter] : cases) {
        SCOPED_TRACE(filter);
        const std::string from = "--force --input-video " + std::string(input) + " ";
        ASSERT_TRUE(transcode(from + "--video raw," + filter + " " + input_ + " " + filtered).silent_success());
        ASSERT_TRUE(transcode(from + "--video " + tools + filter + " " + input_ + " " + direct).silent_success());
        const std::string size = std::string(filter).starts_with("size=") ? filter : "size=144x96";
        ASSERT_TRUE(transcode("--force --input-video raw,rate=25," + size + " --video " + tools + "format=yuv420 " +
                              filtered + " " + staged)
                        .silent_success());
        EXPECT_TRUE(read_file(direct) == read_file(staged));
    }
}

// The encoder writes no High 4:4:4 Predictive (244) stream, nor any other profile than those it lists: the job is
// refused at open, with the value named, also where the value lies beyond the range of an int.
TEST_F(H264Encoding, RefusesAProfileThatItDoesNotWrite) {
    for (const std::string profile : {"244", "44", "83", "4294967362", "-9223372036854775808"}) {
        const std::string pin = "h264,ENCODER_H264_PROFILE_IDC=" + profile;
        const CommandResult result = transcode("--force --input-video raw,size=288x192,rate=25 --video " + pin + " " +
                                               input_ + " " + dir_ / "out.h264");
        EXPECT_TRUE(refused(result,
                            {"Invalid parameter (ENCODER_H264_PROFILE_IDC is " + profile +
                             ", but it must be one of 0 66 77 88 100 110 122 144. Output #0 pin #0)"},
                            dir_ / "out.h264"));
    }
}

// A player that isn't told how deep B pictures reorder must guess, and at one picture a second ffmpeg gave the first
// two pictures of an elementary stream one time. The sequence states the depth (E.2.1); a depth too low would show
// the pictures out of order.
TEST_F(H264Encoding, StatesHowDeepBPicturesReorder) {
    const char* const cases[] = {
        "ENCODER_H264_NUM_B_FRAMES=1",
        "ENCODER_H264_NUM_B_FRAMES=3",
        "ENCODER_H264_NUM_B_FRAMES=3,ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE=1",
        "ENCODER_H264_NUM_B_FRAMES=3,ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE=2",
    };
    const std::string input = dir_ / "slow.yuv", output = dir_ / "out.h264";
    ffmpeg("-f lavfi -i testsrc2=s=288x192:r=1:d=10 -pix_fmt yuv420p -f rawvideo " + input);
    for (const char* settings : cases) {
        SCOPED_TRACE(settings);
        ASSERT_TRUE(transcode("--force --input-video raw,size=288x192,rate=1 --video h264," + std::string(settings) +
                              " " + input + " " + output)
                        .silent_success());
        std::vector<long> times;
        for (const FrameListing::Row& row : ffmpeg_frame_listing("-copyts -i " + output + " -vsync passthrough").rows)
            times.push_back(row.decoded);
        EXPECT_EQ(times.size(), 10u);
        EXPECT_TRUE(std::ranges::adjacent_find(times, std::greater_equal<>()) == times.end())
            << testing::PrintToString(times);
        EXPECT_GT(psnr(read_file(input), ffmpeg_decode_video(output)), 38);
    }
}

// Pictures 2, 2 and 3 periods of 59.94/s apart keep their times in MP4 and TS, and so no rate that a stream could
// state as fixed: at their average, 25.7/s, the judge's clock would take two pictures 33 ms apart for one time.
TEST_F(H264Encoding, PicturesThatKeepVaryingIntervalsStateNoFixedRate) {
    const std::string input = dir_ / "varying.webm";
    const std::string kept = "eq(mod(n\\,7)\\,0)+eq(mod(n\\,7)\\,2)+eq(mod(n\\,7)\\,4)";
    ffmpeg("-f lavfi -i \"testsrc2=s=96x64:r=60000/1001:d=2,select='" + kept + "'\" -vsync vfr -c:v libvpx " + input);
    const int pictures = ffprobe_picture_count(input);
    // Coded anew, the stream that states no rate plans its bits by the rate that its pictures keep, as from MP4.
    double bit_rates[2] = {};
    for (const bool ts : {false, true}) {
        SCOPED_TRACE(ts ? "ts" : "mp4");
        const std::string out = dir_ / (ts ? "out.ts" : "out.mp4"), coded = dir_ / (ts ? "ts.mp4" : "mp4.mp4");
        ASSERT_TRUE(transcode("--video h264 " + input + " " + out).silent_success());
        EXPECT_EQ(run_ffmpeg("-v warning -i " + out + " -f null -").messages, "");
        EXPECT_EQ(ffprobe_picture_count(out), pictures);
        ASSERT_TRUE(transcode("--video h264,bitrate=200000 " + out + " " + coded).silent_success());
        bit_rates[ts] = std::stod(ffprobe("-select_streams v -show_entries stream=bit_rate -of csv=p=0 " + coded));
    }
    EXPECT_NEAR(bit_rates[true], bit_rates[false], 0.05 * bit_rates[false]);
}

TEST_F(H264Encoding, DisplayRatioBecomesTheSampleAspectRatio) {
    const auto video = video_of(StreamType::H264);
    video->setDisplayRatioWidth(16);
    video->setDisplayRatioHeight(9);
    const auto frames = raw_video(288, 192);
    frames->setDisplayRatioWidth(16);
    frames->setDisplayRatioHeight(9);
    ASSERT_EQ(run(file_socket(input_, {frames}), file_socket(dir_ / "out.h264", {video})), kSuccess);
    EXPECT_EQ(ffprobe("-show_entries stream=sample_aspect_ratio -of csv=p=0 " + dir_ / "out.h264"), "32:27");
}

TEST_F(H264Encoding, RefusesOddSizesAndInterlacedBaseline) {
    const std::string output = dir_ / "out.h264";
    EXPECT_TRUE(refused(transcode("--input-video raw,size=287x192 --video h264 " + input_ + " " + output),
                        {"Frame width and height must be even."}, output));
    EXPECT_TRUE(refused(transcode("--input-video raw,size=288x192,scan=tff --video h264,ENCODER_H264_PROFILE_IDC=66 " +
                                  input_ + " " + output),
                        {"Baseline profile does not support interlaced video."}, output));
}

// A frame coded as fields is cropped in steps of 4 rows, so 190 rows of interlaced pictures would be shown as 192; the
// same rows of progressive pictures, cropped in steps of 2, are coded as they are.
TEST_F(H264Encoding, CodesFieldsOnlyAtHeightsThatTheirCroppingStates) {
    const std::string input = dir_.write("rows.yuv", moving_clip(288, 190, 4).bytes);
    for (const char* pins : {"--input-video raw,size=288x190,scan=tff --video h264",
                             "--input-video raw,size=288x190 --video h264,ENCODER_H264_PIC_CODING_TYPE=1"}) {
        EXPECT_TRUE(refused(transcode(std::string(pins) + " " + input + " " + dir_ / "fields.h264"),
                            {"h264-enc refuses 288x190 at 30 frames a second: Pictures coded as fields must have a "
                             "height that is a multiple of 4."},
                            dir_ / "fields.h264"))
            << pins;
    }
    ASSERT_TRUE(transcode("--input-video raw,size=288x190 --video h264 " + input + " " + dir_ / "frames.h264")
                    .silent_success());
    EXPECT_EQ(ffprobe("-show_entries stream=width,height -of csv=p=0 " + dir_ / "frames.h264"), "288,190");
}

// Noise that changes in every picture, coded intra throughout. The pictures are steered by their own sizes as much as
// those of a stream that predicts them, where the sizes of I pictures were left out and the stream ran 18 % over its
// rate; the quantiser's first guess is still some way off for noise.
TEST_F(H264Encoding, PicturesCodedIntraThroughoutKeepTheRate) {
    const std::string noise = dir_ / "noise.mp4", coded = dir_ / "coded.h264";
    ffmpeg("-f lavfi -i color=black:s=176x144:r=25:d=4,noise=alls=4:allf=t -c:v libx264 -qp 0 " + noise);
    constexpr double kBitRate = 300'000, kSeconds = 4;
    ASSERT_TRUE(transcode("--video h264,bitrate=300000,ENCODER_H264_KEY_FRAME_INTERVAL=1 " + noise + " " + coded)
                    .silent_success());
    EXPECT_EQ(ffprobe("-show_entries frame=pict_type -of csv=p=0 " + coded).find_first_not_of("I\n"),
              std::string::npos);
    EXPECT_NEAR(8.0 * static_cast<double>(read_file(coded).size()) / kSeconds, kBitRate, 0.1 * kBitRate);
}

// An I picture starts each new scene, after a hard cut or a flash, and none comes of grain or of noise that changes in
// every picture, where a P picture costs about as much: noisy black at 500 kbit/s came out at 616 with two of three
// pictures coded as I pictures, each one taken for a new scene. A cut between two scenes under heavy noise, whose
// pictures all cost a lot to predict, was coded as a P picture.
TEST_F(H264Encoding, IPicturesStartNewScenesButNotNoise) {
    const char* const scenes =
        "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i mandelbrot=s=176x144:r=25 -f lavfi "
        "-i smptehdbars=s=176x144:r=25:d=1 -f lavfi -i cellauto=s=176x144:r=25:rule=110:seed=25 "
        "-filter_complex \"[1]trim=duration=1,setpts=PTS-STARTPTS[m];[3]trim=duration=1,setpts=PTS-"
        "STARTPTS[c];[0][m][2][c]concat=n=4,drawbox=c=white:t=fill:enable='between(n,35,36)'\"";
    const struct {
        std::string source;
        const char* i_pictures;
    } cases[] = {
        {"-f lavfi -i \"color=black:s=176x144:r=25:d=4,drawbox=c=white:t=fill:enable='between(n,60,61)',"
         "noise=alls=4:allf=t\"",
         "0,60,62"},
        {"-f lavfi -i testsrc2=s=176x144:r=25:d=4,noise=alls=12:allf=t", "0"},
        {scenes, "0,25,35,37,50,75"},
        {"-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i mandelbrot=s=176x144:r=25 -filter_complex "
         "\"[1]trim=duration=2,setpts=PTS-STARTPTS[m];[0][m]concat=n=2,noise=alls=60:allf=t\"",
         "0,50"},
        {"-f lavfi -i smptehdbars=s=176x144:r=25:d=2 -f lavfi -i testsrc2=s=176x144:r=25:d=2 -filter_complex "
         "\"[0][1]concat=n=2,noise=alls=80:allf=t\"",
         "0,50"},
    };
    const std::string input = dir_ / "scenes.yuv", coded = dir_ / "scenes.h264";
    for (const auto& [source, i_pictures] : cases) {
        SCOPED_TRACE(source);
        ffmpeg("-y " + source + " -f rawvideo -pix_fmt yuv420p " + input);
        ASSERT_TRUE(transcode("--force --input-video raw,size=176x144,rate=25 "
                              "--video h264,bitrate=300000,ENCODER_H264_KEY_FRAME_INTERVAL=250 " +
                              input + " " + coded)
                        .silent_success());
        const std::string types = ffprobe("-show_entries frame=pict_type -of csv=p=0 " + coded);
        std::string found;
        for (size_t picture = 0; picture < types.size(); picture += 2)
            if (types[picture] == 'I') found += (found.empty() ? "" : ",") + std::to_string(picture / 2);
        EXPECT_EQ(found, i_pictures);
        EXPECT_LT(8.0 * static_cast<double>(read_file(coded).size()) / 4, 1.1 * 300'000);
    }
}

// A constant or an average rate that the host asks for is kept over the whole stream and over each second of it, with
// an I picture every 12; a variable rate, as where none is asked, may stray further from it.
TEST_F(H264Encoding, AConstantOrAnAverageRateIsKept) {
    const std::string source = dir_ / "pattern.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=4 -c:v libx264 -qp 0 -pix_fmt yuv420p " + source);
    constexpr double kBitRate = 300'000;
    for (const char* mode : {"cbr", "abr"}) {
        SCOPED_TRACE(mode);
        const std::string coded = dir_ / (std::string(mode) + ".mp4");
        ASSERT_TRUE(transcode("--video h264,bitrate=300000,ENCODER_H264_KEY_FRAME_INTERVAL=12,mode=" +
                              std::string(mode) + " " + source + " " + coded)
                        .silent_success());
        const std::string sizes = ffprobe("-select_streams v -show_entries packet=size -of csv=p=0 " + coded);
        std::istringstream lines(sizes);
        std::vector<double> seconds(1, 0);
        int pictures = 0;
        for (int size; lines >> size; ++pictures) {
            if (pictures > 0 && pictures % 25 == 0) seconds.push_back(0);
            seconds.back() += 8.0 * size;
        }
        ASSERT_EQ(pictures, 100);
        double total = 0;
        for (const double bits : seconds) total += bits;
        EXPECT_NEAR(total / 4, kBitRate, 0.05 * kBitRate);
        // The first second holds the first I picture, which the rate is steered towards only after it.
        for (size_t second = 1; second < seconds.size(); ++second)
            EXPECT_NEAR(seconds[second], kBitRate, 0.1 * kBitRate) << "second " << second;
    }
}

// A stream that states no HRD parameters is held to the coded picture buffer of its level, filled at the level's rate
// (A.3.1, Annex C): a picture that the buffer can't hold by its decoding time is coded again more coarsely. Noise is
// the hard case: held to the rate alone, its pictures may come out at 1.7 times the rate asked, and at 720x576 and
// 9.8 Mbit/s 18 of 50 would not arrive by their time even from a full buffer. Without a rate (0 here) the quantisers
// are fixed, and the level that the size needs bounds the rate: at 176x144 they came to 530 kbit/s, and as fields to
// 820, where level 1.1 holds 192. The slices alone keep to the smaller buffer and rate of VCL NAL units (E.2.2): a
// DVD-sized noisy source without a rate came to 12 Mbit/s at level 3, whose slices may take 10.
TEST_F(H264Encoding, PicturesArriveInTheLevelsBufferByTheirTime) {
    const struct {
        int width, height, bit_rate;
        bool noise, fields;
    } cases[] = {
        {176, 144, 64'000, false, false},
        {352, 288, 300'000, false, false},
        {352, 288, 1'000'000, true, false},
        {720, 576, 4'000'000, true, false},
        {720, 576, 9'800'000, true, false},
        {1280, 720, 9'800'000, false, false},
        {1920, 1080, 15'000'000, true, false},
        {176, 144, 0, false, false},
        {176, 144, 0, false, true},
        {176, 144, 300'000, false, true},
        {352, 288, 0, false, false},
        {720, 576, 0, true, true},
        {720, 576, 0, true, false},
    };
    const std::string input = dir_ / "buffer.yuv", output = dir_ / "buffer.h264";
    for (const auto& [width, height, bit_rate, noise, fields] : cases) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size + " " + std::to_string(bit_rate) + (noise ? " noise" : "") + (fields ? " fields" : ""));
        const int frames = width * height > 500'000 ? 25 : 50;
        if (noise)
            ffmpeg("-f lavfi -i color=gray:s=" + size + ":r=25,noise=alls=80:allf=t -frames:v " +
                   std::to_string(frames) + " -f rawvideo -pix_fmt yuv420p -y " + input);
        else
            write_file(input, moving_clip(width, height, frames).bytes);
        const std::string rate = bit_rate > 0 ? ",bitrate=" + std::to_string(bit_rate) : "";
        ASSERT_TRUE(transcode("--force --input-video raw,size=" + size + ",rate=25" + (fields ? ",scan=tff" : "") +
                              " --video h264" + rate + " " + input + " " + output)
                        .silent_success());
        const LevelBufferReplay replay = replay_level_buffer(read_file(output), 25, fields);
        EXPECT_EQ(replay.fault, "") << "level " << replay.level_idc;
        EXPECT_EQ(replay.pictures, fields ? 2 * frames : frames);
    }
}

/// ISO/IEC 14496-10 Table A-1: the lowest level that holds the picture size, the macroblock rate and the bit rate. The
/// two fields of a frame share one of the frames of MaxDpbFrames (A.3.1 h), so fields need no higher level than frames
/// for their references: 16 as fields had been labelled level 2.2, which a decoder of level 2.1 holds. Fields code
/// their frame in pairs of rows, 1280x720 in 46 rows of 80 macroblocks, beyond the 3600 of level 3.1 that it had.
TEST_F(H264Encoding, TheLevelHoldsTheSizeTheRateAndTheBitRate) {
    const struct {
        const char* fields;
        const char* level;
        const char* scan = "";
        int width = 288, height = 192;
    } cases[] = {
        {"bitrate=100000", "12"},                                 // 216 macroblocks, 5400 a second
        {"bitrate=3000000", "21"},                                // beyond level 2's 2 Mbit/s
        {"bitrate=100000,rate=250", "31"},                        // 54000 macroblocks a second
        {"bitrate=100000,ENCODER_H264_NUM_REF_FRAMES=16", "21"},  // 16 frames need a buffer of 3456
        {"bitrate=100000,ENCODER_H264_NUM_REF_FRAMES=16", "21", ",scan=tff"},
        {"bitrate=100000", "31", "", 1280, 720},
        {"bitrate=100000", "32", ",scan=tff", 1280, 720},
        {"bitrate=100000,ENCODER_H264_LEVEL_IDC=52", "52"},  // accepted as given
        {"bitrate=100000,ENCODER_H264_LEVEL_IDC=10", "10"},  // given, though the pictures exceed it
        {"bitrate=100000,ENCODER_H264_LEVEL_IDC=14", "12"},  // no level: chosen
        {"bitrate=100000,ENCODER_H264_LEVEL_IDC=62", "12"},
    };
    const std::string output = dir_ / "out.h264";
    for (const auto& [fields, level, scan, width, height] : cases) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size + " " + fields + scan);
        const std::string input =
            width == 288 ? input_ : dir_.write(size + ".yuv", moving_clip(width, height, 4).bytes);
        ASSERT_TRUE(transcode("--force --input-video raw,size=" + size + ",rate=25" + scan + " --video h264," + fields +
                              " " + input + " " + output)
                        .silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=level -of csv=p=0 " + output), level);
        std::remove((dir_ / "out.yuv").c_str());
        const Socket pictures = file_socket(dir_ / "out.yuv", {video_of(StreamType::UncompressedVideo)});
        EXPECT_EQ(run(file_socket(output), pictures), kSuccess);
    }
}

// A run of three B frames keeps none of them as a reference, its middle one, or all three (nal_ref_idc, 7.4.1): the
// mode chooses, and the judge decodes each stream as the encoder reconstructed it.
TEST_F(H264Encoding, TheBReferenceModeChoosesWhichBFramesAreReferences) {
    const std::string output = dir_ / "out.h264", decoded = dir_ / "out.yuv";
    for (const auto& [mode, non_reference_b] : {std::pair{"0", 6}, {"1", 4}, {"2", 0}}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(transcode("--force --input-video raw,size=288x192,rate=25 --video h264,ENCODER_H264_NUM_SLICES=1,"
                              "ENCODER_H264_NUM_B_FRAMES=3,ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE=" +
                              std::string(mode) + " " + input_ + " " + output)
                        .silent_success());
        const Bytes stream = read_file(output);
        int non_reference = 0;  // of the coded slices of non-IDR pictures, after each start code
        for (size_t at = 3; at < stream.size(); ++at) {
            const bool start = stream[at - 3] == 0 && stream[at - 2] == 0 && stream[at - 1] == 1;
            if (start && (stream[at] & 0x1F) == 1 && (stream[at] & 0x60) == 0) ++non_reference;
        }
        EXPECT_EQ(non_reference, non_reference_b);
        ASSERT_TRUE(transcode("--force --video raw " + output + " " + decoded).silent_success());
        const Bytes pictures = ffmpeg_decode_video(output);
        EXPECT_EQ(pictures.size(), clip_.bytes.size());
        EXPECT_TRUE(read_file(decoded) == pictures);
    }
}

// A level given below what the pictures need is written as given, and the stream keeps to the level's buffer: where
// that holds one frame (396 macroblocks, and a picture has 216), no B picture is a reference, as a decoder would have
// to hold it beside the later picture that it is shown before. Both decoders read every picture alike.
TEST_F(H264Encoding, AGivenLevelBoundsWhatTheBufferHolds) {
    const struct {
        const char* settings;
        const char* level;
    } cases[] = {
        {"ENCODER_H264_LEVEL_IDC=10,ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE=1", "10"},
        {"ENCODER_H264_LEVEL_IDC=10,ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE=2", "10"},
        {"ENCODER_H264_LEVEL_IDC=11,ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE=1", "11"},
    };
    const std::string output = dir_ / "out.h264", decoded = dir_ / "out.yuv";
    for (const auto& [settings, level] : cases) {
        SCOPED_TRACE(settings);
        ASSERT_TRUE(
            transcode("--force --input-video raw,size=288x192,rate=25 --video h264,ENCODER_H264_NUM_B_FRAMES=3," +
                      std::string(settings) + " " + input_ + " " + output)
                .silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=level -of csv=p=0 " + output), level);
        ASSERT_TRUE(transcode("--force --video raw " + output + " " + decoded).silent_success());
        const Bytes pictures = ffmpeg_decode_video(output);
        EXPECT_EQ(pictures.size(), clip_.bytes.size());
        EXPECT_TRUE(read_file(decoded) == pictures);
    }
}

/// The decoder here holds pictures up to the frame size of level 5.2.
TEST_F(H264Encoding, RefusesWhatNoLevelHolds) {
    const struct {
        const char* fields;
        const char* hint;
    } cases[] = {
        {"size=4096x2320", "macroblocks in a picture beyond the 36864 that H.264 level 5.2 holds."},
        {"size=8192x8192", "8192x8192 at 25 frames a second"},
        {"size=8704x64", "macroblocks in a row or a column beyond the 543 that H.264 level 5.2 holds."},
        {"rate=900000", "288x192 at 900000 frames a second"},
        {"rate=100000", "macroblocks a second beyond the 2073600 that H.264 level 5.2 holds."},
        {"size=3840x2160,rate=120", "macroblocks a second beyond the 2073600"},
    };
    for (const auto& [fields, hint] : cases) {
        const CommandResult result = transcode("--force --input-video raw,size=288x192,rate=25 --video h264," +
                                               std::string(fields) + " " + input_ + " " + dir_ / "out.h264");
        EXPECT_TRUE(refused(result, {"Invalid parameter", hint}, dir_ / "out.h264")) << fields;
    }
}

}  // namespace
}  // namespace jobs
