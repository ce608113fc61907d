// An output pin that leaves its bit rate open takes the input's where the coding stays the same and the sound has no
// more samples a second. That rate is no demand of the host's: where the encoder can't code the sound at it, the job
// codes at the rate that the encoder takes when none is given. A rate that the host sets is still refused by its value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <regex>
#include <sstream>

#include "jobs/support/job.h"
#include "support/quality.h"

namespace jobs {
namespace {

class BitRates : public testing::Test {
protected:
    void SetUp() override {
        const std::string tone = "-f lavfi -i sine=f=440:r=48000:d=1 -ac 2 ";
        ffmpeg(tone + "-c:a mp2 -b:a 384k " + dir_ / "mp2-384k.mp2");
        ffmpeg(tone + "-c:a ac3 -b:a 640k " + dir_ / "ac3-640k.ac3");
        ffmpeg(tone + dir_ / "pcm.wav");
    }

    /// The coding and the bit rate of the first sound stream, as ffprobe reads them.
    std::string probed(const std::string& path) const {
        return ffprobe("-select_streams a:0 -show_entries stream=codec_name,bit_rate -of csv=p=0 " + path);
    }

    const TempDir dir_;
};

TEST_F(BitRates, ARateThatTheOutputTookFromItsInputNeverFailsTheJob) {
    for (const char* source : {"mp2-384k.mp2", "ac3-640k.ac3", "pcm.wav"}) {
        for (const auto& [pin, output, coding] : {std::tuple{"mp3", "out.mp3", "mp3"},
                                                  {"mp3", "out.ts", "mp3"},
                                                  {"mp3,channels=1", "out.mp4", "mp3"},
                                                  {"mp3,rate=22050", "out.mp3", "mp3"},
                                                  {"mp2,rate=44100", "out.mpg", "mp2"},
                                                  {"mp2,channels=1", "out.mp2", "mp2"},
                                                  {"mp2,rate=24000", "out.ts", "mp2"},
                                                  {"aac", "out.mp4", "aac"},
                                                  {"aac,channels=1,rate=8000", "out.ts", "aac"},
                                                  {"vorbis", "out.ogg", "vorbis"}}) {
            const std::string from = dir_ / source, to = dir_ / output;
            SCOPED_TRACE(std::string(source) + " --audio " + pin + " " + output);
            const CommandResult result = transcode("--force --audio " + std::string(pin) + " " + from + " " + to);
            ASSERT_EQ(result.exit_status, 0) << result.messages;
            EXPECT_THAT(probed(to), testing::StartsWith(coding));
            // The whole second is there; what the encoders' delay adds to it is judged elsewhere.
            const size_t decoded_samples = ffmpeg("-i " + to + " -ac 1 -ar 48000 -f s16le -").size() / 2;
            EXPECT_GT(decoded_samples, 47000u);
        }
    }
}

TEST_F(BitRates, AnInheritedRateIsKeptWhereTheEncoderCarriesItAndTheEncodersOwnTakenWhereNot) {
    const std::string mp2 = dir_ / "mp2-384k.mp2";
    for (const auto& [pin, output, rate] : {std::tuple{"mp2,rate=44100", "kept.mp2", "mp2,384000"},
                                            {"mp3", "default.mp3", "mp3,128000"},
                                            {"mp2,channels=1", "default.mp2", "mp2,128000"}}) {
        SCOPED_TRACE(pin);
        ASSERT_EQ(transcode("--audio " + std::string(pin) + " " + mp2 + " " + dir_ / output).exit_status, 0);
        EXPECT_EQ(probed(dir_ / output), rate);
    }
}

// A quiet recording averages a few kbit/s; at that rate more samples a second than the input's were coded as silence.
TEST_F(BitRates, AnInheritedRateIsNotSpreadOverMoreSamplesThanTheInputsOwn) {
    const std::string quiet = dir_ / "quiet.m4a";
    ASSERT_TRUE(transcode("--audio aac,bitrate=6000 " + dir_ / "pcm.wav" + " " + quiet).silent_success());
    for (const auto& [pin, rate, channels] : {std::tuple{"aac,rate=96000", 96000, 2},
                                              {"aac,rate=64000", 64000, 2},
                                              {"aac,channels=6", 48000, 6},
                                              {"aac", 48000, 2}}) {
        SCOPED_TRACE(pin);
        const std::string coded = dir_ / (std::to_string(rate) + "-" + std::to_string(channels) + ".m4a");
        ASSERT_TRUE(transcode("--audio " + std::string(pin) + " " + quiet + " " + coded).silent_success());
        const std::vector<int16_t> decoded = ffmpeg_decode_audio(coded);
        ASSERT_GT(decoded.size(), size_t(rate) * channels / 2);
        // The 440 Hz of the source keeps 0.069 of amplitude through its 6 kbit/s; the first frames are left out.
        const auto middle = std::span(decoded).subspan(decoded.size() / 4, size_t(rate / 2) * channels);
        EXPECT_GT(tone_amplitude(middle, channels, 0, 440, rate), 0.05);
    }
}

// An encoder codes the "Info" or "Xing" frame before the sound at any rate that holds it (ffmpeg, where no rate is
// asked for, at 64 kbit/s in front of 128), and a variable rate has no one rate: the frame's counts of frames and
// bytes tell the rate of the sound. ffprobe counts the header's frame in with the sound: a variable rate is within
// 3 % of its figure, a constant one equal.
TEST_F(BitRates, AnMp3FileTellsTheRateOfItsSoundNotOfItsHeaderFrame) {
    const std::string tone = "-f lavfi -i sine=f=440:r=48000:d=2 -ac 2 -c:a libmp3lame ";
    ffmpeg(tone + dir_ / "default.mp3");
    ffmpeg(tone + "-q:a 2 " + dir_ / "variable.mp3");
    for (const auto& [source, tolerance] : {std::pair{"default.mp3", 0.0}, {"variable.mp3", 0.03}}) {
        SCOPED_TRACE(source);
        const std::string path = dir_ / source;
        const double theirs =
            std::stod(ffprobe("-select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " + path));
        const std::string described = probe(path).text();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(described, found, std::regex("audio mp3 .*bitrate=(\\d+)"))) << described;
        EXPECT_NEAR(std::stod(found[1]), theirs, theirs * tolerance) << described;
    }
    // A coding at another sampling rate takes the sound's rate, not the header frame's.
    const std::string resampled = dir_ / "resampled.mp3";
    ASSERT_TRUE(transcode("--audio mp3,rate=44100 " + dir_ / "default.mp3" + " " + resampled).silent_success());
    EXPECT_EQ(probed(resampled), "mp3,128000");
}

// Without a header frame, frames at several rates have the mean rate of their bytes over the sound that the judge
// decodes of them, not the first frame's; frames all at one rate keep it.
TEST_F(BitRates, AnMp3FileWithoutAHeaderFrameTellsTheMeanRateOfItsFrames) {
    const std::string tone = "-f lavfi -i sine=f=440:r=44100:d=3 -c:a libmp3lame -write_xing 0 ";
    ffmpeg(tone + "-q:a 3 " + dir_ / "variable.mp3");
    ffmpeg(tone + "-b:a 96k " + dir_ / "constant.mp3");
    for (const char* source : {"variable.mp3", "constant.mp3"}) {
        SCOPED_TRACE(source);
        const std::string path = dir_ / source;
        const FrameListing decoded = ffmpeg_frame_listing("-i " + path + " -map 0:a:0");
        ASSERT_FALSE(decoded.rows.empty());
        const double span = decoded.seconds(decoded.rows.back().presented + decoded.rows.back().duration -
                                            decoded.rows.front().presented);
        const double mean = 8.0 * static_cast<double>(read_file(path).size()) / span;
        const std::string described = probe(path).text();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(described, found, std::regex("audio mp3 .*bitrate=(\\d+)"))) << described;
        EXPECT_NEAR(std::stod(found[1]), source == std::string("constant.mp3") ? 96000 : mean, mean * 0.01)
            << described;
    }
}

// AAC tells no rate in its frames. In a transport or program stream, as in a file of its own, a probe tells the rate of
// the frames that it reads, as ffprobe does, within 1 %.
TEST_F(BitRates, AacInTransportAndProgramStreamsTellsTheRateOfItsFrames) {
    const std::string sound = dir_ / "sound.aac";
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=3 -c:a aac -f adts " + sound);
    const auto probed_rate = [](const std::string& path) {
        const std::string described = probe(path).text();
        std::smatch found;
        return std::regex_search(described, found, std::regex("audio aac .*bitrate=(\\d+)")) ? std::stod(found[1])
                                                                                             : 0.0;
    };
    const double own = probed_rate(sound);
    ASSERT_GT(own, 0);
    for (const std::string name : {"in.ts", "in.vob"}) {
        SCOPED_TRACE(name);
        const std::string input = dir_ / name;
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=3 -i " + sound + " -c:v libx264 -c:a copy " + input);
        EXPECT_NEAR(probed_rate(input), own, own * 0.01);
    }
    const double theirs =
        std::stod(ffprobe("-select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " + dir_ / "in.ts"));
    EXPECT_NEAR(own, theirs, theirs * 0.01);
}

// An MP4 track's rate is that of all its samples over the time that they take, from where its media begins to the end
// of the last, whatever part an edit presents: pictures of a varying rate, whose last is shown longer, a copy whose
// edit leaves out pictures at both ends, and the same without an edit list. AMR speech has the rate of its frames,
// which its mode sets, where G.711 has that of its format.
TEST_F(BitRates, AnMp4TrackTellsTheRateOfItsSamplesOverTheTimeTheyTake) {
    const std::string clip = "-f lavfi -i testsrc2=s=160x120:r=25:d=4 -c:v libx264 -bf 2 ";
    const std::string whole = dir_ / "whole.mp4";
    ffmpeg(clip + whole);
    const struct {
        std::string judge, name, stream;
    } cases[] = {
        {clip + "-vf \"select='lt(n\\,20)+not(mod(n\\,3))'\" -vsync vfr", "varying.mp4", "video h264"},
        {"-ss 1.3 -i " + whole + " -c copy -t 2", "edited.mp4", "video h264"},
        {"-ss 1.3 -i " + whole + " -c copy -t 2 -use_editlist 0", "unedited.mp4", "video h264"},
        {"-f lavfi -i sine=r=8000:d=2 -c:a libopencore_amrnb", "speech.3gp", "audio amrnb"},
    };
    for (const auto& [judge, name, stream] : cases) {
        SCOPED_TRACE(name);
        const std::string input = dir_ / name;
        ffmpeg(judge + " " + input);
        std::smatch found;
        const std::string described = probe(input).text();
        ASSERT_TRUE(std::regex_search(described, found, std::regex(stream + " .*bitrate=(\\d+)"))) << described;
        const std::string kind = stream.substr(0, 1);
        const double theirs =
            std::stod(ffprobe("-select_streams " + kind + ":0 -show_entries stream=bit_rate -of csv=p=0 " + input));
        EXPECT_NEAR(std::stod(found[1]), theirs, theirs * 0.01);
    }
}

TEST_F(BitRates, ARateThatTheHostSetsIsRefusedByItsValue) {
    for (const auto& [pin, output, refusal] :
         {std::tuple{"mp3,bitrate=384000", "out.mp3",
                     "MPEG audio layer 3 has no bit rate of 384 kbit/s for 2 channels at 48000 Hz."},
          {"mp2,channels=1,bitrate=384000", "out.mp2",
           "MPEG audio layer 2 has no bit rate of 384 kbit/s for 1 channel at 48000 Hz."},
          // Below twice what a block of silence takes (a pair: 52 bits and the end, in whole bytes, 1024 samples a
          // frame), the encoder would code sound as silence, or at a rate of its own, and answer true.
          {"aac,bitrate=5249", "out.m4a",
           "AAC has no bit rate of 5249 bit/s for 2 channels at 48000 Hz: frames with sound, twice those of silence, "
           "take 5250 bit/s."},
          {"aac,channels=1,bitrate=1", "out.m4a",
           "AAC has no bit rate of 1 bit/s for 1 channel at 48000 Hz: frames with sound, twice those of silence, "
           "take 3000 bit/s."}}) {
        SCOPED_TRACE(pin);
        EXPECT_TRUE(
            refused(transcode("--audio " + std::string(pin) + " " + dir_ / "mp2-384k.mp2" + " " + dir_ / output),
                    {std::string("Invalid parameter (") + refusal}, dir_ / output));
    }
}

/// Of the first DecoderConfigDescriptor of an MP4 file (ISO/IEC 14496-1 7.2.6.6), whose length the writer gives in four
/// bytes.
struct DeclaredRates {
    uint32_t maximum = 0, average = 0, buffer_size = 0;
};
DeclaredRates declared_rates(const Bytes& file) {
    const std::string_view esds = "esds";
    const Bytes tag = {0x04, 0x80, 0x80, 0x80};
    const auto box = std::search(file.begin(), file.end(), esds.begin(), esds.end());
    const auto config = std::search(box, file.end(), tag.begin(), tag.end());
    if (config + 18 > file.end()) return {};
    const auto be24 = [](auto at) { return uint32_t(at[0]) << 16 | at[1] << 8 | at[2]; };
    const auto be32 = [&](auto at) { return uint32_t(at[0]) << 24 | be24(at + 1); };
    return {be32(config + 10), be32(config + 14), be24(config + 7)};
}

/// The judge's reading of a stream's rates: all its bytes over the time that its packets last, and the most bytes
/// that it decodes in any one second; and its largest packet, in bytes.
struct MeasuredRates {
    double peak = 0, mean = 0, largest = 0;
};
MeasuredRates measured_rates(const std::string& path, const std::string& stream) {
    std::istringstream packets(
        ffprobe("-select_streams " + stream + " -show_entries packet=dts_time,duration_time,size -of csv=p=0 " + path));
    struct Packet {
        double time, duration, size;
    };
    std::vector<Packet> timed;
    for (std::string line; std::getline(packets, line);) {
        std::replace(line.begin(), line.end(), ',', ' ');
        Packet packet;
        if (std::istringstream(line) >> packet.time >> packet.duration >> packet.size) timed.push_back(packet);
    }
    double total = 0, duration = 0, most = 0, largest = 0;
    for (const Packet& packet : timed) {
        total += packet.size;
        duration += packet.duration;
        largest = std::max(largest, packet.size);
        double in_second = 0;
        for (const Packet& later : timed)
            if (later.time >= packet.time && later.time < packet.time + 1 - 1e-6) in_second += later.size;
        most = std::max(most, in_second);
    }
    return {8 * std::max(most, total / duration), 8 * total / duration, largest};
}

// Below what still pictures of one colour take at the coarsest quantiser, an I picture each key-frame interval and
// copies of it between, H.264 rate control has nothing left to take away: 1 bit/s came out at 42 kbit/s, exit 0. The
// refusal names that least, which the encoder then keeps to. Each slice adds to it: the slices that the host leaves
// open, one for each processor, become as few as the rate needs, so the least doesn't depend on the machine.
TEST_F(BitRates, AnH264RateBelowWhatStillPicturesTakeIsRefusedNamingTheLeast) {
    // 90 pictures, one key-frame interval.
    const std::string grey = dir_ / "grey.mp4";
    ffmpeg("-f lavfi -i color=gray:s=176x144:r=25:d=3.6 -c:v libx264 -qp 0 " + grey);
    const auto least_named = [&](const std::string& pin, const std::string& slices) {
        const std::string out = dir_ / "refused.mp4";
        const CommandResult result = transcode("--video h264," + pin + " " + grey + " " + out);
        std::smatch found;
        const std::regex refusal(
            "Invalid parameter \\(H\\.264 has no bit rate of \\d+ bit/s for 176x144 at 25 frames a second: its still "
            "pictures of one colour at the coarsest quantiser" +
            slices + " take (\\d+) bit/s\\. Output #0 stream #0 \\(video AVC/H\\.264\\)\\)");
        EXPECT_TRUE(refused(result, {"Invalid parameter ("}, out));
        EXPECT_TRUE(std::regex_search(result.messages, found, refusal)) << result.messages;
        return found.empty() ? 0 : std::stoi(found[1]);
    };
    const int least = least_named("bitrate=1", "");
    ASSERT_GT(least, 0);
    EXPECT_EQ(least_named("bitrate=" + std::to_string(least - 1) + ",ENCODER_H264_NUM_SLICES=1", ""), least);
    EXPECT_GT(least_named("bitrate=" + std::to_string(least) + ",ENCODER_H264_NUM_SLICES=4", ", in 4 slices each,"),
              least);

    const std::string coded = dir_ / "least.mp4";
    ASSERT_TRUE(transcode("--video h264,bitrate=" + std::to_string(least) + " " + grey + " " + coded).silent_success());
    EXPECT_NEAR(measured_rates(coded, "v:0").mean, least, 0.15 * least);
}

// The least takes an I picture once in each key-frame interval and repeats between. A key picture that came within
// the trial, at an interval of two or four, was taken for a repeat: both named what I pictures alone take, 107 kbit/s
// at 1080p, for 62 and 39 with the repeats between, and refused rates that the stream keeps to.
TEST_F(BitRates, TheH264LeastFallsAsTheKeyPicturesComeFurtherApart) {
    const std::string grey = dir_ / "grey.mp4";
    ffmpeg("-f lavfi -i color=gray:s=176x144:r=25:d=3.6 -c:v libx264 -qp 0 " + grey);
    const std::regex named("take (\\d+) bit/s");
    int previous = 0;
    for (const int interval : {1, 2, 4}) {
        SCOPED_TRACE(interval);
        const std::string pin = "--force --video h264,ENCODER_H264_KEY_FRAME_INTERVAL=" + std::to_string(interval);
        const CommandResult result = transcode(pin + ",bitrate=1 " + grey + " " + dir_ / "refused.mp4");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(result.messages, found, named)) << result.messages;
        const int least = std::stoi(found[1]);
        if (previous > 0) {
            EXPECT_LT(least, previous * 3 / 4);
        }
        previous = least;
        const std::string coded = dir_ / "least.mp4";
        ASSERT_TRUE(transcode(pin + ",bitrate=" + std::to_string(least) + " " + grey + " " + coded).silent_success());
        EXPECT_LT(measured_rates(coded, "v:0").mean, 1.15 * least);
    }
}

// The slices of the first picture of an H.264 elementary stream: its IDR slices, up to the first other slice.
int slices_of_first_picture(const std::string& path) {
    const Bytes bytes = read_file(path);
    int slices = 0;
    for (size_t at = 0; at + 3 < bytes.size(); ++at) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) continue;
        const int type = bytes[at + 3] & 0x1f;
        if (type == 1) break;
        slices += type == 5;
    }
    return slices;
}

// Without a number from the host, the slices are one for each processor, four here, unless their copies take more
// than half of the rate: then as many as keep to that half, by the least that each number takes, and one where even
// its copies take more. The four are the first that the test may run on, whichever those are.
TEST_F(BitRates, TheH264SlicesThatAHostLeavesOpenAreTheMostWhoseCopiesKeepToHalfTheRate) {
    const std::string four = first_processors(4);
    if (four.empty()) GTEST_SKIP() << "needs four processors";
    const std::string grey = dir_ / "grey.mp4";
    ffmpeg("-f lavfi -i color=gray:s=176x144:r=25:d=3.6 -c:v libx264 -qp 0 " + grey);
    const std::string host = "taskset -c " + four + " " + example_host("transcode") + " --force --video h264,";
    std::map<int, int> least;
    const std::regex named("take (\\d+) bit/s");
    for (int slices = 1; slices <= 4; ++slices) {
        const CommandResult result = run_command(host + "bitrate=1,ENCODER_H264_NUM_SLICES=" + std::to_string(slices) +
                                                 " " + grey + " " + dir_ / "refused.h264");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(result.messages, found, named)) << result.messages;
        least[slices] = std::stoi(found[1]);
    }
    for (const auto& [rate, slices] : {std::pair{least[1], 1},
                                       {2 * least[2] - 2, 1},
                                       {2 * least[2], 2},
                                       {2 * least[3], 3},
                                       {2 * least[4] - 2, 3},
                                       {2 * least[4], 4}}) {
        const std::string out = dir_ / "coded.h264";
        ASSERT_TRUE(run_command(host + "bitrate=" + std::to_string(rate) + " " + grey + " " + out).silent_success());
        EXPECT_EQ(slices_of_first_picture(out), slices) << rate << " bit/s";
    }
}

// MPEG-1 and MPEG-2 video keep a rate that leaves each frame twice what its headers take: 35 kbit/s of 320x180 came
// out at 80 to 108, exit 0. The least is in the header's units of 400 bit/s, to which every rate is raised, and at it
// the stream keeps to the rate. A rate below a 500th of the raw frames' is raised to that first: where that is above
// the least, as for 720x576 at 25 a second (249.2 kbit/s), the stream keeps to the raised rate.
TEST_F(BitRates, AnMpegVideoRateBelowWhatItKeepsIsRefusedNamingTheLeast) {
    const std::string pattern = dir_ / "pattern.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=320x180:r=25:d=4 -c:v libx264 -qp 0 -pix_fmt yuv420p " + pattern);
    for (const auto& [coding, asked, least] : {std::tuple{"mpeg2", 35000, 55200},
                                               {"mpeg2", 54800, 55200},
                                               {"mpeg2,mode=cbr", 16000, 55200},
                                               {"mpeg1", 1, 51600}}) {
        const std::string pin = std::string(coding) + ",bitrate=" + std::to_string(asked);
        SCOPED_TRACE(pin);
        const std::string out = dir_ / "refused.m2v";
        EXPECT_TRUE(refused(transcode("--video " + pin + " " + pattern + " " + out),
                            {std::string("Invalid parameter (MPEG-") + (std::string(coding) == "mpeg1" ? "1" : "2") +
                             " video has no bit rate of " + std::to_string(asked) +
                             " bit/s for 320x180 at 25 frames a second: its pictures, of twice what their headers "
                             "take at least, take " +
                             std::to_string(least) + " bit/s. Output #0 stream #0 (video MPEG" +
                             (std::string(coding) == "mpeg1" ? "1" : "2") + "_Video))"},
                            out));
    }
    for (const auto& [coding, asked] : {std::pair{"mpeg2", 54801}, {"mpeg1", 51600}}) {
        SCOPED_TRACE(coding);
        const std::string out = dir_ / "kept.m2v";
        ASSERT_TRUE(transcode("--force --video " + std::string(coding) + ",bitrate=" + std::to_string(asked) + " " +
                              pattern + " " + out)
                        .silent_success());
        const double bits = 8.0 * static_cast<double>(std::filesystem::file_size(out));
        EXPECT_NEAR(bits / 4, asked, 0.15 * asked);
    }
    const std::string large = dir_ / "large.mp4", raised = dir_ / "raised.m2v";
    ffmpeg("-f lavfi -i testsrc2=s=720x576:r=25:d=2 -c:v libx264 -qp 0 -pix_fmt yuv420p " + large);
    ASSERT_TRUE(transcode("--video mpeg2,bitrate=100 " + large + " " + raised).silent_success());
    EXPECT_NEAR(8.0 * static_cast<double>(std::filesystem::file_size(raised)) / 2, 249200, 0.15 * 249200);
}

// MPEG-4 Part 2, H.263, H.261, VC-1 and VP8 below what copies of a still picture of one colour take, with the I
// pictures of their groups, have nothing left to take away: 5 kbit/s of CIF came out at 14 to 43, exit 0, and VP8 at
// 1 kbit/s at 22. The refusal names that least, which a trial of such pictures measures; at it a picture of one colour
// is coded. H.261 had named the input's 25 a second, where it codes 29.97.
TEST_F(BitRates, AVideoRateBelowWhatCopiesOfAStillPictureTakeIsRefusedNamingTheLeast) {
    const std::string grey = dir_ / "grey.mp4";
    ffmpeg("-f lavfi -i color=gray:s=176x144:r=25:d=2 -c:v libx264 -qp 0 " + grey);
    // Each names the pictures at the rate that it codes, H.261 at that of its clock.
    for (const auto& [coding, name, extension, rate] :
         {std::tuple{"mpeg4", "MPEG-4 Part 2", ".mpeg4", "25"},
          {"h263", "H.263", ".h263", "25"},
          {"h261", "H.261", ".h261", "29\\.97002997"},
          {"vc1", "VC-1", ".vc1", "25"},
          {"vp8", "VP8", ".webm", "25"},
          {"vp8,ENCODER_VP8_KEY_FRAME_MAX_DISTANCE=2", "VP8", ".webm", "25"},
          {"vp8,ENCODER_VP8_KEY_FRAME_MAX_DISTANCE=1", "VP8", ".webm", "25"}}) {
        SCOPED_TRACE(coding);
        // Elementary files of the first four are told by their kind; VP8 goes into WebM. Its key frames, which take
        // more than copies, come at the greatest distance between them, or more often.
        const std::string kind = extension == std::string(".webm") ? "" : "--output-type " + std::string(coding) + " ";
        const auto least_named = [&](int bit_rate) {
            const std::string out = dir_ / ("refused" + std::string(extension));
            const CommandResult result =
                transcode(kind + "--video " + coding + ",bitrate=" + std::to_string(bit_rate) + " " + grey + " " + out);
            std::smatch found;
            const std::regex refusal(
                "Invalid parameter \\(" + std::regex_replace(std::string(name), std::regex("\\."), "\\.") +
                " has no bit rate of " + std::to_string(bit_rate) + " bit/s for 176x144 at " + rate +
                " frames a second: its copies of a still picture of one "
                "colour take (\\d+) bit/s\\. Output #0 stream #0 \\(video [^)]+\\)\\)");
            EXPECT_TRUE(refused(result, {"Invalid parameter ("}, out));
            EXPECT_TRUE(std::regex_search(result.messages, found, refusal)) << result.messages;
            return found.empty() ? 0 : std::stoi(found[1]);
        };
        const int least = least_named(500);
        ASSERT_GT(least, 500);
        EXPECT_EQ(least_named(least - 1), least);
        const std::string out = dir_ / ("least" + std::string(extension));
        EXPECT_TRUE(transcode("--force " + kind + "--video " + coding + ",bitrate=" + std::to_string(least) + " " +
                              grey + " " + out)
                        .silent_success());
    }
}

// Near the least, copies take most of the rate, and an intra picture of content took seconds of the rest: a moving
// pattern at twice the least came out 26 % over the rate in 4 s in H.263, 42 % in H.261, whose pictures after it are
// held to the rate more loosely, 59 % in VC-1, which keeps the I picture of each group, and 2.4 times it in H.264 with
// an I frame a second. Where the repeats up to the next intra picture can't pay back what it takes at the coarsest
// step, its blocks keep their DC terms alone: the first picture of H.263 and H.261, which has none before it to show
// again, and the I pictures of MPEG-4 Part 2, VC-1 and H.264, whose first I frame, at its least, took 1113 bytes
// where the repeats would save 68, as it took a repeat to cost nothing before one had been sent.
TEST_F(BitRates, AnIntraPictureThatTheRateCantPayBackKeepsItsDcTermsAlone) {
    const std::string pattern = dir_ / "pattern.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=4 -c:v libx264 -qp 0 -pix_fmt yuv420p " + pattern);
    // Twice the least at CIF; H.261 codes 29.97 pictures a second. MPEG-4 Part 2 keeps twice its least, and at the
    // least its first VOP took 1.4 times it; H.264 with an I frame every 90 pictures at its least took 2.2.
    for (const auto& [pin, type, bit_rate, pictures, most] :
         {std::tuple{"h263", "h263", 22'800, "100", 1.15},
          {"mpeg4", "mpeg4", 11'400, "100", 1.3},
          {"h261", "h261", 20'620, "120", 1.35},
          {"vc1", "vc1", 23'564, "100", 1.15},
          {"h264,ENCODER_H264_KEY_FRAME_INTERVAL=25", "h264", 6'688, "100", 1.8},
          {"h264", "h264", 2'952, "100", 1.8}}) {
        SCOPED_TRACE(pin);
        const std::string out = dir_ / ("coded." + std::string(type));
        ASSERT_TRUE(transcode("--force --output-type " + std::string(type) + " --video " + pin +
                              ",bitrate=" + std::to_string(bit_rate) + " " + pattern + " " + out)
                        .silent_success());
        EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                  pictures);
        EXPECT_LE(8.0 * static_cast<double>(std::filesystem::file_size(out)) / 4, most * bit_rate);
    }
}

// H.264 of moving content near its least: the copies of a slice a processor took 26 bytes where one slice takes 14, and
// an I frame at the coarsest quantiser, of the DC terms of each 4x4 block alone, 780 bytes where the rate left its
// group some 300. Over 12 s of CIF, with an I frame every 90 and every 25 pictures, the stream came out 1.15 to 1.75
// times the rate. Where the DC terms still outrun the group, each macroblock keeps its mean alone, and the first I
// frame is judged by what a repeat will cost before one has been sent. The slices' copies keep to half the rate: 720p
// in two slices, where twice the least of one allowed them, came out 1.29 times the rate in 4 s.
TEST_F(BitRates, H264NearItsLeastKeepsTheRateOfMovingContent) {
    const std::string cif = dir_ / "cif.mp4", hd = dir_ / "720p.mp4", out = dir_ / "coded.h264";
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=12 -c:v libx264 -qp 0 -pix_fmt yuv420p " + cif);
    ffmpeg("-f lavfi -i testsrc2=s=1280x720:r=25:d=4 -c:v libx264 -qp 0 -pix_fmt yuv420p " + hd);
    // 1.5 and 2 times the least of each key-frame interval: at CIF 2952 bit/s for 90, 3344 for 25; at 720p 8792 for 25
    for (const auto& [pattern, seconds, key_frame_interval, bit_rate, most] : {std::tuple{cif, 12, 90, 4'428, 1.1},
                                                                               {cif, 12, 90, 5'904, 1.1},
                                                                               {cif, 12, 25, 5'016, 1.45},
                                                                               {cif, 12, 25, 6'688, 1.1},
                                                                               {hd, 4, 25, 17'584, 1.2}}) {
        SCOPED_TRACE(testing::Message() << pattern << ": an I frame every " << key_frame_interval << " at "
                                        << bit_rate);
        ASSERT_TRUE(transcode("--force --video h264,bitrate=" + std::to_string(bit_rate) +
                              ",ENCODER_H264_KEY_FRAME_INTERVAL=" + std::to_string(key_frame_interval) + " " + pattern +
                              " " + out)
                        .silent_success());
        EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                  std::to_string(25 * seconds));
        EXPECT_LE(8.0 * static_cast<double>(std::filesystem::file_size(out)) / seconds, most * bit_rate);
    }
}

// H.261 held a picture to the 256 kbits of CIF alone: after a run of repeats at the coarsest quantiser, a P picture of
// a moving pattern took 4.9 kB, and 4 s came out 1.2 to 1.7 times the rate from 1.5 times the least to 40 kbit/s. A
// picture that a player's buffer at the rate wouldn't hold by its time is a repeat, as in H.263.
TEST_F(BitRates, H261KeepsToWhatAPlayersBufferHolds) {
    const std::string pattern = dir_ / "pattern.mp4", out = dir_ / "coded.h261";
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=4 -c:v libx264 -qp 0 -pix_fmt yuv420p " + pattern);
    for (const int bit_rate : {15'465, 26'000, 40'000}) {
        SCOPED_TRACE(bit_rate);
        ASSERT_TRUE(transcode("--force --output-type h261 --video h261,bitrate=" + std::to_string(bit_rate) + " " +
                              pattern + " " + out)
                        .silent_success());
        // 29.97 pictures a second
        EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                  "120");
        EXPECT_LE(8.0 * static_cast<double>(std::filesystem::file_size(out)) / 4, 1.1 * bit_rate);
    }
}

// A video rate that the output took from its input is no demand either: a still picture that the input codes in a
// few kbit/s is coded at the encoder's own rate, where H.264 takes none below its least.
TEST_F(BitRates, AVideoRateBelowTheEncodersLeastThatTheOutputTookFromItsInputNeverFailsTheJob) {
    const std::string sparse = dir_ / "sparse.mp4";
    ffmpeg("-f lavfi -i color=gray:s=320x180:r=25:d=2 -c:v mpeg4 -b:v 5k " + sparse);
    ASSERT_THAT(probe(sparse).text(), testing::ContainsRegex("video mpeg4 .*bitrate=[0-9]{4,5} "));
    const std::string out = dir_ / "coded.mp4";
    ASSERT_TRUE(transcode("--video h264 " + sparse + " " + out).silent_success());
    EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + out), "50");
}

// Near its least rate, a frame of sound at the coarsest gain takes a dozen bits a channel more than silence for its
// sections of zeros: stereo at 2625 to 3750 bit/s came out at 3750, and in mid and side at 3000. A channel that no gain
// fits codes a frame of silence, and the frames after it get the bits; the bits that align each block count too, so
// that the stream runs no more than a twentieth over the rate. No frame is filled up to it: noise, and mid and side
// of a pair whose halves agree, take less.
TEST_F(BitRates, AacKeepsARateNearItsLeast) {
    const std::string noise = dir_ / "noise.wav";
    ffmpeg("-f lavfi -i anoisesrc=r=48000:d=4:a=0.3:seed=1 -ac 2 " + noise);
    for (const auto& [bit_rate, stereo] :
         {std::pair{5250, ""}, {6000, ""}, {7500, ""}, {9000, ""}, {5250, ",ENCODER_AAC_STEREOMODE=3"}}) {
        SCOPED_TRACE(std::to_string(bit_rate) + stereo);
        const std::string out = dir_ / "coded.m4a";
        ASSERT_TRUE(
            transcode("--force --audio aac,bitrate=" + std::to_string(bit_rate) + stereo + " " + noise + " " + out)
                .silent_success());
        const double mean = measured_rates(out, "a:0").mean;
        EXPECT_LE(mean, 1.05 * bit_rate);
        EXPECT_GE(mean, 0.7 * bit_rate);
    }
}

// An encoder's target says little of what it codes: 128 kbit/s asked of mostly silence gives a few kbit/s. A sample
// entry tells the stream as written, with fast start too, where the index goes before the samples. The decoder's
// buffer that it states holds the largest sample: 6144 bytes, which any sound stream keeps within, for sound, and
// more for pictures of noise at 2 Mbit/s, of 10 kB each.
TEST_F(BitRates, AnMp4SampleEntryStatesTheRatesOfItsStreamAsWritten) {
    const std::string clip = dir_ / "flash.mp4";
    ffmpeg(
        "-f lavfi -i "
        "\"color=black:s=176x144:r=25:d=3,drawbox=c=white:t=fill:enable='between(t,2,2.2)',noise=alls=40:allf=t\" "
        "-f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t,2,2.2)':s=48000:d=3\" -c:v libx264 -c:a aac " +
        clip);
    for (const auto& [options, output, stream] :
         {std::tuple{"--audio aac,bitrate=128000", "sound.m4a", "a:0"},
          {"--audio aac,bitrate=128000 --set MUXER_MP4_FAST_START=1", "fast.m4a", "a:0"},
          {"--video mpeg4,bitrate=2000000 --audio copy", "pictures.mp4", "v:0"}}) {
        SCOPED_TRACE(options);
        const std::string out = dir_ / output;
        ASSERT_TRUE(transcode(std::string(options) + " " + clip + " " + out).silent_success());
        const DeclaredRates declared = declared_rates(read_file(out));
        const MeasuredRates measured = measured_rates(out, stream);
        EXPECT_NEAR(declared.average, measured.mean, measured.mean * 0.01);
        EXPECT_NEAR(declared.maximum, measured.peak, measured.peak * 0.01);
        EXPECT_EQ(declared.buffer_size, std::max(6144.0, measured.largest));
    }
}

// The VP8 encoder takes whole kbit/s; a rate below 1 kbit/s is still the host's demand, not one left open. Pictures
// this small and few take less than 500 bit/s in copies of one colour.
TEST_F(BitRates, AVp8RateBelowAKilobitIsCodedAtTheLeastTheEncoderTakes) {
    const std::string noise = dir_ / "noise.mp4";
    ffmpeg("-f lavfi -i color=black:s=32x32:r=2:d=4,noise=alls=30:allf=t -c:v libx264 -qp 0 " + noise);
    std::map<std::string, uintmax_t> sizes;
    for (const std::string rate : {"", ",bitrate=500", ",bitrate=1000"}) {
        const std::string out = dir_ / ("out" + rate + ".webm");
        ASSERT_TRUE(transcode("--video vp8" + rate + " " + noise + " " + out).silent_success()) << rate;
        sizes[rate] = std::filesystem::file_size(out);
    }
    EXPECT_EQ(sizes[",bitrate=500"], sizes[",bitrate=1000"]);
    EXPECT_LT(sizes[",bitrate=500"] * 2, sizes[""]);
}

// A slideshow, a picture every 5 s: the first key frame got some 1.5 s of the rate, 60 % of its share at 2000 bit/s and
// 30 % at 4000 (30 dB), and the pictures after it made up for little of it. It takes three quarters of its share at
// least, where a picture this plain needs no more.
TEST_F(BitRates, TheFirstPictureOfAVp8SlideshowTakesItsShareOfTheRate) {
    const std::string slideshow = dir_ / "slideshow.mp4";
    ffmpeg("-f lavfi -i testsrc=s=176x144:r=0.2:d=15 -c:v libx264 -qp 0 -pix_fmt yuv420p " + slideshow);
    for (const int bit_rate : {2000, 4000}) {
        SCOPED_TRACE(bit_rate);
        const std::string out = dir_ / "slideshow.webm";
        ASSERT_TRUE(transcode("--force --video vp8,bitrate=" + std::to_string(bit_rate) + " " + slideshow + " " + out)
                        .silent_success());
        std::istringstream sizes(ffprobe("-select_streams v -show_entries packet=size -of csv=p=0 " + out));
        int first = 0;
        ASSERT_TRUE(sizes >> first);
        EXPECT_GE(8.0 * first, 0.75 * 5 * bit_rate);
    }
}

// Key frames that come every frame, or every other one, keep the rate: each got the boost of a key frame that inter
// frames after it would pay back, and every frame a key frame came out at twice the rate.
TEST_F(BitRates, Vp8KeyFramesThatComeCloseTogetherKeepTheRate) {
    const std::string pattern = dir_ / "pattern.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=4 -c:v libx264 -qp 0 -pix_fmt yuv420p " + pattern);
    constexpr double kBitRate = 300'000;
    for (const int distance : {1, 2, 3, 12}) {
        SCOPED_TRACE(distance);
        const std::string out = dir_ / ("every-" + std::to_string(distance) + ".webm"),
                          every = std::to_string(distance);
        ASSERT_TRUE(transcode("--video vp8,bitrate=300000,ENCODER_VP8_KEY_FRAME_MIN_DISTANCE=" + every +
                              ",ENCODER_VP8_KEY_FRAME_MAX_DISTANCE=" + every + " " + pattern + " " + out)
                        .silent_success());
        std::istringstream sizes(ffprobe("-select_streams v -show_entries packet=size -of csv=p=0 " + out));
        double bits = 0;
        for (int size; sizes >> size;) bits += 8.0 * size;
        EXPECT_NEAR(bits / 4, kBitRate, 0.1 * kBitRate);
    }
}

// The first quantiser that MPEG-4 Part 2 and H.263 take from the size of the pictures, and H.264 from the compression
// asked for, was a third to a fifth of what busy pictures take at the rate: the first second came out 30 to 140 % over
// it, and the quantisers that rate control averages kept the whole 10 to 60 % over. H.263 codes an intra picture every
// 10, which the averages leave out: the others were steered to the whole budget, and the excess of the intra pictures
// stood until the coarsest quantisers paid it back. VP8's first key frame of noise took 2.3 s of the rate. At 150
// kbit/s H.264's first I picture took seven pictures' bits, and the first second came out 31 % over the rate, 21 % with
// B pictures. Each of the first second and the whole keeps within 15 % of the rate.
TEST_F(BitRates, EncodersKeepTheRateFromTheirFirstSecond) {
    const struct {
        std::string coding, filter;
        int seconds, bit_rate;
        std::string container = "mp4";
    } cases[] = {
        {"mpeg4", "", 3, 200'000},
        {"mpeg4", "", 3, 600'000},
        {"mpeg4", ",noise=alls=20:allf=t", 3, 200'000},
        {"h264", "", 8, 300'000},
        {"h264", ",noise=alls=20:allf=t", 3, 600'000},
        {"h264", "", 3, 150'000},
        {"h264,ENCODER_H264_NUM_B_FRAMES=2", "", 3, 150'000},
        {"h263", "", 3, 200'000, "h263"},
        {"h263", "", 3, 500'000, "h263"},
        {"h263", ",noise=alls=20:allf=t", 3, 200'000, "h263"},
        {"vp8", ",noise=alls=20:allf=t", 3, 200'000, "webm"},
    };
    for (const auto& [coding, filter, seconds, bit_rate, container] : cases) {
        const std::string pin = coding + ",bitrate=" + std::to_string(bit_rate);
        SCOPED_TRACE(pin + filter);
        const std::string source = dir_ / "pattern.mp4", out = dir_ / ("coded." + container);
        ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=" + std::to_string(seconds) + filter +
               " -c:v libx264 -qp 0 -pix_fmt yuv420p -y " + source);
        ASSERT_TRUE(transcode("--force --output-type " + container + " --video " + pin + " " + source + " " + out)
                        .silent_success());
        std::istringstream packets(ffprobe("-select_streams v -show_entries packet=pts_time,size -of csv=p=0 " + out));
        double first_second = 0, all = 0;
        for (std::string line; std::getline(packets, line);) {
            std::replace(line.begin(), line.end(), ',', ' ');
            double time = 0, size = 0;
            if (!(std::istringstream(line) >> time >> size)) continue;
            all += 8 * size;
            if (time < 1) first_second += 8 * size;
        }
        EXPECT_NEAR(first_second, bit_rate, 0.15 * bit_rate);
        EXPECT_NEAR(all / seconds, bit_rate, 0.15 * bit_rate);
    }
}

// At low rates an H.264 I picture takes four to eight pictures' bits, which rate control leaves out of the mean size
// that steers the others: the second from each key frame after the first came out 7 to 22 % over the rate. The other
// pictures of that second pay it back, as those of the first second do.
TEST_F(BitRates, H264KeepsTheRateInTheSecondFromEachKeyFrame) {
    const struct {
        int pictures_per_second, bit_rate, key_frame_interval;
    } cases[] = {{15, 150'000, 30}, {25, 300'000, 50}};
    for (const auto& [pictures_per_second, bit_rate, key_frame_interval] : cases) {
        SCOPED_TRACE(testing::Message() << pictures_per_second << " pictures a second at " << bit_rate);
        const std::string source = dir_ / "pattern.mp4", out = dir_ / "coded.mp4";
        ffmpeg("-f lavfi -i testsrc2=s=352x288:r=" + std::to_string(pictures_per_second) +
               ":d=8 -c:v libx264 -qp 0 -pix_fmt yuv420p -y " + source);
        ASSERT_TRUE(transcode("--force --video h264,bitrate=" + std::to_string(bit_rate) +
                              ",ENCODER_H264_KEY_FRAME_INTERVAL=" + std::to_string(key_frame_interval) + " " + source +
                              " " + out)
                        .silent_success());
        std::istringstream packets(
            ffprobe("-select_streams v -show_entries packet=pts_time,size,flags -of csv=p=0 " + out));
        std::vector<std::pair<double, double>> sizes;
        std::vector<double> key_times;
        for (std::string line; std::getline(packets, line);) {
            const bool key = line.find(",K") != std::string::npos;
            std::replace(line.begin(), line.end(), ',', ' ');
            double time = 0, size = 0;
            if (!(std::istringstream(line) >> time >> size)) continue;
            sizes.emplace_back(time, 8 * size);
            if (key) key_times.push_back(time);
        }
        ASSERT_EQ(key_times.size(), 4u);
        for (size_t key = 1; key < key_times.size(); ++key) {
            double second = 0;
            for (const auto& [time, bits] : sizes)
                if (time >= key_times[key] && time < key_times[key] + 1) second += bits;
            EXPECT_NEAR(second, bit_rate, 0.06 * bit_rate) << "from " << key_times[key] << " s";
        }
    }
}

// 704x576 pictures of noise at 150 kbit/s are beyond the coarsest quantiser of every encoder: the streams came out 1.3
// to 3.4 times the rate for good. A picture that a player's buffer of half a second at the rate wouldn't hold by its
// decoding time is sent as a repeat of the one before, so every picture stays in the stream, and any run of pictures
// holds no more than the buffer and its own share of the rate. H.264 repeated P frames alone: the B frames of a moving
// pattern, whose references were repeats, came out 2.8 times the rate, and field pairs of noise 4. An I frame that the
// key-frame interval asks for stays, as players seek to it, and the pictures before it leave the buffer room for it:
// I frames of six pictures' bits every 12 found it holding a twentieth to a half of them, and the player waited.
// VC-1 sent the I pictures of its groups as repeats too, all but the first. Its first I picture outgrows the half of
// the buffer that a player waits for, and the P picture after it can't be a repeat: coded at the coarsest step, it
// left the I picture of the second group waiting 0.13 s. It skips all macroblocks but one that codes its residual.
// Rate control took some pictures to reach the coarsest step, and the I picture of the third group waited too.
TEST_F(BitRates, EncodersBelowTheirCoarsestQuantiserRepeatPicturesToKeepTheRate) {
    const std::string noise = dir_ / "noise.mp4", pattern = dir_ / "pattern.mp4";
    const std::string pictures = "-f lavfi -i testsrc2=s=704x576:r=25:d=3";
    ffmpeg(pictures + ",noise=alls=20:allf=t -c:v libx264 -qp 0 -pix_fmt yuv420p " + noise);
    ffmpeg(pictures + " -c:v libx264 -qp 0 -pix_fmt yuv420p " + pattern);
    constexpr double kBitRate = 150'000, kPictureRate = 25, kBufferSeconds = 0.5;
    // Where `key_frames` is given, the stream holds that many, and those from `first_held_key` on find the buffer
    // holding them.
    const struct {
        std::string coding, container, source;
        size_t key_frames = 0, first_held_key = 1;
    } cases[] = {{"mpeg4", "mp4", noise},
                 {"h263", "h263", noise},
                 {"vc1", "vc1", noise, 7},
                 {"h264", "mp4", noise},
                 {"h264,ENCODER_H264_NUM_B_FRAMES=2", "mp4", pattern},
                 {"h264,ENCODER_H264_PIC_CODING_TYPE=1", "mp4", noise},
                 {"h264,ENCODER_H264_KEY_FRAME_INTERVAL=12", "mp4", noise, 7}};
    for (const auto& [coding, container, source, key_frames, first_held_key] : cases) {
        SCOPED_TRACE(coding + " of " + source);
        const std::string out = dir_ / ("coded." + container);
        ASSERT_TRUE(transcode("--force --output-type " + container + " --video " + coding + ",bitrate=150000 " +
                              source + " " + out)
                        .silent_success());
        // In decoding order, a picture interval apart. MP4 marks its key frames as sync samples; in an elementary
        // VC-1 stream they are the I pictures, whose frames come in the order of their place in the file.
        std::vector<double> bits;
        std::vector<bool> keys;
        if (container == "vc1") {
            std::istringstream frames(
                ffprobe("-select_streams v -show_entries frame=pkt_pos,pkt_size,pict_type -of csv=p=0 " + out));
            std::map<int64_t, std::pair<double, bool>> in_file;
            for (std::string line; std::getline(frames, line);) {
                std::replace(line.begin(), line.end(), ',', ' ');
                int64_t position = 0;
                double size = 0;
                std::string type;
                if (std::istringstream(line) >> position >> size >> type) in_file[position] = {8 * size, type == "I"};
            }
            for (const auto& [position, frame] : in_file) {
                bits.push_back(frame.first);
                keys.push_back(frame.second);
            }
        } else {
            std::istringstream packets(ffprobe("-select_streams v -show_entries packet=size,flags -of csv=p=0 " + out));
            for (std::string line; std::getline(packets, line);) {
                bits.push_back(8 * std::stod(line));
                keys.push_back(container == "mp4" && line.find(",K") != std::string::npos);
            }
        }
        ASSERT_EQ(bits.size(), 75u);
        if (key_frames) {
            EXPECT_EQ(static_cast<size_t>(std::ranges::count(keys, true)), key_frames);
        }
        // The player's buffer of half a second, from half full: a key frame waits for no more than a picture
        // interval's bits.
        constexpr double kArrival = kBitRate / kPictureRate, kSize = kBufferSeconds * kBitRate;
        double fullness = kSize / 2;
        for (size_t picture = 0; picture < bits.size(); ++picture) {
            if (keys[picture] && picture >= first_held_key) {
                EXPECT_GE(fullness, bits[picture] - kArrival) << "key frame " << picture;
            }
            fullness = std::min(fullness - bits[picture] + kArrival, kSize);
        }
        EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                  "75");
        for (const size_t count : {size_t{25}, size_t{50}, bits.size()}) {
            const double most = (kBufferSeconds + count / kPictureRate) * kBitRate;
            for (size_t first = 0; first + count <= bits.size(); ++first)
                EXPECT_LE(std::accumulate(bits.begin() + first, bits.begin() + first + count, 0.0), most)
                    << count << " pictures from picture " << first;
        }
        EXPECT_GE(std::accumulate(bits.begin(), bits.end(), 0.0), 0.85 * kBitRate * bits.size() / kPictureRate);
    }
}

/// States `units` of 400 bit/s in every sequence header and sequence extension of an MPEG-2 stream (ISO/IEC 13818-2
/// 6.2.2.1 and 6.2.2.3): 18 bits behind the header's sizes, aspect and frame rate code, and 12 above them in the
/// extension, as damage may leave them.
Bytes with_stated_rate(Bytes stream, uint32_t units) {
    constexpr uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3}, kExtension[] = {0, 0, 1, 0xB5};
    constexpr size_t kRateAt = 8, kExtensionRateAt = 6;
    for (auto at = stream.begin();
         (at = std::search(at, stream.end(), std::begin(kSequenceHeader), std::end(kSequenceHeader))) != stream.end();
         ++at) {
        uint8_t* rate = &*at + kRateAt;
        const uint32_t value = units & 0x3FFFF, high = units >> 18;
        rate[0] = static_cast<uint8_t>(value >> 10);
        rate[1] = static_cast<uint8_t>(value >> 2);
        rate[2] = static_cast<uint8_t>((value & 3) << 6 | (rate[2] & 0x3F));
        const auto extension = std::search(at, stream.end(), std::begin(kExtension), std::end(kExtension));
        EXPECT_NE(extension, stream.end());
        uint8_t* high_bits = &*extension + kExtensionRateAt;
        high_bits[0] = static_cast<uint8_t>((high_bits[0] & 0xE0) | high >> 7);
        high_bits[1] = static_cast<uint8_t>((high & 0x7F) << 1 | (high_bits[1] & 1));
    }
    return stream;
}

// A constant rate of 1 Mbit/s whose headers claimed 53 Mbit/s (beyond what Main level allows) or 12 Mbit/s (beyond
// what two seconds of its bytes can have carried) was taken as the rate of the stream: probe told it, and a new
// coding that left its rate open coded at it, twice the bytes of the undamaged stream's.
TEST_F(BitRates, AnMpeg2RateThatTheBytesCantHaveCarriedIsNoRateToCodeAt) {
    const std::string pictures = dir_ / "pictures.avi", clean = dir_ / "clean.m2v", coded = dir_ / "coded.mp4";
    ffmpeg("-f lavfi -i testsrc=s=352x288:r=25:d=2 -c:v mpeg4 -q:v 2 " + pictures);
    ASSERT_TRUE(transcode("--video mpeg2,mode=cbr,bitrate=1000000 " + pictures + " " + clean).silent_success());
    ASSERT_TRUE(transcode(clean + " " + coded).silent_success());
    const auto undamaged = std::filesystem::file_size(coded);
    for (const uint32_t units : {133'572u, 30'000u}) {
        const std::string damaged = dir_ / "damaged.m2v";
        write_file(damaged, with_stated_rate(read_file(clean), units));
        ffmpeg("-fflags +genpts -r 25 -i " + damaged + " -c copy " + dir_ / "damaged.ts");
        ffmpeg("-fflags +genpts -r 25 -i " + damaged + " -c copy -f vob " + dir_ / "damaged.mpg");
        for (const char* name : {"damaged.m2v", "damaged.ts", "damaged.mpg"}) {
            SCOPED_TRACE(std::string(name) + " stating " + std::to_string(units * 400) + " bit/s");
            const CommandResult described = probe(dir_ / name);
            std::smatch found;
            const std::string text = described.text();
            if (std::regex_search(text, found, std::regex("video mpeg2 .*bitrate=(\\d+)"))) {
                EXPECT_LT(std::stod(found[1]), 1.1e6) << text;
            }
            ASSERT_TRUE(transcode("--force " + dir_ / name + " " + coded).silent_success());
            EXPECT_LE(std::filesystem::file_size(coded), undamaged);
        }
    }
}

}  // namespace
}  // namespace jobs
