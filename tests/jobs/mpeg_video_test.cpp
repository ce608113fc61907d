#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <span>
#include <sstream>
#include <utility>

#include "jobs/support/job.h"
#include "jobs/support/video_buffer.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

/// Two seconds of the judge's MPEG-2 video in groups of 12 pictures, two B pictures between references. Its groups are
/// open: the B pictures behind each group's I picture predict from the group before.
const std::string kOpenGroups = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg2video -bf 2 -g 12 ";

/// The strictness of `ffmpeg_decode_video` takes stuffing and the sequence end code for damage.
Bytes judge_decode(const std::string& path) {
    return ffmpeg("-err_detect explode -xerror -i " + path + " -vsync 0 -f rawvideo -");
}

class MpegVideo : public testing::Test {
protected:
    std::string encode(const std::string& pin, const std::string& name) const {
        return encode_raw(input_, "176x144", pin, name);
    }

    /// Codes the raw pictures of `input`, of `size` and shown `rate` a second, with `pin` into the file `name`.
    std::string encode_raw(const std::string& input, const std::string& size, const std::string& pin,
                           const std::string& name, const std::string& rate = "25") const {
        const std::string output = dir_ / name;
        const auto result = transcode("--force --input-video raw,size=" + size + ",rate=" + rate + " --video " + pin +
                                      " " + input + " " + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        return output;
    }

    /// Decoding `damaged` gives `expected`, and the judge decodes each copy of it, left in the folder, as `judged`.
    void expect_undamaged(const std::string& damaged, const Bytes& expected, const Bytes& judged) const {
        ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
        EXPECT_TRUE(read_file(dir_ / "out.yuv") == expected);
        for (const std::string copy : {"copy.m2v", "copy.ts", "copy.mp4"}) {
            SCOPED_TRACE(copy);
            ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / copy).silent_success());
            EXPECT_TRUE(ffmpeg_decode_video(dir_ / copy) == judged);
        }
    }

    /// Two seconds of MPEG-2 pictures in open groups (`kOpenGroups`) in a file of `extension`, made once for the suite.
    static const std::string& open_groups(const std::string& extension) {
        if (!made_) made_ = std::make_unique<TempDir>();
        const auto [at, added] = open_groups_.try_emplace(extension, *made_ / ("open-groups" + extension));
        if (added) ffmpeg(kOpenGroups + at->second);
        return at->second;
    }

    static void TearDownTestSuite() {
        open_groups_.clear();
        made_.reset();
    }

    const Clip clip_ = moving_clip(176, 144, 50);
    const TempDir dir_;
    const std::string input_ = dir_.write("in.yuv", clip_.bytes);

private:
    static inline std::unique_ptr<TempDir> made_;
    static inline std::map<std::string, std::string> open_groups_;
};

TEST_F(MpegVideo, EncodesIntoEveryContainerAndDecodesFromIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"mpeg2,bitrate=900000", "a.m2v"},
        {"mpeg2,mode=cbr,bitrate=900000,ENCODER_MPEG2VIDEO_IPDISTANCE=0", "a.ts"},
        {"mpeg1", "a.mpg"},
        {"mpeg1", "a.m1v"},
        {"mpeg2", "a.mp4"},
        {"mpeg2,ENCODER_MPEG2VIDEO_IPDISTANCE=1", "b.mp4"},
    };
    for (const auto& [pin, name] : cases) {
        SCOPED_TRACE(name);
        const std::string output = encode(pin, name);
        EXPECT_EQ(ffprobe("-show_entries stream=codec_name -of default=nw=1:nk=1 " + output).substr(0, 5),
                  pin.substr(0, 5));
        const Bytes expected = judge_decode(output);
        EXPECT_GT(worst_frame_psnr(clip_.bytes, expected, clip_.frame_size()), 33);
        // A unit for each picture; the sequence end code is the end of the last one's.
        const std::string units = "-select_streams v -count_packets -show_entries stream=nb_read_packets ";
        EXPECT_EQ(std::stoi(ffprobe(units + "-of default=nw=1:nk=1 " + output)), clip_.frame_count());
        const Bytes stream = ffmpeg("-i " + output + " -map 0:v -c copy -f data -");
        EXPECT_TRUE(stream.size() > 4 && std::ranges::equal(std::span(stream).last(4), Bytes{0, 0, 1, 0xB7}));
        ASSERT_TRUE(transcode("--force --video raw " + output + " " + dir_ / "out.yuv").silent_success());
        EXPECT_GE(worst_frame_psnr(expected, read_file(dir_ / "out.yuv"), clip_.frame_size()), 52);
    }
}

// With no bit rate asked, pictures are coded at constant quantisers, and no rate is known until the last: an
// elementary file states the most that any second of its pictures holds, or the rate of its headers where less, an
// upper bound as a variable rate's must be (ISO/IEC 13818-2 6.3.3), in place of one made of the picture size, which
// noise outgrows four times over. Every picture marks the rate as variable with a vbv_delay of 0xFFFF (C.3), so that a
// reader takes the stated rate for that bound and not for the stream's own: a transport or program stream keeps the
// one made of the picture size, which would show as 5068800 bit/s for pictures of some 200 kbit/s. A rate that is
// asked stays.
TEST_F(MpegVideo, PicturesAtConstantQuantisersStateAnUpperBoundOfTheirRate) {
    const std::string pattern = dir_ / "pattern.yuv", noise = dir_ / "noise.yuv";
    const std::string raw = " -f rawvideo -pix_fmt yuv420p ";
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=2" + raw + pattern);
    ffmpeg("-f lavfi -i color=gray:s=352x288:r=25:d=2,noise=alls=80:allf=t" + raw + noise);
    const struct {
        std::string source, pin, output;
        int asked;
    } cases[] = {{pattern, "mpeg2", "out.m2v", 0},
                 {noise, "mpeg2", "out.m2v", 0},
                 {pattern, "mpeg2", "out.ts", 0},
                 {pattern, "mpeg2", "out.mpg", 0},
                 {pattern, "mpeg2,bitrate=600000", "out.m2v", 600000}};
    for (const auto& [source, pin, name, asked] : cases) {
        SCOPED_TRACE(source + " " + pin + " " + name);
        const std::string out = encode_raw(source, "352x288", pin, name);
        const std::string video = "-select_streams v:0 ";
        const double stated =
            std::stod(ffprobe(video + "-show_entries stream_side_data=max_bitrate -of csv=p=0 " + out));
        if (asked) {
            EXPECT_EQ(stated, asked);
            continue;
        }
        const std::string shown = ffprobe(video + "-show_entries stream=bit_rate -of default=nw=1:nk=1 " + out);
        EXPECT_EQ(shown.substr(0, shown.find('\n')), "N/A");
        // Media information shows the mean of an elementary file's bytes over its 2 s, and no rate where the
        // container gives no cheap measure of the stream's own.
        std::smatch described;
        const std::string probed = probe(out).text();
        const bool has_rate = std::regex_search(probed, described, std::regex("video [^\n]* bitrate=(\\d+)"));
        EXPECT_EQ(has_rate, name == "out.m2v") << probed;
        if (name != "out.m2v") {
            // A copy into a program stream schedules its packs for the stated bound (with room for the pictures
            // that bring more): its multiplex for pictures of unknown rate would run above the 80 Mbit/s of High
            // level. program_mux_rate counts 50 bytes a second, in the 22 bits behind the SCR of the first pack
            // header (ISO/IEC 13818-1 2.5.3.4).
            const std::string copy = dir_ / "copy.mpg";
            ASSERT_TRUE(transcode("--force --video copy " + out + " " + copy).silent_success());
            const Bytes pack = read_file(copy);
            ASSERT_GE(pack.size(), 13u);
            const double mux_rate = 400.0 * ((pack[10] << 14) | (pack[11] << 6) | (pack[12] >> 2));
            EXPECT_GE(mux_rate, 5068800);
            EXPECT_LE(mux_rate, 4 * 5068800);
            continue;
        }
        EXPECT_NEAR(std::stod(described[1]), 8.0 * read_file(out).size() / 2, 1);
        std::istringstream sizes(ffprobe("-show_entries packet=size -of csv=p=0 " + out));
        std::vector<double> bits;
        for (std::string line; std::getline(sizes, line);)
            if (!line.empty()) bits.push_back(8 * std::stod(line));
        ASSERT_EQ(bits.size(), 50u);
        double peak = 0;
        for (size_t first = 0; first + 25 <= bits.size(); ++first)
            peak = std::max(peak, std::accumulate(bits.begin() + first, bits.begin() + first + 25, 0.0));
        // The rate that the headers state for pictures of this size, which they keep to, bounds them too: a second
        // that begins with the buffer full holds the buffer more.
        EXPECT_NEAR(stated, std::min(peak, 5068800.0), 0.01 * peak);
    }
}

// The rate that the headers of a stream of variable rate state only bounds its pictures' (ISO/IEC 13818-2 6.3.3), as
// pictures at fixed quantisers state one made of the picture size: it describes the stream, but a new coding whose pin
// leaves the rate open codes as from a source that states none: coded at the 5 Mbit/s that a transport stream's
// pictures of 200 kbit/s state, they would take 2.5 times the bytes. The oracle is the coding of the same pictures from
// a raw file, as ffmpeg decodes both; the parameter sets differ in what the source tells of the colours.
// A decoder of a constant rate takes each picture at the time that its vbv_delay states and holds the stream to the
// buffer that its sequence header states (ISO/IEC 13818-2 C.3). Where the stated buffer fills for longer than 16 bits
// of delay can say, as at 64 kbit/s or 1 Mbit/s in the buffer of Main level, or at 2 Mbit/s once a plain still picture
// has let it fill, a delay clamped to 0xFFFF would mark a variable rate: the stream would read as variable, or as
// neither kind, and players would show no rate, so the stated buffer fills within the longest delay. Without a rate
// every picture states a variable rate.
TEST_F(MpegVideo, TheStatedBufferHoldsTheStreamAtTheStatedRate) {
    const struct {
        int width, height;
        std::string pin;
        bool still = false;
    } cases[] = {
        {176, 144, "mpeg2,mode=cbr,bitrate=64000"},
        {176, 144, "mpeg2,mode=vbr,bitrate=64000"},
        {176, 144, "mpeg2,mode=cbr,bitrate=900000"},
        {176, 144, "mpeg1,bitrate=64000"},
        {352, 288, "mpeg2,mode=cbr,bitrate=300000"},
        {352, 288, "mpeg2,mode=cbr,bitrate=1000000"},
        {352, 288, "mpeg2,mode=vbr,bitrate=1000000"},
        {352, 288, "mpeg2,mode=cbr,bitrate=2000000", true},
        {352, 288, "mpeg2,mode=cbr,bitrate=5000000"},
        {352, 288, "mpeg1,bitrate=300000"},
        {352, 288, "mpeg2"},
        {720, 576, "mpeg2,mode=cbr,bitrate=4000000"},
        {720, 576, "mpeg2,mode=vbr,bitrate=9800000"},
        {1920, 1080, "mpeg2,mode=cbr,bitrate=15000000"},
    };
    for (const auto& [width, height, pin, still] : cases) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size + " " + pin + (still ? " still" : ""));
        Clip clip = moving_clip(width, height, 25);
        if (still) std::ranges::fill(clip.bytes, 128);
        const std::string output = encode_raw(dir_.write("buffer.yuv", clip.bytes), size, pin, "buffer.m2v");
        const VideoBufferReplay replay = replay_video_buffer(read_file(output));
        EXPECT_EQ(replay.fault, "");
        EXPECT_EQ(replay.pictures, 25);
        EXPECT_EQ(replay.constant_rate, pin.find("bitrate") != std::string::npos);
    }
}

// Pictures at a rate near the least that they take show what the source shows, and keep the buffer that they state:
// - A picture of one row of macroblocks takes its headers' 144 bits besides its slice even when nothing in it changes,
//   and the least rate leaves twice that (11.2 kbit/s for 16x16 at 25 a second).
// - A constant rate's buffer fills within the longest vbv_delay, 0.728 s: at 1 or 2 pictures a second it held less
//   than an I picture (a Motion JPEG source of 1/s at its 4 kbit/s).
// - A flash in flat pictures leaves a residual that doesn't vary, whose mean a predicted block codes as a coefficient:
//   it costs more than the I picture of DC terms that a cut takes, and in a buffer that holds a few such pictures
//   (4K at 5 Mbit/s in the buffer of Main level; here a buffer of one or two units) the pictures after it waited and
//   were sent as copies, so the flash came three pictures late or stayed for the rest of its group.
// Pictures had been sent as copies of the one before, a flash lost or held to the end, and the stated buffer broken.
TEST_F(MpegVideo, PicturesAtTheLeastRateShowWhatTheSourceShows) {
    const struct {
        int width, height, rate;
        std::string pin;
    } cases[] = {{16, 16, 25, "mpeg2,bitrate=11200"},
                 {64, 16, 25, "mpeg2,bitrate=11200"},
                 {16, 16, 25, "mpeg2,mode=cbr,bitrate=11200"},
                 {176, 144, 1, "mpeg2,bitrate=4400"},
                 {176, 144, 2, "mpeg2,bitrate=4400"},
                 {176, 144, 1, "mpeg2,mode=cbr,bitrate=20000"},
                 {352, 288, 25, "mpeg2,bitrate=100000,ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE=1"},
                 {352, 288, 25, "mpeg2,bitrate=150000,ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE=2"}};
    for (const auto& [width, height, rate, pin] : cases) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height), fps = std::to_string(rate);
        SCOPED_TRACE(size + " at " + fps + "/s " + pin);
        const std::string input = dir_ / "flash.yuv";
        ffmpeg("-f lavfi -i \"color=black:s=" + size + ":r=" + fps + ":d=6,noise=alls=4:allf=t," +
               "drawbox=c=white:t=fill:enable='between(t,3,3.2)'\" -f rawvideo -pix_fmt yuv420p " + input);
        const std::string output = encode_raw(input, size, pin, "flash.m2v", fps);
        EXPECT_EQ(replay_video_buffer(read_file(output)).fault, "");
        const Bytes source = read_file(input), decoded = judge_decode(output);
        ASSERT_EQ(decoded.size(), source.size());
        const size_t frame = width * height * 3 / 2;
        for (size_t at = 0; at < source.size(); at += frame)
            EXPECT_NEAR(source[at], decoded[at], 24) << "picture " << at / frame;
    }
}

// Pictures of noise at 352x288 take some 20 kbit as I pictures of DC terms alone: at 150 to 400 kbit/s and 25 a
// second a sequence of I pictures alone can't arrive in time. A picture that doesn't arrive in time even so is sent as
// a P picture that repeats the one before, so the buffer and rate that the headers state hold and every picture is
// there; the first picture is an I picture, and so are as many others as the rate leaves room for.
TEST_F(MpegVideo, IntraOnlyPicturesThatTheRateCantHoldRepeatThePictureBefore) {
    const std::string input = dir_.write("noise.yuv", noise_clip(352, 288, 50).bytes);
    for (const auto& [coding, bit_rate] : {std::pair{"mpeg1", 150'000}, {"mpeg2", 150'000}, {"mpeg2", 400'000}}) {
        const std::string pin = std::string(coding) + ",bitrate=" + std::to_string(bit_rate);
        SCOPED_TRACE(pin);
        const std::string output = encode_raw(input, "352x288", pin + ",ENCODER_MPEG2VIDEO_GOPSIZE=1", "intra.m2v");
        const VideoBufferReplay replay = replay_video_buffer(read_file(output));
        EXPECT_EQ(replay.fault, "");
        EXPECT_TRUE(replay.constant_rate);
        EXPECT_EQ(replay.bit_rate, bit_rate);
        EXPECT_EQ(replay.pictures, 50);
        std::string types = ffprobe("-show_entries frame=pict_type -of csv=p=0 " + output);
        std::erase_if(types, [](char c) { return c != 'I' && c != 'P'; });
        ASSERT_EQ(types.size(), 50u);
        EXPECT_EQ(types[0], 'I');
        EXPECT_GT(std::ranges::count(types, 'I'), 1);
        // As the judge decodes them, the P pictures are the pictures before them again.
        const Bytes decoded = ffmpeg("-i " + output + " -vsync 0 -f rawvideo -pix_fmt yuv420p -");
        const size_t frame = 352 * 288 * 3 / 2;
        ASSERT_EQ(decoded.size(), 50 * frame);
        for (size_t n = 1; n < types.size(); ++n) {
            if (types[n] != 'P') continue;
            EXPECT_TRUE(std::equal(decoded.begin() + n * frame, decoded.begin() + (n + 1) * frame,
                                   decoded.begin() + (n - 1) * frame))
                << n;
        }
    }
}

// An I picture of noise takes 60 to 70 bits a macroblock in DC terms alone, which the coarsest quantiser still codes at
// 8 bits: the 40 KB buffer of constrained parameters holds some 5000 macroblocks of it, and Main level's some 26000.
// MPEG-1 of 1920x1080 (8160 macroblocks) and MPEG-2 of 3840x2160 (32400) stated those buffers all the same, and their
// first picture came 171 and 401 kbit late; the buffers of smaller pictures stay as they were.
TEST_F(MpegVideo, TheStatedBufferHoldsAnIPictureOfNoise) {
    const struct {
        int width, height;
        const char* pin;
        int64_t buffer_size;
    } cases[] = {{1920, 1080, "mpeg1", 901'120},
                 {1920, 1080, "mpeg1,bitrate=500000,ENCODER_MPEG2VIDEO_GOPSIZE=1", 901'120},
                 {3840, 2160, "mpeg2,bitrate=2000000", 3'620'864},
                 {352, 288, "mpeg1,bitrate=1150000", 327'680},
                 {1920, 1080, "mpeg2,bitrate=4000000", 1'835'008}};
    for (const auto& [width, height, pin, buffer_size] : cases) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size + " " + pin);
        const std::string output =
            encode_raw(dir_.write("noise.yuv", noise_clip(width, height, 4).bytes), size, pin, "noise.m2v");
        const VideoBufferReplay replay = replay_video_buffer(read_file(output));
        EXPECT_EQ(replay.fault, "");
        EXPECT_EQ(replay.pictures, 4);
        EXPECT_EQ(replay.buffer_size, buffer_size);
    }
}

// Without a rate asked, pictures keep their quantisers while they fit the buffer that the headers state, filled at the
// rate that they state while it has room (ISO/IEC 13818-2 C.3.2); both are within the stated level's (Tables 8-12 and
// 8-13). Else noise at 720x576 would come in pictures of 3.6 Mbit, twice Main level's buffer, at 83 Mbit/s.
TEST_F(MpegVideo, PicturesAtConstantQuantisersFitTheStatedLevelsBuffer) {
    struct Level {
        int level, width, height;
        int64_t bit_rate, buffer_size;
    };
    constexpr Level kLevels[] = {{10, 352, 288, 4'000'000, 475'136},
                                 {8, 720, 576, 15'000'000, 1'835'008},
                                 {6, 1440, 1152, 60'000'000, 7'340'032},
                                 {4, 1920, 1152, 80'000'000, 9'781'248}};
    const struct {
        int width, height;
        std::string pin, output;
    } cases[] = {
        {720, 576, "mpeg2", "noise.m2v"},          {720, 576, "mpeg2", "noise.mpg"},
        {352, 288, "mpeg2", "noise.m2v"},          {352, 288, "mpeg2", "noise.ts"},
        {352, 288, "mpeg1,mode=vbr", "noise.m1v"}, {720, 576, "mpeg1,mode=vbr", "noise.mpg"},
    };
    const std::string input = dir_ / "noise.yuv";
    std::string made;
    for (const auto& [width, height, pin, name] : cases) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size + " " + pin + " " + name);
        const int frames = width > 352 ? 25 : 50;
        if (made != size)
            ffmpeg("-f lavfi -i color=gray:s=" + size + ":r=25,noise=alls=80:allf=t -frames:v " +
                   std::to_string(frames) + " -f rawvideo -pix_fmt yuv420p -y " + input);
        made = size;
        const std::string output = encode_raw(input, size, pin, name);
        const Bytes stream =
            name.ends_with("v") ? read_file(output) : ffmpeg("-i " + output + " -map 0:v -c copy -f data -");
        const VideoBufferReplay replay = replay_video_buffer(stream);
        EXPECT_EQ(replay.fault, "");
        EXPECT_EQ(replay.pictures, frames);
        EXPECT_FALSE(replay.constant_rate);
        if (pin.starts_with("mpeg1")) continue;
        const Level* level = std::ranges::find(kLevels, replay.level, &Level::level);
        ASSERT_NE(level, std::end(kLevels)) << replay.level;
        EXPECT_LE(width, level->width);
        EXPECT_LE(height, level->height);
        EXPECT_LE(replay.bit_rate, level->bit_rate);
        EXPECT_LE(replay.buffer_size, level->buffer_size);
    }
}

// The level is the least from Main up that holds the size, the frame rate and the rate that the stream states (ISO/IEC
// 13818-2 Tables 8-10 to 8-13). A rate asked beyond what the pictures take uncoded is stated as that: it asks for no
// higher level, where 176x144 at 30 Mbit/s was labelled High-1440 for a stream of 7.6 Mbit/s.
TEST_F(MpegVideo, TheLevelIsTheLeastThatHoldsTheStatedRate) {
    const struct {
        const char* fields;
        int level;
    } cases[] = {
        {"bitrate=5000000", 8},
        {"bitrate=30000000", 8},
        {"rate=50", 6},
        {"bitrate=30000000,rate=50", 6},
        {"size=352x288,bitrate=30000000", 6},
    };
    for (const auto& [fields, level] : cases) {
        SCOPED_TRACE(fields);
        const std::string output = encode("mpeg2," + std::string(fields), "out.m2v");
        const VideoBufferReplay replay = replay_video_buffer(read_file(output));
        EXPECT_EQ(replay.level, level) << replay.bit_rate;
        EXPECT_EQ(replay.fault, "");
    }
}

TEST_F(MpegVideo, ANewCodingTakesNoBoundOfAVariableRateForItsRate) {
    // A level whose buffer holds the pictures at their fixed quantisers, whose stream headers differ a little.
    const std::string h264 = "--video h264,ENCODER_H264_LEVEL_IDC=30 ";
    const std::string decoded = dir_ / "decoded.yuv", unrated = dir_ / "unrated.h264";
    for (const std::string name : {"a.ts", "a.mpg", "a.m2v"}) {
        SCOPED_TRACE(name);
        const std::string source = encode("mpeg2", name), coded = dir_ / "coded.h264";
        ASSERT_TRUE(transcode("--force " + h264 + source + " " + coded).silent_success());
        if (name == "a.ts") {
            ASSERT_TRUE(transcode("--force --video raw " + source + " " + decoded).silent_success());
            ASSERT_TRUE(transcode("--force --input-video raw,size=176x144,rate=25 " + h264 + decoded + " " + unrated)
                            .silent_success());
        }
        EXPECT_EQ(ffmpeg_decode_video(coded), ffmpeg_decode_video(unrated));
    }
}

// The sequence header names a display aspect of 4:3, 16:9 or 2.21:1, or square samples: an asked aspect takes the
// nearest of them, as ratios go, whatever lies between the named ones.
TEST_F(MpegVideo, TheDisplayAspectIsTheNearestThatTheHeaderNames) {
    for (const auto& [asked, shown] :
         {std::pair("4:3", "4:3"), std::pair("3:2", "4:3"), std::pair("19:10", "16:9"), std::pair("7:3", "221:100"),
          std::pair("5:4", "11:9"), std::pair("1:1", "11:9")}) {
        const std::string stream = encode(std::string("mpeg2,aspect=") + asked, "aspect.m2v");
        EXPECT_EQ(
            ffprobe("-select_streams v -show_entries stream=display_aspect_ratio -of default=nw=1:nk=1 " + stream),
            shown)
            << asked;
    }
}

// A host that pulls the coded pictures and writes its own container gets one sample for each picture, each with its
// time: the sequence end code comes as the end of the last, not as a sample of its own without a time.
TEST_F(MpegVideo, APulledStreamEndsWithTheEndCodeInItsLastPicture) {
    for (const int codec : {StreamType::Mpeg1Video, StreamType::Mpeg2Video}) {
        SCOPED_TRACE(codec);
        Job job(host_socket({raw_video(clip_.width, clip_.height)}), host_socket({video_of(codec)}));
        const std::vector<Packet> packets = job.push_and_pull(pieces_of(clip_.bytes, clip_.frame_size()));
        ASSERT_EQ(std::ssize(packets), clip_.frame_count());
        EXPECT_TRUE(std::ranges::all_of(packets, [](const Packet& packet) { return packet.start_time >= 0; }));
        EXPECT_TRUE(std::ranges::equal(std::span(packets.back().bytes).last(4), Bytes{0, 0, 1, 0xB7}));
        const std::string stream = dir_.write("pulled.m2v", joined(packets));
        EXPECT_EQ(judge_decode(stream).size(), clip_.bytes.size());
    }
}

TEST_F(MpegVideo, AnElementaryStreamCanBeCopiedAndSought) {
    const std::string stream = encode("mpeg2", "a.m2v");
    const Bytes expected = judge_decode(stream);
    ASSERT_TRUE(transcode("--video copy " + stream + " " + dir_ / "copy.ts").silent_success());
    EXPECT_TRUE(judge_decode(dir_ / "copy.ts") == expected);

    ASSERT_TRUE(transcode("--seek 1 --video raw " + stream + " " + dir_ / "tail.yuv").silent_success());
    const Bytes tail = read_file(dir_ / "tail.yuv");
    ASSERT_NEAR(static_cast<double>(tail.size() / clip_.frame_size()), 25, 1);
    EXPECT_GE(worst_frame_psnr(std::span(expected).last(tail.size()), tail, clip_.frame_size()), 52);
}

// A copy keeps every byte of the pictures, the sequence end code behind the last one with them, from each container
// into each, so that a copy of a copy is the copy again.
TEST_F(MpegVideo, ACopyKeepsEveryByteOfThePicturesFromEachContainerIntoEach) {
    const std::string video = " -map 0:v -c copy -f data -";
    for (const char* from : {"a.m2v", "a.ts", "a.mpg", "a.mp4"}) {
        const std::string source = encode("mpeg2", from);
        const Bytes expected = ffmpeg("-i " + source + video);
        for (const char* to : {"copy.m2v", "copy.ts", "copy.mpg", "copy.mp4"}) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            ASSERT_TRUE(transcode("--force --video copy " + source + " " + dir_ / to).silent_success());
            EXPECT_TRUE(ffmpeg("-i " + dir_ / to + video) == expected);
        }
    }
}

TEST_F(MpegVideo, DamageFailsTheJobOnlyWithoutConcealment) {
    Bytes stream = read_file(encode("mpeg2", "a.m2v"));
    std::fill_n(stream.begin() + 500, 8, 0);
    const std::string damaged = dir_.write("damaged.m2v", stream), output = " " + dir_ / "out.yuv";
    EXPECT_TRUE(transcode("--video raw " + damaged + output).silent_success());
    EXPECT_EQ(read_file(dir_ / "out.yuv").size(), clip_.bytes.size());
    EXPECT_NE(
        transcode("--force --video raw,DECODER_VIDEO_CONCEAL_DEFECTS=0 " + damaged + output).messages.find("damaged"),
        std::string::npos);
}

// A program stream stamps only the first picture that begins in a packet, and a reader times the others by the rate
// that the stream states. Pictures that come at varying times, three of each five at 50 a second, are put on the grid
// of that rate, the gaps filled by repeats, as in ffmpeg's own encode: kept at their times, the unstamped ones would be
// read 20 ms after the picture before them. A transport stream stamps every picture and keeps them as they come.
TEST_F(MpegVideo, PicturesOfVaryingTimesAreBroughtToTheRateThatTheStreamStates) {
    const std::string varying = dir_ / "varying.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=50:d=2 -vf \"select='lt(mod(n\\,5)\\,3)'\" -vsync vfr -c:v libx264 " +
           varying);
    const auto rate_and_count = [](const std::string& path) {
        return ffprobe("-select_streams v -show_entries stream=r_frame_rate -of csv=p=0 " + path) + " " +
               std::to_string(ffmpeg_frame_listing("-i " + path + " -vsync passthrough").rows.size());
    };
    for (const std::string name : {"out.mpg", "out.ts"}) {
        SCOPED_TRACE(name);
        const std::string ours = dir_ / name, theirs = dir_ / ("theirs-" + name);
        ASSERT_TRUE(transcode("--video mpeg2 " + varying + " " + ours).silent_success());
        ffmpeg("-i " + varying + " -c:v mpeg2video " + theirs);
        EXPECT_EQ(rate_and_count(ours), rate_and_count(theirs));
        const FrameListing shown = ffmpeg_frame_listing("-i " + ours + " -vsync passthrough");
        EXPECT_EQ(std::ranges::adjacent_find(shown.rows, std::greater_equal{}, &FrameListing::Row::presented),
                  shown.rows.end());
    }
}

// The stream states 25 pictures a second where a writer stretched the container's times tenfold: the pictures play at
// the rate of the times, and an output at 25 shows each of them for ten pictures, as the judge's rate filter does. The
// judge shows the last for one; where the container doesn't say how long it lasts, it lasts its ten.
TEST_F(MpegVideo, PicturesWhoseTimesTheContainerStretchedPlayAtTheRateOfTheTimes) {
    const std::string stretched = dir_ / "stretched.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=96x80:r=25:d=2 -c:v mpeg2video -q:v 2 " + dir_ / "in.m2v");
    ffmpeg("-itsscale 10 -i " + dir_ / "in.m2v" + " -c copy " + stretched);
    for (const std::string name : {"stretched.mp4", "stretched.ts", "stretched.mpg"}) {
        SCOPED_TRACE(name);
        const std::string in = dir_ / name, out = in + ".mp4";
        if (in != stretched) ffmpeg("-i " + stretched + " -c copy " + in);
        EXPECT_NE(probe(in).text().find(" rate=2.5 "), std::string::npos) << probe(in).text();
        ASSERT_TRUE(transcode("--video h264,rate=25 " + in + " " + out).silent_success());
        const Bytes theirs = ffmpeg("-i " + in + " -vf fps=25 -f rawvideo -"), ours = ffmpeg_decode_video(out);
        constexpr size_t kPicture = 96 * 80 * 3 / 2;
        ASSERT_GE(ours.size(), theirs.size());
        EXPECT_LE(ours.size(), theirs.size() + 9 * kPicture);
        EXPECT_GE(psnr(theirs, std::span(ours).first(theirs.size())), 30);
    }
}

// Across a cut from black to white, a B picture predicted from the white picture after it differs from it by a large
// mean alone, which costs the motion search nothing: MPEG-1's levels of at most 255 can't carry that residual, and the
// black picture before a flash came out grey (mean 87 of 16), the flash 40 to 80 ms early to the judge. Such a
// macroblock is coded intra.
TEST_F(MpegVideo, PicturesBeforeACutKeepTheirOwnContent) {
    const std::string cut = dir_ / "cut.yuv";
    ffmpeg(
        "-f lavfi -i \"color=black:s=176x144:r=25:d=2,noise=alls=4:allf=t,drawbox=c=white:t=fill:enable='gte(t,1)'\" "
        "-f rawvideo -pix_fmt yuv420p " +
        cut);
    const Bytes source = read_file(cut);
    for (const std::string codec : {"mpeg1", "mpeg2"}) {
        SCOPED_TRACE(codec);
        const std::string output = encode_raw(cut, "176x144", codec, codec + ".mpg");
        EXPECT_GT(worst_frame_psnr(source, judge_decode(output), clip_.frame_size()), 30);
    }
}

/// Where `code` follows a start code prefix for the `nth` time, counted from 0, or the size.
size_t find_start_code(const Bytes& bytes, uint8_t code, int nth) {
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == code && nth-- == 0)
            return at;
    return bytes.size();
}

/// Where the picture start code of the first picture of picture_coding_type `type` (ISO/IEC 13818-2 6.3.9) stands, from
/// the `first`-th picture on, counted from 0.
size_t find_picture_of_type(const Bytes& stream, int type, int first = 0) {
    constexpr uint8_t kPicture = 0x00;
    while (((stream.at(find_start_code(stream, kPicture, first) + 5) >> 3) & 7) != type) ++first;
    return find_start_code(stream, kPicture, first);
}

// A stream that states its sequence header only in front of its first group is copied into MP4 with the header in
// the sample description too: a player that enters the file at a later group, as a seek does, decodes from there.
TEST_F(MpegVideo, ACopyIntoMp4OfASequenceStatedOnceDecodesFromALaterGroup) {
    constexpr uint8_t kSequenceHeader = 0xB3, kGroup = 0xB8;
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg2video -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 " +
        dir_ / "whole.m2v");
    Bytes stream = read_file(dir_ / "whole.m2v");
    // Each group after the first loses the sequence header and the extensions in front of it.
    size_t header = 0;
    for (int group = 1; (header = find_start_code(stream, kSequenceHeader, 1)) < stream.size(); ++group)
        stream.erase(stream.begin() + static_cast<ptrdiff_t>(header),
                     stream.begin() + static_cast<ptrdiff_t>(find_start_code(stream, kGroup, group)));
    const std::string once = dir_.write("once.m2v", stream), copy = dir_ / "copy.mp4", sought = dir_ / "sought.mp4";
    ASSERT_EQ(ffmpeg_decode_video(once).size(), 50 * clip_.frame_size());

    ASSERT_TRUE(transcode("--force --video copy " + once + " " + copy).silent_success());
    EXPECT_EQ(ffmpeg_decode_video(copy, "-ss 1").size(), 25 * clip_.frame_size());
    // The copy holds the stream from its start, where its only header stands, and presents it from the seek time.
    ASSERT_TRUE(transcode("--force --seek 1.5 --video copy " + once + " " + sought).silent_success());
    EXPECT_EQ(ffmpeg_decode_video(sought).size(), 13 * clip_.frame_size());
}

// Entered at the second of the open groups, a reader has nothing to predict the B pictures behind its I picture from,
// and ISO/IEC 13818-2 6.3.8 leaves them undecodable.
TEST_F(MpegVideo, AStreamEnteredAtAnOpenGroupBeginsWithWhatADecoderCanShow) {
    constexpr uint8_t kSequenceHeader = 0xB3, kPack = 0xBA;
    for (const std::string name : {"whole.m2v", "whole.vob"}) {
        SCOPED_TRACE(name);
        const Bytes whole = read_file(open_groups(name.substr(5)));
        const size_t group = find_start_code(whole, kSequenceHeader, 1);
        size_t entry = group;
        if (name.ends_with(".vob")) {
            // At the pack in which the group begins.
            for (int nth = 0; find_start_code(whole, kPack, nth) < group; ++nth)
                entry = find_start_code(whole, kPack, nth);
        }
        ASSERT_LT(entry, whole.size());
        const std::string cut = dir_.write("cut" + name.substr(5), std::span(whole).subspan(entry));
        const Bytes shown = ffmpeg_decode_video(cut);
        const size_t frames = shown.size() / clip_.frame_size();
        ASSERT_GT(frames, 20u);

        ASSERT_TRUE(transcode("--force --video copy " + cut + " " + dir_ / "copy.m2v").silent_success());
        EXPECT_EQ(
            ffprobe("-count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 " + dir_ / "copy.m2v"),
            std::to_string(frames));
        ASSERT_TRUE(transcode("--force --video raw " + cut + " " + dir_ / "out.yuv").silent_success());
        const Bytes decoded = read_file(dir_ / "out.yuv");
        EXPECT_EQ(decoded.size(), shown.size());
        EXPECT_GE(worst_frame_psnr(shown, decoded, clip_.frame_size()), 52);
        const std::string probed = probe(cut).text();
        std::smatch duration;
        ASSERT_TRUE(std::regex_search(probed, duration, std::regex("video .*duration=([0-9.]+)"))) << probed;
        EXPECT_NEAR(std::stod(duration[1]), static_cast<double>(frames) / 25, 1e-6);
    }
}

// Cut within a long group of pictures, a stream begins with pictures that no decoder can show, and its next sequence
// header stands further on than a reader looks at once (here more than 1 MB: a second and a half of noise, in one
// group). It is found there, and the stream read from it.
TEST_F(MpegVideo, AStreamCutFarBeforeItsNextSequenceHeaderIsReadFromThere) {
    constexpr uint8_t kSequenceHeader = 0xB3, kPicture = 0x00;
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=3,noise=alls=40:allf=t -c:v mpeg2video -q:v 1 -bf 0 -g 40 " +
           dir_ / "whole.m2v");
    const Bytes whole = read_file(dir_ / "whole.m2v");
    const size_t entry = find_start_code(whole, kPicture, 3);
    ASSERT_GT(find_start_code(whole, kSequenceHeader, 1) - entry, size_t{1} << 20);
    const std::string cut = dir_.write("cut.m2v", std::span(whole).subspan(entry));
    // From the second group on: 35 of the 75 pictures.
    const Bytes all = ffmpeg_decode_video(dir_ / "whole.m2v"), shown(all.end() - 35 * clip_.frame_size(), all.end());
    ASSERT_EQ(all.size(), 75 * clip_.frame_size());
    EXPECT_EQ(ffmpeg("-f mpegvideo -i " + cut + " -f rawvideo -"), shown);

    ASSERT_TRUE(transcode("--force --video raw " + cut + " " + dir_ / "out.yuv").silent_success());
    const Bytes decoded = read_file(dir_ / "out.yuv");
    EXPECT_EQ(decoded.size(), shown.size());
    EXPECT_GE(worst_frame_psnr(shown, decoded, clip_.frame_size()), 52);
}

// A copy that seeks into a stream of open groups starts at a group's I picture, and the B pictures behind it, which
// predict from the group before, stay behind with it.
TEST_F(MpegVideo, ACopySoughtIntoOpenGroupsBeginsWithWhatADecoderCanShow) {
    for (const std::string name : {"copy.m2v", "copy.ts", "copy.mp4"}) {
        SCOPED_TRACE(name);
        const std::string copy = dir_ / name;
        ASSERT_TRUE(transcode("--force --seek 1 --video copy " + open_groups(".m2v") + " " + copy).silent_success());
        const size_t frames = ffmpeg_decode_video(copy).size() / clip_.frame_size();
        EXPECT_GE(frames, 25u);
        // Each packet's presentation time, on a line of its own; N/A in an elementary stream. An MP4 file presents
        // from the picture shown at the seek time: the packets before, at times below 0, are only decoded.
        std::istringstream packets(ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + copy));
        std::vector<std::string> times{std::istream_iterator<std::string>(packets), {}};
        std::erase_if(times, [](const std::string& time) { return time != "N/A" && std::stod(time) < -1e-6; });
        EXPECT_EQ(times.size(), frames);
        if (name.ends_with(".m2v")) continue;
        std::vector<double> shown(times.size());
        std::ranges::transform(times, shown.begin(), [](const std::string& time) { return std::stod(time); });
        std::ranges::sort(shown);
        EXPECT_EQ(std::ranges::adjacent_find(shown, [](double a, double b) { return b - a < 0.039; }), shown.end());
    }
}

// Cut behind the I picture of its second group, the stream lacks the B pictures that are shown before that picture;
// the judge shows it next after the last one before, and so do our copy and probe.
TEST_F(MpegVideo, AStreamCutBehindAReferencePictureEndsWithIt) {
    constexpr uint8_t kSequenceHeader = 0xB3, kPicture = 0x00;
    const Bytes whole = read_file(open_groups(".m2v"));
    int pictures_before = 0;
    const size_t group = find_start_code(whole, kSequenceHeader, 1);
    while (find_start_code(whole, kPicture, pictures_before) < group) ++pictures_before;
    const size_t end = find_start_code(whole, kPicture, pictures_before + 1);
    ASSERT_LT(end, whole.size());
    const std::string cut = dir_.write("cut.m2v", std::span(whole).first(end));
    const size_t frames = ffmpeg_decode_video(cut).size() / clip_.frame_size();
    ASSERT_EQ(frames, static_cast<size_t>(pictures_before + 1));

    ASSERT_TRUE(transcode("--force --video copy " + cut + " " + dir_ / "copy.mp4").silent_success());
    std::istringstream times(
        ffprobe("-select_streams v -show_entries frame=pts_time -of default=nw=1:nk=1 " + dir_ / "copy.mp4"));
    const std::vector<double> shown{std::istream_iterator<double>(times), {}};
    ASSERT_EQ(shown.size(), frames);
    EXPECT_NEAR(shown.back() - shown.front(), static_cast<double>(frames - 1) / 25, 1e-6);
    const std::string probed = probe(cut).text();
    std::smatch duration;
    ASSERT_TRUE(std::regex_search(probed, duration, std::regex("video .*duration=([0-9.]+)"))) << probed;
    EXPECT_NEAR(std::stod(duration[1]), static_cast<double>(frames) / 25, 1e-6);
}

/// The stream of two seconds, `stream`, as damage leaves it that has taken the two B pictures behind the I picture of
/// its second group, which leaves no trace in the times that the stream counts.
std::string lose_two_b_pictures(const TempDir& dir, Bytes stream) {
    constexpr uint8_t kSequenceHeader = 0xB3, kPicture = 0x00;
    int intra = 0;
    const size_t group = find_start_code(stream, kSequenceHeader, 1);
    while (find_start_code(stream, kPicture, intra) < group) ++intra;
    const size_t lost = find_start_code(stream, kPicture, intra + 1),
                 end = find_start_code(stream, kPicture, intra + 3);
    EXPECT_LT(end, stream.size());
    stream.erase(stream.begin() + static_cast<ptrdiff_t>(lost), stream.begin() + static_cast<ptrdiff_t>(end));
    return dir.write("damaged.m2v", stream);
}

/// A picture whose header can be read but not its coding extension keeps its place, concealed, as the judge keeps it,
/// and the pictures that refer to it are decoded: an I picture lost would take the B pictures in front of it along.
/// An extension start code that became a picture's is damage within the picture, not a picture without slices: read
/// so, or copied into a transport stream and read from there, each picture is shown. Without concealment, the damage
/// fails the job.
TEST_F(MpegVideo, APictureWhoseCodingExtensionCantBeReadIsConcealedInItsPlace) {
    constexpr uint8_t kPicture = 0x00, kExtension = 0xB5;
    enum Type { kI = 1, kB = 3 };
    // The extension gets an identifier that no extension of a picture has, or its start code becomes a slice's or a
    // picture's.
    enum Damage { kIdentifier, kStartCode, kPictureStartCode };
    const Bytes whole = read_file(open_groups(".m2v"));
    const Bytes expected = ffmpeg_decode_video(open_groups(".m2v"));
    for (const auto& [type, damage] : {std::pair{kB, kIdentifier},
                                       {kI, kIdentifier},
                                       {kB, kStartCode},
                                       {kI, kPictureStartCode},
                                       {kB, kPictureStartCode}}) {
        SCOPED_TRACE(testing::Message() << "type " << type << ", damage " << damage);
        Bytes stream = whole;
        // ISO/IEC 13818-2 6.2.3: picture_coding_type, behind the temporal reference. An I picture of the group before
        // the last, whose pictures refer to none before them.
        const size_t picture = find_picture_of_type(stream, type, 13);
        const Bytes behind(stream.begin() + static_cast<ptrdiff_t>(picture), stream.end());
        const size_t at = picture + find_start_code(behind, kExtension, 0);
        ASSERT_EQ(stream.at(at + 4) >> 4, 8);  // picture_coding_extension
        if (damage == kIdentifier) {
            stream[at + 4] |= 0xF0;
        } else {
            stream[at + 3] = damage == kStartCode ? 0xA5 : kPicture;
        }
        const std::string damaged = dir_.write("damaged.m2v", stream), output = " " + dir_ / "out.yuv";
        ASSERT_TRUE(transcode("--force --video raw " + damaged + output).silent_success());
        const Bytes decoded = read_file(dir_ / "out.yuv");
        if (damage != kStartCode) {
            EXPECT_EQ(decoded.size(), ffprobe_picture_count(damaged) * clip_.frame_size());
        }
        if (damage == kPictureStartCode) {
            ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / "copy.ts").silent_success());
            ASSERT_TRUE(transcode("--force --video raw " + dir_ / "copy.ts" + output).silent_success());
            EXPECT_EQ(read_file(dir_ / "out.yuv").size(), expected.size());
            ASSERT_TRUE(transcode("--force --video copy " + dir_ / "copy.ts " + dir_ / "copy.mp4").silent_success());
            EXPECT_EQ(ffprobe_picture_count(dir_ / "copy.mp4"), ffprobe_picture_count(damaged));
        }
        ASSERT_EQ(decoded.size(), expected.size());
        // The last group is shown as the judge shows it.
        const size_t tail = 12 * clip_.frame_size();
        EXPECT_GE(worst_frame_psnr(std::span(expected).last(tail), std::span(decoded).last(tail), clip_.frame_size()),
                  52);
        EXPECT_NE(transcode("--force --video raw,DECODER_VIDEO_CONCEAL_DEFECTS=0 " + damaged + output)
                      .messages.find("damaged"),
                  std::string::npos);
    }
    // Where the first sequence header's extension loses its identifier too, the coding extensions of the pictures tell
    // MPEG-2 still, and the first B picture is concealed as any other.
    Bytes stream = whole;
    stream.at(find_start_code(stream, kExtension, 0) + 4) |= 0xF0;
    const Bytes behind_b(stream.begin() + static_cast<ptrdiff_t>(find_picture_of_type(stream, kB)), stream.end());
    stream.at(stream.size() - behind_b.size() + find_start_code(behind_b, kExtension, 0) + 4) |= 0xF0;
    const std::string damaged = dir_.write("damaged.m2v", stream);
    ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
    EXPECT_EQ(read_file(dir_ / "out.yuv").size(), expected.size());
}

// One bit that turns the last of some zero bytes in front of a slice into 1 makes a picture start code that the slice
// follows at once, which no picture header of MPEG-2 has: its coding extension comes between (ISO/IEC 13818-2 6.2.3).
// It is damage within the picture. Read so, or copied into a transport stream and read from there, every picture is
// shown, where the stray code began a picture of its own, the times behind it moved a frame on, and the two B pictures
// behind it were dropped as out of place.
TEST_F(MpegVideo, APictureStartCodeThatASliceFollowsAtOnceIsDamageWithinThePicture) {
    constexpr uint8_t kFifthSlice = 0x05;
    enum Type { kP = 2 };
    Bytes stream = read_file(open_groups(".m2v"));
    const int pictures = ffprobe_picture_count(open_groups(".m2v"));
    const size_t picture = find_picture_of_type(stream, kP, 13);
    const Bytes behind(stream.begin() + static_cast<ptrdiff_t>(picture), stream.end());
    const Bytes stray = {0, 0, 0, 0, 0, 1, 0, 0};
    stream.insert(stream.begin() + static_cast<ptrdiff_t>(picture + find_start_code(behind, kFifthSlice, 0)),
                  stray.begin(), stray.end());
    const std::string damaged = dir_.write("damaged.m2v", stream), output = " " + dir_ / "out.yuv";
    ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / "copy.ts").silent_success());
    for (const std::string& input : {damaged, dir_ / "copy.ts"}) {
        SCOPED_TRACE(input);
        ASSERT_TRUE(transcode("--force --video raw " + input + output).silent_success());
        EXPECT_EQ(read_file(dir_ / "out.yuv").size(), pictures * clip_.frame_size());
    }
}

// Damage that takes the I picture of an open group leaves the B pictures behind it without either of the references
// they were predicted from (ISO/IEC 13818-2 6.1.1.11). Each keeps its place, shown as the reference before them, as the
// judge keeps them, read so or from a transport stream: they had been dropped, two pictures more than the judge lost.
TEST_F(MpegVideo, BPicturesThatFollowTheLossOfTheirReferencesKeepTheirPlaces) {
    constexpr uint8_t kSequenceHeader = 0xB3, kPicture = 0x00;
    Bytes stream = read_file(open_groups(".m2v"));
    const size_t group = find_start_code(stream, kSequenceHeader, 1);
    int intra = 0;
    while (find_start_code(stream, kPicture, intra) < group) ++intra;
    stream.erase(stream.begin() + static_cast<ptrdiff_t>(find_start_code(stream, kPicture, intra)),
                 stream.begin() + static_cast<ptrdiff_t>(find_start_code(stream, kPicture, intra + 1)));
    const std::string damaged = dir_.write("damaged.m2v", stream), output = " " + dir_ / "out.yuv";
    const int pictures = ffprobe_picture_count(damaged);
    ASSERT_EQ(pictures, 49);
    ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / "copy.ts").silent_success());
    for (const std::string& input : {damaged, dir_ / "copy.ts"}) {
        SCOPED_TRACE(input);
        ASSERT_TRUE(transcode("--force --video raw " + input + output).silent_success());
        EXPECT_EQ(read_file(dir_ / "out.yuv").size(), pictures * clip_.frame_size());
    }
}

// The sequence extension follows the sequence header of MPEG-2 (ISO/IEC 13818-2 6.2.2): one whose identifier damage
// changed, behind a first header whose pictures have coding extensions, which MPEG-1 pictures lack, is read as it, and
// a copy restores the identifier. The stream had been read as MPEG-1 and the job failed, as nothing could be decoded,
// where the judge decodes every picture.
TEST_F(MpegVideo, AFirstSequenceExtensionWhoseIdentifierDamageChangedIsReadAsIt) {
    constexpr uint8_t kExtension = 0xB5;
    for (const std::string name : {"whole.m2v", "whole.ts", "whole.vob", "whole.mp4", "whole.avi"}) {
        const std::string whole = open_groups(name.substr(5)), damaged = dir_ / ("damaged-" + name);
        ASSERT_TRUE(transcode("--force --video raw " + whole + " " + dir_ / "whole.yuv").silent_success());
        const Bytes expected = read_file(dir_ / "whole.yuv"), judged = ffmpeg_decode_video(whole);
        ASSERT_EQ(expected.size(), 50 * clip_.frame_size());
        // No identifier, the sequence display extension's and one that none has.
        for (const uint8_t identifier : {0x0, 0x2, 0xF}) {
            SCOPED_TRACE(name + " identifier " + std::to_string(identifier));
            Bytes stream = read_file(whole);
            uint8_t& byte = stream.at(find_start_code(stream, kExtension, 0) + 4);
            ASSERT_EQ(byte >> 4, 1);  // sequence_extension
            byte = static_cast<uint8_t>((byte & 0x0F) | identifier << 4);
            dir_.write("damaged-" + name, stream);
            ASSERT_NO_FATAL_FAILURE(expect_undamaged(damaged, expected, judged));
            for (const std::string copy : {"copy.m2v", "copy.ts", "copy.mp4"}) {
                const Bytes copied = read_file(dir_ / copy);
                EXPECT_EQ(copied.at(find_start_code(copied, kExtension, 0) + 4) >> 4, 1) << copy;
            }
        }
    }
}

// The first picture of a stream, whose damaged headers can't be read as they stand, has no picture before it that a
// decoder could conceal it from, and it had been lost, and the pictures that refer to it with it: 12 of 50 were left,
// exit 0, and a copy from a transport stream kept 13 where its type was reserved. What damage to one field or start
// code leaves of the headers tells them: the f_codes of the coding extension tell a reserved or forbidden coding type,
// or one whose fields the header is too short to hold, 15 in the directions that the picture doesn't predict from
// (ISO/IEC 13818-2 6.3.10); the extension that alone
// follows a picture header (6.2.2) is read under a damaged identifier, or found behind a damaged byte of its start
// code; a progressive sequence has frame pictures. Each picture is decoded as from the undamaged stream, and a copy
// gives the judge every picture that it shows of the damaged source.
TEST_F(MpegVideo, AFirstPictureWhoseHeadersDamageChangedIsDecodedByWhatTheyStillTell) {
    constexpr uint8_t kExtension = 0xB5;
    struct Damage {
        const char* name;
        bool in_extension;  // else in the picture header
        int byte;           // counted from the start code
        uint8_t clear, set;
    };
    // picture_coding_type stands in the bits 0x38 of the header's second byte; behind the extension's f_codes stand
    // intra_dc_precision and picture_structure.
    constexpr Damage kDamages[] = {{"reserved type 0", false, 5, 0x38, 0x00},
                                   {"reserved type 5", false, 5, 0x38, 0x28},
                                   {"forbidden type D", false, 5, 0x38, 0x20},
                                   {"type B, whose fields the header can't hold", false, 5, 0x38, 0x18},
                                   {"identifier", true, 4, 0x00, 0xF0},
                                   {"start code prefix", true, 0, 0x00, 0x80},
                                   {"reserved structure", true, 6, 0x03, 0x00}};
    for (const std::string name : {"whole.m2v", "whole.ts", "whole.vob"}) {
        const std::string whole = open_groups(name.substr(5)), damaged = dir_ / ("damaged-" + name);
        ASSERT_TRUE(transcode("--force --video raw " + whole + " " + dir_ / "whole.yuv").silent_success());
        const Bytes expected = read_file(dir_ / "whole.yuv");
        ASSERT_EQ(expected.size(), 50 * clip_.frame_size());
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(name + " " + damage.name);
            Bytes stream = read_file(whole);
            const size_t picture = find_picture_of_type(stream, 1);
            const Bytes behind(stream.begin() + static_cast<ptrdiff_t>(picture), stream.end());
            const size_t extension = picture + find_start_code(behind, kExtension, 0);
            ASSERT_EQ(stream.at(extension + 4) >> 4, 8);  // picture_coding_extension
            uint8_t& byte = stream.at((damage.in_extension ? extension : picture) + damage.byte);
            byte = static_cast<uint8_t>((byte & ~damage.clear) | damage.set);
            dir_.write("damaged-" + name, stream);
            ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
            EXPECT_TRUE(read_file(dir_ / "out.yuv") == expected);
            const int shown = ffprobe_picture_count(damaged);
            for (const std::string copy : {"copy.ts", "copy.mp4"}) {
                ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / copy).silent_success()) << copy;
                EXPECT_GE(ffprobe_picture_count(dir_ / copy), shown) << copy;
            }
        }
    }
}

// A picture header whose extra_bit_picture damage set in front of its end announces extra information that isn't there
// (ISO/IEC 13818-2 6.2.3.1); decoders discard such information, and the picture is decoded, as the judge decodes it. It
// had been lost, and with the first I picture the two B pictures behind it too, exit 0.
TEST_F(MpegVideo, APictureHeaderWhoseExtraBitWasSetKeepsItsPicture) {
    enum Type { kI = 1, kB = 3 };
    const Bytes whole = read_file(open_groups(".m2v"));
    for (const auto& [type, first] : {std::pair{kI, 0}, {kB, 20}}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        Bytes stream = whole;
        // Behind temporal_reference, picture_coding_type, vbv_delay and a full_pel and f_code for each direction.
        const size_t bit = 8 * (find_picture_of_type(stream, type, first) + 4) + 29 + 4 * (type == kB ? 2 : 0);
        stream.at(bit / 8) |= 0x80 >> (bit % 8);
        const std::string damaged = dir_.write("damaged.m2v", stream);
        ASSERT_EQ(ffprobe_picture_count(damaged), 50);
        ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
        EXPECT_EQ(read_file(dir_ / "out.yuv").size(), 50 * clip_.frame_size());
    }
}

// A P picture of a progressive sequence whose repeat_first_field damage set is shown for two frame periods (ISO/IEC
// 13818-2 6.3.10); the B pictures in front of it are shown once each all the same, and none is lost. They had been
// taken to repeat too, which put the P picture two frames late, among the B pictures behind it: two were lost, exit 0.
TEST_F(MpegVideo, APictureOfAProgressiveSequenceThatRepeatsMovesNoOther) {
    constexpr uint8_t kExtension = 0xB5;
    constexpr int kP = 2;
    Bytes stream = read_file(open_groups(".m2v"));
    const Bytes behind(stream.begin() + static_cast<ptrdiff_t>(find_picture_of_type(stream, kP)), stream.end());
    const size_t at = stream.size() - behind.size() + find_start_code(behind, kExtension, 0);
    ASSERT_EQ(stream.at(at + 4) >> 4, 8);  // picture_coding_extension
    // Behind the f_codes, intra_dc_precision, picture_structure and six flags.
    ASSERT_EQ(stream.at(at + 7) & 0x02, 0);
    stream[at + 7] |= 0x02;
    const std::string damaged = dir_.write("damaged.m2v", stream);
    ASSERT_EQ(ffprobe_picture_count(damaged), 50);
    ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
    EXPECT_EQ(read_file(dir_ / "out.yuv").size(), 50 * clip_.frame_size());
}

// A flipped bit of a repeated sequence extension (ISO/IEC 13818-2 6.3.5) leaves the coding as the header before it
// set it, and every picture is decoded as it was, in each container, rather than the whole job failing: one in the size
// that it adds (vertical_size_extension) makes pictures of 8480 lines, more macroblocks than the I picture behind it
// has bytes; one in chroma_format makes 4:4:4, which no profile carries, of a Main profile's 4:2:0, or 4:2:2, which the
// Main profile doesn't carry. A copy carries the extension in force in place of one that decoding passes over, and the
// judge decodes it as the undamaged stream, where it decoded the group as 4:4:4 or 4:2:2, from MP4 and AVI too.
TEST_F(MpegVideo, ARepeatedSequenceHeaderThatDamageChangedLeavesTheCodingAsItWas) {
    constexpr uint8_t kSequenceHeader = 0xB3, kExtension = 0xB5;
    struct Damage {
        const char* name;
        int byte;            // counted from the extension's start code
        uint8_t field, was;  // the bits of the fields that the flip falls in, and what they held
        uint8_t set;
        bool copied_whole;  // a copy carries the extension in force
    };
    // Behind profile_and_level_indication: progressive_sequence, chroma_format, horizontal_size_extension and
    // vertical_size_extension.
    constexpr Damage kDamages[] = {{"size", 6, 0x60, 0x00, 0x40, false},
                                   {"chroma 4:4:4", 5, 0x06, 0x02, 0x04, true},
                                   {"chroma 4:2:2", 5, 0x06, 0x02, 0x06, true}};
    for (const std::string name : {"whole.m2v", "whole.ts", "whole.vob", "whole.mp4", "whole.avi"}) {
        const std::string whole = dir_ / name, damaged = dir_ / ("damaged-" + name);
        // Pictures of little detail, whose I pictures hold few bytes.
        ffmpeg("-f lavfi -i color=black:s=352x288:r=25:d=1.2,noise=alls=4:allf=t -c:v mpeg2video -bf 2 -g 12 " + whole);
        ASSERT_TRUE(transcode("--force --video raw " + whole + " " + dir_ / "whole.yuv").silent_success());
        const Bytes judged = ffmpeg_decode_video(whole);
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(name + " " + damage.name);
            Bytes stream = read_file(whole);
            const Bytes behind(stream.begin() + static_cast<ptrdiff_t>(find_start_code(stream, kSequenceHeader, 1)),
                               stream.end());
            const size_t at = stream.size() - behind.size() + find_start_code(behind, kExtension, 0);
            ASSERT_EQ(stream.at(at + 4) >> 4, 1);  // sequence_extension
            ASSERT_EQ(stream.at(at + damage.byte) & damage.field, damage.was);
            stream[at + damage.byte] ^= damage.set;
            dir_.write("damaged-" + name, stream);
            ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
            EXPECT_EQ(read_file(dir_ / "out.yuv").size(), 30u * 352 * 288 * 3 / 2);
            EXPECT_TRUE(read_file(dir_ / "out.yuv") == read_file(dir_ / "whole.yuv"));
            if (!damage.copied_whole) continue;
            for (const std::string copy : {"copy.m2v", "copy.ts", "copy.mp4"}) {
                SCOPED_TRACE(copy);
                ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / copy).silent_success());
                EXPECT_TRUE(ffmpeg_decode_video(dir_ / copy) == judged);
            }
        }
    }
}

// A first sequence header whose frame_rate_code damage made forbidden or reserved (ISO/IEC 13818-2 Table 6-4, ISO/IEC
// 11172-2 2.4.3.2) goes by the rate of the header that the next group repeats, of the stamps of a transport or program
// stream, or of an MP4 file's times, and every copy carries that rate in its first header, as the judge probes it: the
// first group had been lost with success from a transport or program stream, 38 of 50 pictures, and an elementary
// stream was refused as damaged; copies from a transport or program stream or an MP4 file kept the damaged code, and
// an elementary stream copied from one probed at 299/12. A rate that the code names only with the sequence extension,
// as 15/s, was named by none: the copies kept the damaged code, and an elementary stream copied probed at 115/4.
TEST_F(MpegVideo, AFirstSequenceHeaderWhoseRateDamageTookGoesByTheRateOfTheNext) {
    constexpr uint8_t kSequenceHeader = 0xB3;
    const auto probe = [](const std::string& file) {
        return ffprobe("-v error -show_entries stream=r_frame_rate,avg_frame_rate -of csv=p=0 " + file);
    };
    const std::string mpeg1 = std::regex_replace(kOpenGroups, std::regex("mpeg2video"), "mpeg1video");
    // One group at 15/s, which the code of 25/s names with frame_rate_extension_n and _d of 2 and 4 (6.3.5), so that
    // only the stamps or the times tell the rate.
    const std::string one_group = "-f lavfi -i testsrc2=s=176x144:r=15:d=2 -c:v mpeg2video -bf 2 -g 100 ";
    const std::string copies[] = {"copy.m2v", "copy.ts", "copy.mpg", "copy.mp4"};
    for (const auto& [encoding, name, pictures] : {std::tuple{kOpenGroups, "whole.m2v", 50},
                                                   {kOpenGroups, "whole.ts", 50},
                                                   {kOpenGroups, "whole.vob", 50},
                                                   {kOpenGroups, "whole.mp4", 50},
                                                   {mpeg1, "whole.m1v", 50},
                                                   {mpeg1, "whole.mpg", 50},
                                                   {mpeg1, "whole.mp4", 50},
                                                   {one_group, "whole.ts", 30},
                                                   {one_group, "whole.vob", 30},
                                                   {one_group, "whole.mp4", 30}}) {
        const std::string whole = dir_ / name, damaged = dir_ / ("damaged-" + std::string(name));
        ffmpeg(encoding + whole);
        ASSERT_TRUE(transcode("--force --video raw " + whole + " " + dir_ / "whole.yuv").silent_success());
        const Bytes expected = read_file(dir_ / "whole.yuv"), judged = ffmpeg_decode_video(whole);
        ASSERT_EQ(expected.size(), static_cast<size_t>(pictures) * clip_.frame_size());
        std::vector<std::string> probed;
        for (const std::string& copy : copies) {
            ASSERT_TRUE(transcode("--force --video copy " + whole + " " + dir_ / copy).silent_success());
            probed.push_back(probe(dir_ / copy));
        }
        for (const uint8_t code : {0x0, 0xF}) {
            SCOPED_TRACE(name + std::string(" frame_rate_code ") + std::to_string(code));
            Bytes stream = read_file(whole);
            // Behind the start code, the sizes and aspect_ratio_information.
            uint8_t& rate = stream.at(find_start_code(stream, kSequenceHeader, 0) + 7);
            rate = static_cast<uint8_t>((rate & 0xF0) | code);
            dir_.write("damaged-" + std::string(name), stream);
            ASSERT_NO_FATAL_FAILURE(expect_undamaged(damaged, expected, judged));
            ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / "copy.mpg").silent_success());
            EXPECT_TRUE(ffmpeg_decode_video(dir_ / "copy.mpg") == judged);
            for (size_t index = 0; index < std::size(copies); ++index) {
                const Bytes copied = read_file(dir_ / copies[index]);
                EXPECT_EQ(copied.at(find_start_code(copied, kSequenceHeader, 0) + 7) & 0x0F, 3) << copies[index];
                EXPECT_EQ(probe(dir_ / copies[index]), probed[index]) << copies[index];
            }
        }
    }
}

// A first sequence header that damage made declare 4095x4095 pixels over pictures of 176x144 is refused with the size
// and the bytes that can't code it; the job had failed as an invalid stream and no more.
TEST_F(MpegVideo, ASequenceHeaderThatDeclaresMoreThanItsPicturesCodeIsRefusedWithItsSize) {
    constexpr uint8_t kSequenceHeader = 0xB3;
    for (const std::string name : {"in.m2v", "in.vob"}) {
        SCOPED_TRACE(name);
        Bytes stream = read_file(open_groups(name.substr(2)));
        // Each group repeats it.
        for (int nth = 0; find_start_code(stream, kSequenceHeader, nth) < stream.size(); ++nth)
            std::fill_n(&stream[find_start_code(stream, kSequenceHeader, nth) + 4], 3, uint8_t{0xFF});
        const std::string damaged = dir_.write("damaged-" + name, stream), out = dir_ / "out.yuv";
        const CommandResult result = transcode("--force --video raw,size=176x144 " + damaged + " " + out);
        EXPECT_TRUE(refused(result,
                            {"Invalid stream (Input #0 (" + damaged +
                                 ") stream #0 (video MPEG2_Video) can't be decoded. An intra picture of at most ",
                             " bytes can't code the 4095x4095 pixels (65536 macroblocks) that its sequence header "
                             "declares: each macroblock takes at least a byte.)"},
                            out));
    }
}

// A repeated sequence header holds the values of the first (ISO/IEC 13818-2 6.1.1.6), and the start code of a slice
// tells its row of macroblocks (6.3.16). A first header of a transport or program stream whose size damage changed to
// one beyond its level, or to rows that its picture's slices don't end in, takes the size that the header of the next
// group states and the slices bear out: 176x144 that damage made 8368x144 or 176x4240 had been refused as "far
// smaller than the input declares", and 176x128 cut the first group's pictures, where the judge shows them whole.
TEST_F(MpegVideo, AFirstSequenceHeaderWhoseSizeDamageChangedTakesTheSizeThatTheNextHeaderAndTheSlicesAgreeOn) {
    constexpr uint8_t kSequenceHeader = 0xB3, kExtension = 0xB5;
    enum Unit { kHeader, kSequenceExtension };
    for (const std::string name : {"whole.ts", "whole.vob"}) {
        const std::string whole = open_groups(name.substr(5)), damaged = dir_ / ("damaged-" + name);
        ASSERT_TRUE(transcode("--force --video raw " + whole + " " + dir_ / "whole.yuv").silent_success());
        const Bytes expected = read_file(dir_ / "whole.yuv"), judged = ffmpeg_decode_video(whole);
        ASSERT_EQ(expected.size(), 50 * clip_.frame_size());
        // Behind the start code: the sizes; behind the extension's identifier, their high bits.
        for (const auto& [unit, at, bit] : {std::tuple{kSequenceExtension, 5, 0x01},  // 8368x144
                                            {kSequenceExtension, 6, 0x20},            // 176x4240
                                            {kHeader, 6, 0x10}}) {                    // 176x128
            SCOPED_TRACE(name + " byte " + std::to_string(at) + " bit " + std::to_string(bit));
            Bytes stream = read_file(whole);
            stream.at(find_start_code(stream, unit == kHeader ? kSequenceHeader : kExtension, 0) + at) ^= bit;
            dir_.write("damaged-" + name, stream);
            ASSERT_NO_FATAL_FAILURE(expect_undamaged(damaged, expected, judged));
            EXPECT_EQ(ffprobe("-v error -show_entries stream=width,height -of csv=p=0 " + dir_ / "copy.mp4"),
                      "176,144,");
        }
    }
}

// The B pictures of the group with losses are shown before its I picture, so the next group follows that picture.
TEST_F(MpegVideo, PicturesBehindOnesLostWithoutTraceAreShownAsTheJudgeShowsThem) {
    const std::string damaged = lose_two_b_pictures(dir_, read_file(open_groups(".m2v")));
    const Bytes expected = ffmpeg_decode_video(damaged);
    ASSERT_EQ(expected.size(), 48 * clip_.frame_size());
    for (const std::string copy : {"", "copy.ts", "copy.mpg"}) {
        SCOPED_TRACE(copy);
        std::string input = damaged;
        if (!copy.empty()) {
            ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / copy).silent_success());
            input = dir_ / copy;
            EXPECT_EQ(ffmpeg_decode_video(input).size(), expected.size());
        }
        ASSERT_TRUE(transcode("--force --video raw " + input + " " + dir_ / "out.yuv").silent_success());
        const Bytes decoded = read_file(dir_ / "out.yuv");
        ASSERT_EQ(decoded.size(), expected.size());
        EXPECT_GE(worst_frame_psnr(expected, decoded, clip_.frame_size()), 52);
    }
}

// A flipped bit of temporal_reference (ISO/IEC 13818-2 6.3.9) moves a picture's place in the count of its group, where
// the packets of a transport or program stream stamp every picture: the stamps keep their clock around it, decoded a
// frame apart and presented a whole number of fields later, and the picture keeps its stamp. Of the first picture, or
// the second, the count had been taken for the truth and its stamp for the damage: a copy into MP4 showed them and the
// pictures that the count placed from them 0.3 to 1.4 s late, and two pictures were lost.
TEST_F(MpegVideo, APictureWhoseTemporalReferenceDamageChangedKeepsItsStamp) {
    constexpr uint8_t kPicture = 0x00;
    const auto times = [](const std::string& path) {
        return ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + path);
    };
    for (const std::string name : {"whole.ts", "whole.vob"}) {
        const std::string whole = open_groups(name.substr(5)), damaged = dir_ / ("damaged-" + name);
        ASSERT_TRUE(transcode("--force --video copy " + whole + " " + dir_ / "whole.mp4").silent_success());
        for (const auto& [picture, bit] : {std::pair{0, 0x08}, {1, 0x04}}) {
            SCOPED_TRACE(name + " picture " + std::to_string(picture));
            Bytes stream = read_file(whole);
            stream.at(find_start_code(stream, kPicture, picture) + 4) ^= bit;
            dir_.write("damaged-" + name, stream);
            ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / "copy.mp4").silent_success());
            EXPECT_EQ(times(dir_ / "copy.mp4"), times(dir_ / "whole.mp4"));
            ASSERT_TRUE(transcode("--force --video raw " + damaged + " " + dir_ / "out.yuv").silent_success());
            EXPECT_EQ(read_file(dir_ / "out.yuv").size(), 50 * clip_.frame_size());
        }
    }
}

// Damage that takes the B pictures behind a group's I picture leaves no trace that the stream's times count; the
// times that are shown increase all the same.
TEST_F(MpegVideo, PicturesLostWithoutTraceLeaveTheTimesIncreasing) {
    const std::string damaged = lose_two_b_pictures(dir_, read_file(open_groups(".m2v")));
    // The WebM writer refuses a time that goes back.
    const CommandResult result = transcode("--force --video vp8 " + damaged + " " + dir_ / "out.webm");
    ASSERT_TRUE(result.silent_success()) << result.messages;
    std::istringstream times(
        ffprobe("-select_streams v -show_entries frame=pts_time -of default=nw=1:nk=1 " + dir_ / "out.webm"));
    const std::vector<double> shown{std::istream_iterator<double>(times), {}};
    EXPECT_GE(shown.size(), 46u);
    EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal<>()), shown.end());
}

// Junk over the sequence and group headers of the second group and its I picture leaves the group's B and P pictures
// counting their temporal references from 0 again, behind no header: they are a new group, shown after every picture
// of the one before, and no two pictures share a time, in an elementary stream read or in a copy.
TEST_F(MpegVideo, AGroupWhoseHeaderAndIPictureDamageTookIsShownAfterTheOneBefore) {
    Bytes stream = read_file(open_groups(".m2v"));
    const Bytes group_code{0, 0, 1, 0xB8}, sequence_code{0, 0, 1, 0xB3};
    const auto first_group = std::search(stream.begin(), stream.end(), group_code.begin(), group_code.end());
    const auto second_group = std::search(first_group + 4, stream.end(), group_code.begin(), group_code.end());
    const auto sequence_header =
        std::find_end(stream.begin(), second_group, sequence_code.begin(), sequence_code.end());
    ASSERT_NE(second_group, stream.end());
    // Bytes that count up hold no start code.
    for (auto at = sequence_header - 40; at < sequence_header + 4096; ++at)
        *at = static_cast<uint8_t>(at - stream.begin());
    const std::string damaged = dir_.write("damaged.m2v", stream);
    for (const std::string copy : {"copy.mp4", "copy.ts"}) {
        ASSERT_TRUE(transcode("--force --video copy " + damaged + " " + dir_ / copy).silent_success()) << copy;
        std::istringstream times(
            ffprobe("-select_streams v -show_entries packet=pts -of default=nw=1:nk=1 " + dir_ / copy));
        std::vector<int64_t> shown{std::istream_iterator<int64_t>(times), {}};
        // The two B pictures and the I picture of the second group are lost, or cut short and concealed.
        EXPECT_GE(shown.size(), 47u) << copy;
        std::ranges::sort(shown);
        EXPECT_EQ(std::ranges::adjacent_find(shown), shown.end()) << copy;
    }
}

// Soft telecine: pictures at 23.976 a second, coded for 29.97, repeat a field on every other one, 3:2 (ISO/IEC
// 13818-2 6.3.10). 48 such pictures show 120 fields, 47 show 118; the last of 47 shows 3, the last of 48 shows 2.
class Telecined : public MpegVideo {
protected:
    /// The elementary stream of so many pictures, with B pictures shown before those decoded ahead of them if asked.
    std::string telecined(int pictures = 48, bool b_pictures = false) {
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=30000/1001 -frames:v " + std::to_string(pictures) +
               " -c:v mpeg2video -bf " + (b_pictures ? "2" : "0") + " " + dir_ / "plain.m2v");
        Bytes stream = read_file(dir_ / "plain.m2v");
        // The sequence is no longer progressive_sequence, so that a repeated field is one; its frames stay
        // progressive. top_field_first and repeat_first_field take turns in the order of display, which
        // temporal_reference counts from each group's start: 3, 2, 3 and 2 fields.
        constexpr uint8_t kGroup = 0xB8, kPicture = 0x00, kExtension = 0xB5;
        constexpr uint8_t kSequenceExtension = 1, kPictureCodingExtension = 8, kProgressiveSequence = 0x08;
        constexpr uint8_t kTopFieldFirst = 0x80, kRepeatFirstField = 0x02;
        constexpr uint8_t kPulldown[] = {kTopFieldFirst | kRepeatFirstField, 0, kRepeatFirstField, kTopFieldFirst};
        int coded = 0, group_start = 0, in_group = 0, shown_at = 0;
        for (size_t at = 0; at + 8 < stream.size(); ++at) {
            if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
            const uint8_t code = stream[at + 3];
            if (code == kGroup) group_start += std::exchange(in_group, 0);
            if (code == kPicture) {
                shown_at = group_start + (stream[at + 4] << 2 | stream[at + 5] >> 6);
                ++in_group;
            }
            if (code != kExtension) continue;
            if (stream[at + 4] >> 4 == kSequenceExtension) stream[at + 5] &= ~kProgressiveSequence;
            if (stream[at + 4] >> 4 == kPictureCodingExtension) {
                stream[at + 7] = (stream[at + 7] & ~(kTopFieldFirst | kRepeatFirstField)) | kPulldown[shown_at % 4];
                ++coded;
            }
        }
        EXPECT_EQ(coded, pictures);
        return dir_.write("telecined.m2v", stream);
    }

    static constexpr double kField = 1001 / 60000.0;
};

// A program stream that stamps none of the pictures still shows them for as long as the elementary stream.
TEST_F(Telecined, UnstampedPicturesThatRepeatAFieldLastThreeFields) {
    const std::string telecined = this->telecined(), unstamped = dir_ / "unstamped.mpg";
    ffmpeg("-i " + telecined + " -f lavfi -i sine=d=2.002 -c:v copy -c:a mp2 -f vob " + unstamped);
    ASSERT_EQ(
        ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + unstamped).find_first_of("0123456789"),
        std::string::npos);

    const double shown = 120 * kField;
    for (const std::string& path : {telecined, unstamped})
        EXPECT_NEAR(probed_duration(probe(path).text(), "v"), shown, 0.001);
    for (const std::string name : {"copy.mp4", "copy.ts"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + unstamped + " " + dir_ / name).silent_success());
        const std::string pictures =
            ffprobe("-select_streams v -show_entries packet=pts_time -of default=nw=1:nk=1 " + dir_ / name);
        std::istringstream times(pictures);
        std::vector<double> starts{std::istream_iterator<double>(times), {}};
        std::ranges::sort(starts);
        ASSERT_EQ(starts.size(), 48u);
        EXPECT_NEAR(starts.back() - starts.front(), shown - 2 / (60000 / 1001.0), 0.002);
        EXPECT_NEAR(starts[4] - starts[0], 10 / (60000 / 1001.0), 0.002);
    }
}

// Where a packet's stamp is the first picture's in it, as where several pictures share a packet, the pictures behind
// the last stamp are shown for the fields that each states, and the picture of the latest stamp for its own: here the
// last shows three. With B pictures, the stamped picture may be a B picture whose decoding stamp, as a copy from MP4
// gives it, lies before its presentation.
TEST_F(Telecined, StampedPicturesThatRepeatAFieldLastTheirFields) {
    for (const bool b_pictures : {false, true}) {
        SCOPED_TRACE(b_pictures ? "with B pictures" : "without B pictures");
        const std::string telecined = this->telecined(47, b_pictures), timed = dir_ / "timed.mp4";
        ASSERT_TRUE(transcode("--force --video copy " + telecined + " " + timed).silent_success());
        const std::string ours = dir_ / "ours.mpg", theirs = dir_ / "theirs.mpg", theirs_ts = dir_ / "theirs.ts";
        ASSERT_TRUE(transcode("--force --video copy " + telecined + " " + ours).silent_success());
        ffmpeg("-i " + timed + " -c:v copy -f vob " + theirs);
        ffmpeg("-i " + timed + " -c:v copy -f mpegts " + theirs_ts);
        for (const std::string& path : {ours, theirs, theirs_ts}) {
            SCOPED_TRACE(path);
            const std::string pictures = ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + path);
            ASSERT_NE(pictures.find_first_of("0123456789"), std::string::npos);
            EXPECT_NEAR(probed_duration(probe(path).text(), "v"), 118 * kField, 0.001);
        }
    }
}

// Under 3:2 pulldown every other picture begins half-way between two ticks of the 90 kHz time stamps. Rounded one
// way here and the other there, two pictures a frame period apart came within a tick of the same frame of the coded
// rate, and ffmpeg, which times them at that rate, took them for one ("non monotonically increasing dts").
TEST_F(Telecined, PicturesBetweenTwoTimeStampTicksStayInOrderAtTheCodedRate) {
    const std::string telecined = this->telecined(48, true);
    for (const std::string name : {"copy.ts", "copy.mpg", "h264.ts"}) {
        SCOPED_TRACE(name);
        const std::string video = name == "h264.ts" ? "h264" : "copy";
        ASSERT_TRUE(transcode("--force --video " + video + " " + telecined + " " + dir_ / name).silent_success());
        EXPECT_EQ(run_ffmpeg("-v warning -i " + dir_ / name + " -f null -").messages, "");
    }
}

// An MP4 copy's last picture lasts the fields that it states, in its sample table and in the track's duration alike,
// whether it shows three after two or two after three, whether B pictures make it another than the one decoded last,
// and whether the copy comes from the elementary stream or from a program or transport stream that stamps each
// picture. Each of these inputs lasts as long.
TEST_F(Telecined, AnMp4CopyEndsWhereItsLastPictureDoes) {
    for (const bool b_pictures : {false, true}) {
        for (const auto& [pictures, fields] : {std::pair{47, 118}, {48, 120}}) {
            const std::string telecined = this->telecined(pictures, b_pictures);
            const std::string name = std::to_string(pictures) + (b_pictures ? "b" : "");
            for (const char* kind : {"m2v", "mpg", "ts"}) {
                SCOPED_TRACE(name + " " + kind);
                std::string input = telecined;
                if (kind != std::string("m2v")) {
                    input = dir_ / (name + "." + kind);
                    ASSERT_TRUE(transcode("--force --video copy " + telecined + " " + input).silent_success());
                }
                EXPECT_NEAR(probed_duration(probe(input).text(), "v"), fields * kField, 1e-4);
                const std::string mp4 = dir_ / (name + "-" + kind + ".mp4");
                ASSERT_TRUE(transcode("--force --video copy " + input + " " + mp4).silent_success());
                EXPECT_NEAR(probed_duration(probe(mp4).text(), "v"), fields * kField, 1e-4);
                EXPECT_NEAR(std::stod(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + mp4)),
                            fields * kField, 1e-4);
            }
        }
    }
}

// Frames coded as two field pictures each (ISO/IEC 13818-2 6.1.1.4), as broadcasts code them: the judge's intra
// frames of 64x32 become the fields of 64x64 frames, as the macroblocks of an intra picture are coded alike in field
// and frame pictures whose prediction and transform are of frames (6.2.5.1). Both fields of a frame share its
// temporal_reference (6.3.9), and no group or sequence header stands between them.
class FieldPictures : public MpegVideo {
protected:
    static constexpr int kFrames = 4;

    std::string field_pictures() {
        ffmpeg("-f lavfi -i testsrc2=s=64x32:r=25 -frames:v " + std::to_string(2 * kFrames) + " -c:v mpeg2video -g 1 " +
               dir_ / "frames.m2v");
        const Bytes frames = read_file(dir_ / "frames.m2v");
        constexpr uint8_t kSequenceHeader = 0xB3, kGroup = 0xB8, kPicture = 0x00, kExtension = 0xB5;
        constexpr uint8_t kSequenceExtension = 1, kPictureCodingExtension = 8, kProgressiveSequence = 0x08;
        constexpr uint8_t kFramePredFrameDct = 0x40, kChroma420Type = 0x01, kProgressiveFrame = 0x80;
        constexpr uint8_t kTopField = 1, kBottomField = 2;
        std::vector<size_t> starts;
        for (size_t at = 0; at + 3 < frames.size(); ++at)
            if (frames[at] == 0 && frames[at + 1] == 0 && frames[at + 2] == 1) starts.push_back(at);
        starts.push_back(frames.size());
        Bytes fields, headers;
        int pictures = 0;
        for (size_t n = 0; n + 1 < starts.size(); ++n) {
            Bytes unit(frames.begin() + starts[n], frames.begin() + starts[n + 1]);
            const uint8_t code = unit[3];
            const int extension = code == kExtension && unit.size() > 8 ? unit[4] >> 4 : -1;
            if (code == kSequenceHeader) unit[6] = 64;  // vertical_size_value, from 32
            if (code == kExtension && extension == kSequenceExtension) unit[5] &= ~kProgressiveSequence;
            if (code == kExtension && extension == kPictureCodingExtension) {
                unit[6] = (unit[6] & ~3) | (pictures % 2 == 1 ? kTopField : kBottomField);
                unit[7] &= ~(kFramePredFrameDct | kChroma420Type);
                unit[8] &= ~kProgressiveFrame;
            }
            const bool is_header =
                code == kSequenceHeader || code == kGroup || (code == kExtension && extension == kSequenceExtension);
            if (is_header) {
                headers.insert(headers.end(), unit.begin(), unit.end());
                continue;
            }
            if (code == kPicture && pictures++ % 2 == 0) fields.insert(fields.end(), headers.begin(), headers.end());
            if (code == kPicture) headers.clear();
            fields.insert(fields.end(), unit.begin(), unit.end());
        }
        EXPECT_EQ(pictures, 2 * kFrames);
        return dir_.write("fields.m2v", fields);
    }
};

// An MP4 sample is an access unit: a frame coded as two field pictures is one, both fields in the sample, at the first
// field's time, for the frame's period, a sync sample where the first field is an I picture. A sample for each field
// was shown for half a period at twice the rate. So is the copy from an elementary, program or transport stream, which
// give the fields one at a time, and from an MP4 file that holds both in one sample.
TEST_F(FieldPictures, AFrameOfTwoFieldPicturesIsOneSampleOfAnMp4Copy) {
    const std::string stream = field_pictures();
    const std::string video = " -map 0:v -c copy -f data -";
    const Bytes expected = ffmpeg("-i " + stream + video);
    // The judge's strictness takes a field picture for damage.
    const auto pictures_decoded = [](const std::string& path) {
        return ffmpeg("-i " + path + " -vsync passthrough -f rawvideo -").size() / (64 * 64 * 3 / 2);
    };
    ASSERT_EQ(pictures_decoded(stream), kFrames);
    std::vector<std::string> inputs = {stream, dir_ / "ours.ts", dir_ / "ours.mpg"};
    for (const std::string& copy : std::span(inputs).subspan(1))
        ASSERT_TRUE(transcode("--force --video copy " + stream + " " + copy).silent_success());
    ffmpeg("-fflags +genpts -r 25 -i " + stream + " -c copy " + dir_ / "theirs.ts");
    ffmpeg("-i " + stream + " -c copy " + dir_ / "theirs.mp4");
    inputs.insert(inputs.end(), {dir_ / "theirs.ts", dir_ / "theirs.mp4"});
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string copy = dir_ / "copy.mp4";
        ASSERT_TRUE(transcode("--force --video copy " + input + " " + copy).silent_success());
        EXPECT_EQ(
            ffprobe("-select_streams v -show_entries stream=r_frame_rate,nb_frames -of default=nw=1:nk=1 " + copy),
            "25/1\n" + std::to_string(kFrames));
        const std::string samples =
            ffprobe("-select_streams v -show_entries packet=duration_time,flags -of csv=p=0 " + copy);
        std::string each = "0.040000,K__";
        for (int frame = 1; frame < kFrames; ++frame) each += "\n0.040000,K__";
        EXPECT_EQ(samples, each);
        EXPECT_TRUE(ffmpeg("-i " + copy + video) == expected);
        EXPECT_EQ(pictures_decoded(copy), kFrames);
    }
}

// A seek starts the decoded pictures with the frame on screen at the seek time, from its first field's time and for its
// whole period, also where the time falls in its second field's half: a stream of fields gives each its own sample,
// and the second field's time was taken for the frame's start, which then lasted half a period.
TEST_F(FieldPictures, ASeekIntoTheSecondFieldStartsItsFrameWhole) {
    const std::string fields = field_pictures(), stream = dir_ / "fields.ts";
    ASSERT_TRUE(transcode("--force --video copy " + fields + " " + stream).silent_success());
    for (const std::string seek : {"0.05", "0.07"}) {
        SCOPED_TRACE(seek);
        const std::string tail = dir_ / "tail.webm";
        ASSERT_TRUE(transcode("--force --seek " + seek + " --video vp8 " + stream + " " + tail).silent_success());
        EXPECT_EQ(ffprobe("-select_streams v -show_entries packet=pts -of csv=p=0 " + tail), "0\n40\n80");
    }
}

// Pushed as coded packets, as a probe of the file describes them, the pictures come whole, as a job pulls them or a
// file holds them: a sample cut from the stream at any other place is refused, not decoded as a damaged picture.
TEST_F(MpegVideo, PushedPicturesComeWholeAndAPieceOfOneIsRefused) {
    for (const std::string pin : {"mpeg1", "mpeg2"}) {
        SCOPED_TRACE(pin);
        const std::string stream = encode(pin, pin + ".m2v");
        const auto probe = adopt(crv_create_media_info());
        probe->setInputFile(toUtf16(stream).c_str());
        ASSERT_TRUE(probe->open());
        const auto pushed = [&](const std::vector<Packet>& samples) {
            Job job(host_socket({adopt(probe->streams()->at(0)->clone())}), host_socket({raw_video(176, 144)}));
            return job.push_and_pull(samples).size();
        };
        Job pull(file_socket(stream), host_socket({video_of(StreamType::Unknown)}));
        ASSERT_TRUE(pull->open()) << pull.outcome();
        EXPECT_EQ(pushed(pull.pull_all()), size_t(clip_.frame_count()));
        EXPECT_EQ(pushed(pieces_of(read_file(stream), 1 << 20)), size_t(clip_.frame_count()));
        for (const size_t size : {188, 4096}) {
            Job job(host_socket({adopt(probe->streams()->at(0)->clone())}), host_socket({raw_video(176, 144)}));
            ASSERT_TRUE(job->open()) << job.outcome();
            bool taken = true;
            for (const Packet& piece : pieces_of(read_file(stream), size))
                if (!(taken = job->push(0, sample_of(piece.bytes).get()))) break;
            EXPECT_FALSE(taken);
            const Outcome outcome = job.outcome();
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidParams),
                                {"The " + std::to_string(size) +
                                 " bytes of a sample pushed to input #0 begin inside a "
                                 "picture: coded MPEG video is pushed in whole pictures"}));
        }
    }
}

}  // namespace
}  // namespace jobs
