// What an encoder can't carry is refused when the job opens, with the value that was asked for, rather than run for
// ever or take all memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>
#include <tuple>

#include "jobs/support/job.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

class EncoderLimits : public testing::Test {
protected:
    const TempDir dir_;
    const std::string input_ = dir_.write("in.yuv", moving_clip(64, 48, 4).bytes);
};

TEST_F(EncoderLimits, FrameRatesAndSizesThatNoStreamCarriesAreRefusedAtOpen) {
    const struct {
        const char* pin;
        const char* output;
        const char* hint;
        std::string type = {};  ///< Where the extension names no output type.
    } cases[] = {
        {"h264,rate=1000000000", "out.mp4", "A frame rate of 1000000000 is beyond the 1000000 pictures a second"},
        {"h264,rate=1000001", "out.mp4", "A frame rate of 1000001 is beyond the 1000000 pictures a second"},
        {"h264,rate=999999.5", "out.mp4", "64x48 at 999999.5 frames a second: macroblocks a second beyond"},
        {"mpeg1,rate=100", "out.ts", "A frame rate of 100 is beyond the 60 pictures a second"},
        {"mpeg2,rate=1000", "out.ts", "A frame rate of 1000 is beyond the 240 pictures a second"},
        {"mpeg4,rate=100000", "out.mp4", "A frame rate of 100000 is beyond the 65535 pictures a second"},
        {"vp8,rate=1001", "out.webm", "A frame rate of 1001 is beyond the 1000 pictures a second"},
        {"vp8,size=8192x8192", "out.webm", "8192x8192 has 262144 macroblocks, beyond the 139264"},
        {"vp8,size=16384x16", "out.webm", "16384x16 has a side beyond the 16383 pixels that vp8-enc codes."},
        {"mpeg2,size=8200x8200", "out.ts", "8200x8200 is beyond the 67108864 pixels that mpeg2video-enc takes."},
        {"h264,rate=100000", "out.ts",
         "A frame rate of 100000 is beyond the 90000 pictures a second that the time stamps of program and transport "
         "streams carry."},
        // A rate that the stream can't state: the encoder would code another, which only an inherited rate may take.
        {"mpeg1,rate=12", "out.mpg",
         "A frame rate of 12 is not one that mpeg2video-enc codes; it would code 25 pictures"},
        {"mpeg2,rate=0.3", "out.ts",
         "A frame rate of 0.3 is not one that mpeg2video-enc codes; it would code 30 pictures"},
        // A picture lasts whole ticks of the picture clock: 30000/1001 Hz in H.261; 1.8 MHz over 1000 or 1001 and
        // over at most 127 in H.263.
        {"h261,size=176x144,rate=25", "out.h261",
         "A frame rate of 25 is not one that h261-enc codes; it would code 29.97002997 pictures a second.", "h261"},
        {"h261,size=176x144,rate=90001", "out.h261", "it would code 29.97002997 pictures a second.", "h261"},
        {"h263,rate=240", "out.h263", "A frame rate of 240 is not one that h263-enc codes; it would code 256.8859712",
         "h263"},
        {"h263,rate=1000", "out.h263", "it would code 900 pictures a second.", "h263"},
        {"h263,rate=90001", "out.h263", "it would code 1800 pictures a second.", "h263"},
        {"vc1,rate=2049,bitrate=100000000", "out.vc1", "A frame rate of 2049 is beyond the 2048 pictures a second",
         "vc1"},
        // Refused by the encoder itself.
        {"mpeg2,size=4096x2176", "out.ts", "mpeg2video-enc refuses 4096x2176 at 25 frames a second"},
    };
    for (const auto& [pin, output, hint, type] : cases) {
        const std::string typed = type.empty() ? "" : " --output-type " + type;
        const CommandResult result = transcode("--force --input-video raw,size=64x48,rate=25" + typed + " --video " +
                                               std::string(pin) + " " + input_ + " " + dir_ / output);
        EXPECT_TRUE(refused(result, {"Invalid parameter", hint}, dir_ / output)) << pin;
    }
    EXPECT_TRUE(transcode("--force --input-video raw,size=64x48,rate=25 --video mpeg2,rate=240 " + input_ + " " +
                          dir_ / "out.ts")
                    .silent_success());
    EXPECT_TRUE(
        transcode("--force --input-video raw,size=64x48,rate=12 --video mpeg1 " + input_ + " " + dir_ / "out.mpg")
            .silent_success());
    EXPECT_TRUE(transcode("--force --input-video raw,size=64x48,rate=25 --output-type vc1 --video vc1,rate=2048 " +
                          input_ + " " + dir_ / "out.vc1")
                    .silent_success());
    for (const std::string rate : {"23.976", "120"}) {
        EXPECT_TRUE(transcode("--force --input-video raw,size=64x48,rate=25 --output-type h263 --video h263,rate=" +
                              rate + " " + input_ + " " + dir_ / "out.h263")
                        .silent_success())
            << rate;
    }
}

// Where the stream can't state the source's rate, the pictures are made at the nearest rate that it states, so that
// the clip lasts as long as it did: 25 a second become H.261's 30000/1001.
TEST_F(EncoderLimits, AnInheritedRateThatTheStreamCantStateBecomesTheNearestItStates) {
    const std::string input = dir_.write("qcif.yuv", moving_clip(176, 144, 12).bytes), output = dir_ / "out.h261";
    ASSERT_TRUE(transcode("--force --input-video raw,size=176x144,rate=25 --output-type h261 --video h261 " + input +
                          " " + output)
                    .silent_success());
    const double pictures =
        std::stod(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + output));
    EXPECT_NEAR(pictures * 1001 / 30000, 12.0 / 25, 1001.0 / 30000);
}

// A budget far below what noise costs: a picture that it has no room for repeats the one before, so that a stream
// without time stamps, whose players count its pictures at its rate, keeps them all and plays as long as the input.
TEST_F(EncoderLimits, PicturesThatTheBitRateHasNoRoomForRepeatTheOneBefore) {
    const std::string input = dir_ / "noise.yuv";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2,noise=alls=40:allf=t -pix_fmt yuv420p -f rawvideo " + input);
    for (const auto& [codec, rate] : {std::pair{"h263", 25.0}, {"h261", 30000.0 / 1001}}) {
        const std::string output = dir_ / ("out." + std::string(codec));
        ASSERT_TRUE(transcode("--input-video raw,size=176x144,rate=25 --output-type " + std::string(codec) +
                              " --video " + codec + ",bitrate=5000 " + input + " " + output)
                        .silent_success())
            << codec;
        const double pictures =
            std::stod(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + output));
        EXPECT_NEAR(pictures / rate, 2.0, 1 / rate) << codec;
    }
}

// No picture takes more bits than its standard lets one take, 64 kbits at QCIF and 256 kbits at CIF (BPPmaxKb of
// H.263 Table 1, and H.261's the same), at a bit rate that gives detailed pictures more: one coded beyond them is coded
// again more coarsely, and every picture of the input stays.
TEST_F(EncoderLimits, NoPictureTakesMoreBitsThanItsStandardAllowsOne) {
    for (const auto& [source, size, most_bytes] :
         {std::tuple{"testsrc2=s=176x144:r=30:d=1", "176x144", 8192},
          {"testsrc2=s=352x288:r=30:d=1,noise=alls=10:allf=t", "352x288", 32768}}) {
        const std::string input = dir_ / "detailed.yuv";
        ffmpeg("-f lavfi -i " + std::string(source) + " -pix_fmt yuv420p -f rawvideo " + input);
        for (const std::string codec : {"h261", "h263"}) {
            SCOPED_TRACE(codec + " " + size);
            const std::string output = dir_ / ("out." + codec);
            ASSERT_TRUE(transcode("--force --input-video raw,size=" + std::string(size) + ",rate=29.97 --output-type " +
                                  codec + " --video " + codec + ",bitrate=2000000 " + input + " " + output)
                            .silent_success());
            std::istringstream sizes(ffprobe("-show_entries packet=size -of csv=p=0 " + output));
            int pictures = 0;
            for (int bytes; sizes >> bytes; ++pictures) EXPECT_LE(bytes, most_bytes) << "picture " << pictures;
            EXPECT_EQ(pictures, 30);
        }
    }
}

// An encoder that checks its own settings says which one it refuses, beside the values that the job asked for. The
// job's values decide its settings, so the code is that of a parameter.
TEST_F(EncoderLimits, AnEncoderThatRefusesItsSettingsSaysWhich) {
    const struct {
        const char* video;
        const char* hint;
    } cases[] = {
        {"mpeg4,size=63x47", "mpeg4visual-enc refuses 63x47 at 25 frames a second: Width must be even."},
        {"mpeg4,size=8200x64", ": Width must be between 1 and 8191."},
        {"mpeg4,bitrate=10", ": BitRate must not be below the frame rate."},
        {"h263,size=63x47",
         "h263-enc refuses 63x47 at 25 frames a second: Picture must be between 16x16 and "
         "2048x1152, with sides that are multiples of 4."},
        {"h263,size=68x50", ": Picture must be between 16x16 and 2048x1152, with sides that are multiples of 4."},
        {"h263,size=2064x1152", ": Picture must be between 16x16 and 2048x1152, with sides that are multiples of 4."},
        // Smaller than the reach of the motion search, a setting that the job doesn't give.
        {"h263,size=2x2",
         "h263-enc refuses 2x2 at 25 frames a second: Picture must be between "
         "16x16 and 2048x1152, with sides that are multiples of 4."},
        {"h263,size=12x12", ": Picture must be between 16x16 and 2048x1152, with sides that are multiples of 4."},
        {"h263,bitrate=10", "and 10 bits a second: BitRate must give each picture at least 1 bit."},
        {"h264,size=63x47", "h264-enc refuses 63x47 at 25 frames a second: Frame width and height must be even."},
        {"h264,size=1x1", "h264-enc refuses 1x1 at 25 frames a second: Frame width and height must be even."},
        {"vc1,size=63x47", ": Width and height must be even and between 2 and 8192."},
        {"vc1,size=8200x64", ": Width and height must be even and between 2 and 8192."},
        {"vc1,bitrate=100",
         "vc1-enc refuses 64x48 at 25 frames a second and 100 bits a second: BitRate must give each picture at least "
         "8 bits."},
        {"h261,size=64x48",
         "h261-enc refuses 64x48 at 25 frames a second: Picture must be CIF (352x288) or QCIF "
         "(176x144)."},
        {"mpeg2,size=4096x2176",
         "mpeg2video-enc refuses 4096x2176 at 25 frames a second: Width must not be a multiple of "
         "4096, which leaves horizontal_size_value 0."},
        {"mpeg2,size=64x4096", ": Height must not be a multiple of 4096, which leaves "},
        {"mpeg2,size=16400x16", ": Width must be between 1 and 16383."},
        {"mpeg1,size=4112x16", ": Width must be between 1 and 4095."},
        {"mpeg1,size=64x2816", ": Height must be between 1 and 2800."},
    };
    for (const auto& [video, hint] : cases) {
        const std::string type = std::string(video).substr(0, std::string(video).find(','));
        const CommandResult result = transcode("--force --input-video raw,size=64x48,rate=25 --output-type " + type +
                                               " --video " + video + " " + input_ + " " + dir_ / ("out." + type));
        EXPECT_TRUE(refused(result, {"Invalid parameter (", hint}, dir_ / ("out." + type))) << video;
    }
}

// An encoder of progressive pictures names the scan of those that a pin asks for and it refuses; the same pictures made
// progressive on the way, as a pin asks or where it leaves the scan open, are coded.
TEST_F(EncoderLimits, AnEncoderOfProgressivePicturesRefusesInterlacedOnesByTheirScan) {
    const struct {
        const char* video;
        const char* scan;
        const char* hint;
    } cases[] = {
        {"h261,size=176x144", "tff",
         "(h261-enc codes progressive pictures only, not top field first ones. Output #0 stream #0 (video H.261))"},
        {"h263", "bff",
         "(h263-enc codes progressive pictures only, not bottom field first ones. Output #0 stream #0 (video H.263))"},
        {"vc1", "tff",
         "(vc1-enc codes progressive pictures only, not top field first ones. Output #0 stream #0 (video VC1))"},
    };
    for (const auto& [video, scan, hint] : cases) {
        const std::string type = std::string(video).substr(0, std::string(video).find(','));
        const std::string job = "--force --input-video raw,size=64x48,rate=25,scan=" + std::string(scan) +
                                " --output-type " + type + " --video " + video;
        const std::string files = " " + input_ + " " + dir_ / ("out." + type);
        EXPECT_TRUE(
            refused(transcode(job + ",scan=" + scan + files), {std::string("Unsupported format/operation ") + hint}))
            << video;
        for (const char* progressive : {"", ",scan=progressive"}) {
            const CommandResult converted = transcode(job + progressive + files);
            EXPECT_EQ(converted.exit_status, 0) << video << progressive << ": " << converted.messages;
        }
    }
}

// An output that leaves its speakers open keeps the source's where the encoder codes them, and gets its encoder's own
// for the count, or for the most channels it takes, where it doesn't: 7.1 and 6.1 are mixed to the 5.1 of MPEG audio
// layer II and of AAC, and an encoder that codes a count in one layout mixes another into it rather than take it as
// that one (the low frequencies of 2.1 are not AAC's centre, nor the centre of 4.0 Vorbis's back left).
TEST_F(EncoderLimits, EachEncoderKeepsTheSourcesSpeakersOrGetsAMixToItsOwn) {
    // One tone in each channel of a source, in the order of the channel mask.
    constexpr double kTones[] = {300, 500, 700, 60, 1100, 1300, 1700, 1900};
    const struct {
        std::string layout;
        int source_channels;
        std::string options, output;
        int channels;
        std::vector<std::pair<int, int>> present, absent;  ///< the tone of a source channel in an output channel
    } cases[] = {
        {"7.1", 8, "--audio mp2", "out.mp2", 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 4}, {5, 5}, {7, 5}}, {}},
        {"6.1", 7, "--audio aac", "out.m4a", 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 4}, {6, 5}}, {}},
        {"2.1", 3, "--audio aac", "out.aac", 3, {{0, 0}, {1, 1}}, {{2, 2}}},
        {"4.0", 4, "--audio vorbis", "out.ogg", 4, {{0, 0}, {1, 1}, {2, 0}, {2, 1}}, {{2, 2}}},
        {"quad", 4, "--audio mp2", "out.mp2", 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {}},
    };
    for (const auto& [layout, source_channels, options, output, channels, present, absent] : cases) {
        SCOPED_TRACE(layout + " " + options);
        std::string tones;
        for (int channel = 0; channel < source_channels; ++channel)
            tones += (channel == 0 ? "" : "|") + (".2*sin(2*PI*" + std::to_string(kTones[channel]) + "*t)");
        const std::string source = dir_ / (layout + ".wav"), coded = dir_ / (layout + "-" + output);
        const std::string decoded = coded + ".wav";
        ffmpeg("-f lavfi -i 'aevalsrc=" + tones + ":c=" + layout + ":s=48000:d=1' " + source);
        ASSERT_TRUE(transcode("--force " + options + " " + source + " " + coded).silent_success());
        // The judge reads no multichannel extension of layer II, so this stream is decoded here.
        ASSERT_EQ(run(file_socket(coded), file_socket(decoded, {audio_of(StreamType::Lpcm)})), kSuccess);
        const std::vector<int16_t> speakers = ffmpeg_decode_audio(coded.ends_with(".mp2") ? decoded : coded);
        ASSERT_EQ(ffprobe("-show_entries stream=channels -of csv=p=0 " + decoded), std::to_string(channels));
        for (const auto& [from, to] : present)
            EXPECT_GT(tone_amplitude(speakers, channels, to, kTones[from], 48000), 0.04) << from << " in " << to;
        for (const auto& [from, to] : absent)
            EXPECT_LT(tone_amplitude(speakers, channels, to, kTones[from], 48000), 0.005) << from << " in " << to;
    }
}

TEST_F(EncoderLimits, Vp8AtItsLargestPictureStaysUnder2Gigabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory would count";
#endif
    const std::string picture = dir_.write("large.yuv", Bytes(size_t{8192} * 4352 * 3 / 2, 0x80));
    ASSERT_TRUE(
        transcode("--force --input-video raw,size=8192x4352,rate=25 --video vp8 " + picture + " " + dir_ / "large.webm")
            .silent_success());
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 2 << 20);  // In kilobytes.
}

/// Interlaced pictures that the pin asks to stay interlaced: an encoder of frames only would code each as one picture
/// and say nothing of its fields. Where the pin leaves the scan open, such an encoder is given progressive pictures
/// made from the fields, as a pin that asks for them gets, and any other keeps the fields.
TEST_F(EncoderLimits, FieldsThatAnEncoderCantCodeAreRefusedWhereThePinAsksForThem) {
    const struct {
        const char* pin;
        const char* output;
        const char* refusal;  ///< Empty where the job succeeds.
        const char* scan = "progressive";
        const char* type = "";
    } cases[] = {
        {"vp8,scan=tff", "tff.webm", "A scan type of TopFieldFirst is not one that vp8-enc codes"},
        {"mpeg1,scan=bff", "bff.mpg", "A scan type of BottomFieldFirst is not one that mpeg2video-enc codes"},
        {"vp8", "open.webm", ""},
        {"mpeg1", "open.mpg", ""},
        {"h263", "open.263", "", "progressive", "h263"},
        {"vc1", "open.vc1", "", "progressive", "vc1"},
        {"vp8,scan=progressive", "progressive.webm", ""},
        {"h264", "open.mp4", "", "tff"},
        {"h264,scan=tff", "tff.mp4", "", "tff"},
        {"mpeg2,scan=tff", "tff.ts", "", "tff"},
        {"mpeg4,scan=tff", "tff-mpeg4.mp4", "", "tff"},
    };
    for (const auto& [pin, output, refusal, scan, type] : cases) {
        const std::string out = dir_ / output;
        const std::string output_type = *type ? std::string("--output-type ") + type + " " : "";
        const CommandResult result = transcode("--input-video raw,size=64x48,rate=25,scan=tff " + output_type +
                                               "--video " + pin + " " + input_ + " " + out);
        if (*refusal == 0) {
            EXPECT_TRUE(result.silent_success()) << pin << ": " << result.messages;
            const std::string probed = probe((*type ? std::string("--input-type ") + type + " " : "") + out).text();
            EXPECT_NE(probed.find(std::string("scan=") + scan), std::string::npos) << pin << ": " << probed;
            continue;
        }
        EXPECT_TRUE(refused(result, {std::string("Invalid parameter (") + refusal}, out)) << pin;
    }
}

/// A display aspect that the stream can't state becomes the nearest that it states, and the pictures are fitted between
/// bars to that one: a player that shows them at the stated aspect shows them in their own shape. Fitted to the asked
/// aspect, a square-pixel picture asked to be shown at 3:2 came out 9 % too narrow at MPEG-2's 4:3.
TEST_F(EncoderLimits, AnAskedAspectThatTheStreamCantStateKeepsThePicturesShapeAtTheOneItDoes) {
    constexpr int kWidth = 176, kHeight = 144, kFrames = 2;
    Bytes white(kWidth * kHeight, 235);
    white.resize(kWidth * kHeight * 3 / 2, 128);
    Bytes frames;
    for (int frame = 0; frame < kFrames; ++frame) frames.insert(frames.end(), white.begin(), white.end());
    const std::string input = dir_.write("white.yuv", frames);
    const struct {
        const char* pin;
        const char* output;
        double shown;  ///< The display aspect that the stream states, or that its coding implies.
        const char* type = "";
    } cases[] = {
        {"mpeg2,aspect=3:2", "wide.m2v", 4.0 / 3},         {"mpeg2,aspect=1:1", "square.m2v", 11.0 / 9},
        {"h263,aspect=16:9", "wide.263", 4.0 / 3, "h263"}, {"h261,aspect=16:9", "wide.261", 4.0 / 3, "h261"},
        {"mpeg1,aspect=16:9", "wide.mpg", 49.0 / 27},      {"h264,aspect=16:9", "wide.mp4", 16.0 / 9},
    };
    for (const auto& [pin, output, shown, type] : cases) {
        SCOPED_TRACE(pin);
        const std::string out = dir_ / output;
        const std::string output_type = *type ? std::string("--output-type ") + type + " " : "";
        const CommandResult result = transcode("--input-video raw,size=176x144,rate=25 " + output_type + "--video " +
                                               pin + " " + input + " " + out);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        const Bytes decoded = ffmpeg("-i " + out + " -frames:v 1 -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(decoded.size(), size_t{kWidth * kHeight});
        int lit_columns = 0, lit_rows = 0;
        for (int x = 0; x < kWidth; ++x) lit_columns += decoded[kHeight / 2 * kWidth + x] > 128;
        for (int y = 0; y < kHeight; ++y) lit_rows += decoded[y * kWidth + kWidth / 2] > 128;
        ASSERT_GT(lit_rows, 0);
        // The picture's own shape is 11:9; bars come in whole macroblock-aligned steps, a few pixels at most.
        const double shape = shown * lit_columns / kWidth / (static_cast<double>(lit_rows) / kHeight);
        EXPECT_NEAR(shape / (11.0 / 9), 1, 0.03) << lit_columns << "x" << lit_rows << " lit";
    }
}

}  // namespace
}  // namespace jobs
