// Picture and sound in step: what an encoder puts before the sound, and what an MP4 edit list says, reach the output
// in the form that its container has for them, as a player sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "jobs/support/host_feeds.h"
#include "jobs/support/job.h"
#include "jobs/support/pes_times.h"
#include "primitives/bitstream/byte_order.h"
#include "support/quality.h"

namespace jobs {
namespace {

/// A white flash from 1 s to 1.2 s, and a tone during it.
const std::string kPictures =
    "-f lavfi -i \"color=black:s=176x144:r=25:d=2,drawbox=c=white:t=fill:enable='between(t,1,1.2)'\" ";
const std::string kSound = "-f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t,1,1.2)':s=48000:d=2\" -ac 2 ";
const std::string kClip = kPictures + kSound;
const std::string kAvcAac = "-c:v libx264 -bf 2 -c:a aac ";

std::optional<double> first_match(const std::string& arguments, const std::string& pattern) {
    std::smatch match;
    const std::string messages = run_ffmpeg("-v info -copyts " + arguments + " -f null -").messages;
    if (!std::regex_search(messages, match, std::regex(pattern))) return std::nullopt;
    return std::stod(match[1]);
}

std::optional<double> flash_time(const std::string& path) {
    return first_match("-i " + path + " -an -vf blackdetect=d=0.5", "black_end:([\\d.]+)");
}

std::optional<double> tone_time(const std::string& path) {
    return first_match("-i " + path + " -vn -af silencedetect=n=-25dB:d=0.5", "silence_end: ([\\d.]+)");
}

/// Seconds from the tone to the flash, as the judge plays the file.
double flash_after_tone(const std::string& path) {
    const std::optional<double> flash = flash_time(path), tone = tone_time(path);
    EXPECT_TRUE(flash && tone) << path;
    return flash && tone ? *flash - *tone : NAN;
}

size_t decoded_sample_frames(const std::string& path) {
    return ffmpeg_decode_audio(path).size() / 2;
}

/// The earliest start and the latest end of the judge's rows of a start and a duration.
std::pair<double, double> extent_of(const std::string& rows) {
    std::istringstream lines(rows);
    double first = INFINITY, last = -INFINITY;
    for (std::string line; std::getline(lines, line);) {
        double start = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &start, &duration) != 2) continue;
        first = std::min(first, start);
        last = std::max(last, start + duration);
    }
    return {first, last};
}

/// Seconds from the earliest start to the latest end of the judge's rows of a start and a duration.
double span_of(const std::string& rows) {
    const auto [first, last] = extent_of(rows);
    return last - first;
}

/// Seconds from the start of the first packet of sound to the end of the last, as the judge times them.
double sound_span(const std::string& path) {
    return span_of(ffprobe("-select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 " + path));
}

/// Seconds from the start of the first decoded picture to the end of the last, as the judge times them.
double decoded_video_span(const std::string& path) {
    return span_of(ffprobe(
        "-select_streams v -show_entries frame=best_effort_timestamp_time,pkt_duration_time -of csv=p=0 " + path));
}

TEST(SyncJobs, PictureAndSoundKeepTheStepOfTheSource) {
    struct Case {
        std::string recipe;  ///< Of the source, from the clip
        std::string source;
        std::string options;
        std::string output;
    };
    // An MP4 from an encoder of B pictures delays its pictures by their composition offset and its sound by the AAC
    // encoder's priming, and takes both back in its edit list. A sound that starts late waits in an empty edit. Without
    // edit lists, as in a fragmented file, the first sound sample lasts as long as that wait, and outputs that have no
    // times for sound, or encoders that count samples, need the gap behind it as silence.
    for (const auto& [recipe, source, options, output] :
         {Case{kAvcAac, "in.mp4", "--video copy --audio copy", "out.mp4"},
          Case{kAvcAac, "in.mp4", "--video copy --audio copy", "out.ts"},
          Case{kAvcAac, "in.mp4", "--video h264 --audio aac", "out.mp4"},
          Case{kAvcAac, "in.mp4", "--video h264 --audio aac", "out.ts"},
          Case{"-itsoffset 0.3 " + kSound + kAvcAac, "in.mp4", "--video copy --audio copy", "out.mp4"},
          Case{"-itsoffset 0.3 " + kSound + kAvcAac + "-movflags frag_keyframe+empty_moov ", "in.mp4",
               "--video copy --audio pcm", "out.m2ts"},
          Case{kAvcAac + "-use_editlist 0 ", "in.mp4", "--video vp8 --audio vorbis", "out.webm"},
          Case{"-c:v mjpeg -c:a pcm_s16le ", "in.avi", "--video mpeg4 --audio aac", "out.mp4"},
          Case{"-c:v mjpeg -c:a pcm_s16le ", "in.avi", "--video h264 --audio aac", "out.ts"},
          Case{"-c:v mpeg2video -c:a mp2 ", "in.ts", "--video h264 --audio aac", "out.mp4"}}) {
        SCOPED_TRACE(recipe + source + " " + options + " " + output);
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg((recipe.starts_with("-itsoffset") ? kPictures : kClip) + recipe + in);
        ASSERT_TRUE(transcode(options + " " + in + " " + out).silent_success());
        // Half a picture: the flash is found to the picture, the tone to the sample.
        EXPECT_NEAR(flash_after_tone(out), flash_after_tone(in), 0.02);
    }
}

// Pictures from one file and sound from another, each in its own clock: an MP4 whose edit takes the composition
// offset of its B pictures off, a transport stream whose clock starts at 1.4 s, or an elementary stream without
// times, beside sound that starts at 0 or at 1.4 s. The starts of the inputs meet, as the judge's own
// `-map 0:v -map 1:a` lays them, copied or coded anew.
TEST(SyncJobs, InputsJoinedInOneJobStartTogether) {
    const TempDir dir;
    // Where the flash and the tone lie from the start of their files; an elementary stream starts at 0.
    const auto from_start = [](const std::string& path, std::optional<double> time, const std::string& stream) {
        EXPECT_TRUE(time) << path;
        return time.value_or(NAN) - (path.ends_with(".h264") ? 0 : ffprobe_start_time(path, stream));
    };
    for (const std::string sound_source : {"sound.m4a", "sound.ts"}) {
        const std::string sound = dir / sound_source;
        ffmpeg(kSound + "-c:a aac " + sound);
        const double tone = from_start(sound, tone_time(sound), "a");
        for (const std::string picture_source : {"pictures.mp4", "pictures.ts", "pictures.h264"}) {
            const std::string pictures = dir / picture_source;
            if (!std::filesystem::exists(pictures)) ffmpeg(kPictures + "-c:v libx264 -bf 2 " + pictures);
            const double in_step = from_start(pictures, flash_time(pictures), "v") - tone;
            for (const bool copied : {true, false}) {
                for (const std::string output : {"out.mp4", "out.ts"}) {
                    SCOPED_TRACE(picture_source + " and " + sound_source + " to " + output +
                                 (copied ? " copied" : " coded"));
                    const std::string out = dir / output;
                    std::filesystem::remove(out);
                    const Pins pins = copied ? copies() : Pins{video_of(StreamType::H264), audio_of(StreamType::Aac)};
                    ASSERT_EQ(Job({file_socket(pictures), file_socket(sound)}, {file_socket(out, pins)}).run(),
                              kSuccess);
                    EXPECT_NEAR(flash_after_tone(out), in_step, 0.02);
                }
            }
        }
    }
}

/// Seconds from the tone to the flash, where a player lays the sound end to end from the start of its stream, as it
/// does of an output without times for sound.
double flash_after_tone_played_through(const std::string& path) {
    const std::vector<int16_t> sound = ffmpeg_decode_audio(path);
    const auto loud = std::ranges::find_if(sound, [](int16_t sample) { return std::abs(sample) > 1800; });
    const std::optional<double> flash = flash_time(path);
    EXPECT_TRUE(flash && loud != sound.end()) << path;
    const double tone = ffprobe_start_time(path, "a") + static_cast<double>((loud - sound.begin()) / 2) / 48000;
    return flash && loud != sound.end() ? *flash - tone : NAN;
}

// Pieces of a stream coded one by one and joined, as segments of a stream are: the frame that primes each piece's
// sound lies under the padding of the last frame of the piece before (all of an AAC frame here, a third of an AC-3
// frame at some joins). The sound of the flash's piece follows five joins. A copy can't cut a frame: it leaves out
// those that a join covers, and its sound then lasts as long as its times say, within a frame.
TEST(SyncJobs, SoundOfJoinedPiecesStaysInStepAcrossEveryJoin) {
    const TempDir dir;
    ffmpeg(kClip + "-c:v rawvideo -c:a pcm_s16le " + dir / "clip.mkv");
    const double in_step = flash_after_tone(dir / "clip.mkv");
    struct Case {
        std::string container;
        std::string coding;
        double frame = 0;  ///< Seconds of sound in a coded frame
    };
    for (const auto& [container, coding, frame] : {Case{"ts", "-c:v libx264 -bf 2 -c:a aac", 1024 / 48000.0},
                                                   Case{"ts", "-c:v libx264 -bf 2 -c:a mp2", 1152 / 48000.0},
                                                   Case{"ts", "-c:v libx264 -bf 2 -c:a ac3", 1536 / 48000.0},
                                                   Case{"mpg", "-c:v mpeg2video -c:a mp2 -f vob", 1152 / 48000.0},
                                                   Case{"mpg", "-c:v mpeg2video -c:a ac3 -f vob", 1536 / 48000.0}}) {
        SCOPED_TRACE(coding);
        const std::string in = dir / ("in." + container);
        Bytes joined;
        for (int piece = 0; piece < 10; ++piece) {
            const std::string start = std::to_string(piece * 0.2), path = dir / ("piece." + container);
            // From 10 s, so that no piece's pictures move to keep their decoding times from going below 0.
            ffmpeg("-ss " + start + " -t 0.2 -i " + dir / "clip.mkv" + " " + coding +
                   " -muxdelay 0 -muxpreload 0 -output_ts_offset " + std::to_string(10 + piece * 0.2) + " " + path);
            const Bytes bytes = read_file(path);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        write_file(in, joined);
        std::vector<std::pair<std::string, std::string>> jobs = {{"--video copy --audio copy", "copy.mp4"},
                                                                 {"--video copy --audio copy", "copy.ts"}};
        if (coding.ends_with("aac"))
            jobs.insert(jobs.end(), {{"--video h264 --audio aac,bitrate=96000", "out.mp4"},
                                     {"--video copy --audio mp2", "out.ts"},
                                     {"", "out.webm"}});
        for (const auto& [options, output] : jobs) {
            SCOPED_TRACE(output);
            const std::string out = dir / output;
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode(options + " " + in + " " + out).silent_success());
            EXPECT_NEAR(flash_after_tone(out), in_step, 0.02);
            EXPECT_NEAR(flash_after_tone_played_through(out), in_step, 0.04);
            if (options.ends_with("copy")) {
                EXPECT_NEAR(static_cast<double>(decoded_sample_frames(out)) / 48000, sound_span(out), frame);
            }
        }
    }
}

// Recordings joined end to end, with the multiplexer's own delays: each piece's sound begins with the frame that primes
// its decoder, a frame before its pictures, where the last frame of the piece before, which shares a packet and has no
// time of its own, is counted to begin too. Decoded, the later frame's sound is its own, and not more of the earlier
// one's, as a decoder makes of a lossless access unit: that would put the sound a frame further behind at every join.
TEST(SyncJobs, SoundOfPiecesJoinedEndToEndWhoseFramesBeginTogetherStaysInStep) {
    const TempDir dir;
    constexpr double kPiece = 1.6;
    Bytes joined;
    for (int piece = 0; piece < 3; ++piece) {
        // A flash and a tone in the last piece only
        const std::string flash = std::to_string(piece == 2 ? kPiece - 0.4 : 100), path = dir / "piece.ts";
        ffmpeg("-f lavfi -i \"color=black:s=176x144:r=25:d=1.6,drawbox=c=white:t=fill:enable='between(t," + flash +
               "," + flash + "+0.2)',noise=alls=4:allf=t\" -f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t," + flash +
               "," + flash + "+0.2)':s=48000:d=1.6\" -ac 2 -pix_fmt yuv420p -g 12 -b:v 1M " + kAvcAac +
               "-output_ts_offset " + std::to_string(1 + piece * kPiece) + " " + path);
        const Bytes bytes = read_file(path);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::string in = dir / "in.ts", wav = dir / "out.wav", webm = dir / "out.webm";
    write_file(in, joined);
    ASSERT_TRUE(transcode("--audio pcm,rate=48000 " + in + " " + wav).silent_success());
    EXPECT_NEAR(static_cast<double>(decoded_sample_frames(wav)) / 48000, sound_span(in), 0.005);
    ASSERT_TRUE(transcode(in + " " + webm).silent_success());
    EXPECT_NEAR(flash_after_tone(webm), flash_after_tone(in), 0.01);
}

/// Seconds from each tone to the flash nearest it, in the order that the flashes show, as the judge plays the file.
std::vector<double> flashes_after_tones(const std::string& path) {
    const auto all = [](const std::string& arguments, const std::string& pattern) {
        const std::string messages = run_ffmpeg("-v info -copyts " + arguments + " -f null -").messages;
        std::vector<double> times;
        const std::regex expression(pattern);
        for (auto match = std::sregex_iterator(messages.begin(), messages.end(), expression);
             match != std::sregex_iterator(); ++match)
            times.push_back(std::stod((*match)[1]));
        return times;
    };
    const std::vector<double> flashes = all("-i " + path + " -an -vf blackdetect=d=0.1", "black_end:([\\d.]+)");
    const std::vector<double> tones =
        all("-i " + path + " -vn -af silencedetect=n=-25dB:d=0.1", "silence_end: ([\\d.]+)");
    std::vector<double> steps;
    for (const double flash : flashes) {
        const auto nearest =
            std::ranges::min_element(tones, {}, [flash](double tone) { return std::abs(tone - flash); });
        if (nearest != tones.end()) steps.push_back(flash - *nearest);
    }
    return steps;
}

// Pictures so small that a packet of a program stream holds dozens of them, each but the first of which a reader counts
// a frame on from the one before. Where pieces are joined before the one before ends, the first picture of the later
// piece stands less than a frame after the last of the earlier: counted, every picture after it, up to the next packet,
// would be shown a frame late. Each piece has a flash and a tone at 0.5 s from either end.
TEST(SyncJobs, SmallPicturesInAProgramStreamKeepTheStepOfTheirSoundAcrossAJoin) {
    struct Case {
        int pieces = 0;
        double length = 0;  ///< Seconds of each piece, joined 0.04 s before the one before ends
        std::string sound;
    };
    for (const auto& [pieces, length, sound] :
         {Case{3, 1.6, "-c:a pcm_dvd -sample_fmt s16 -ac 2"}, Case{3, 1.6, "-c:a pcm_dvd -sample_fmt s32 -ac 1"},
          Case{3, 1.6, "-c:a mp2 -ac 2"}, Case{1, 4, "-c:a pcm_dvd -sample_fmt s16 -ac 1"},
          Case{1, 4, "-c:a pcm_dvd -sample_fmt s32 -ac 2"}}) {
        SCOPED_TRACE(std::to_string(pieces) + " " + sound);
        const TempDir dir;
        const std::string seconds = std::to_string(length), late = std::to_string(length - 0.5);
        const std::string shown = "between(t,0.5,0.6)+between(t," + late + "," + late + "+0.1)";
        Bytes joined;
        for (int piece = 0; piece < pieces; ++piece) {
            const std::string path = dir / "piece.mpg";
            ffmpeg("-f lavfi -i \"color=black:s=64x48:r=25:d=" + seconds + ",drawbox=c=white:t=fill:enable='" + shown +
                   "'\" -f lavfi -i \"aevalsrc='0.5*sin(6000*t)*(" + shown + ")':s=48000:d=" + seconds +
                   "\" -pix_fmt yuv420p -g 5 -c:v mpeg2video -bf 2 " + sound + " -output_ts_offset " +
                   std::to_string(1 + piece * (length - 0.04)) + " -f vob " + path);
            const Bytes bytes = read_file(path);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const std::string in = dir.write("in.mpg", joined), out = dir / "out.mpg";
        ASSERT_TRUE(transcode("--video mpeg2 --audio pcm " + in + " " + out).silent_success());
        const std::vector<double> source = flashes_after_tones(in), written = flashes_after_tones(out);
        const auto flashes = static_cast<size_t>(2 * pieces);
        ASSERT_FALSE(source.empty());
        ASSERT_GE(written.size(), flashes);
        // Half a picture. The judge misreads some later flashes of the source itself, whose packets hold over a
        // second of pictures each: the first is the one it reads as it stands.
        for (size_t flash = 0; flash < flashes; ++flash) EXPECT_NEAR(written[flash], source.front(), 0.02) << flash;
    }
}

// Pieces coded one by one, each of whose times start anew, as a recorder that restarts leaves them: the pictures of
// each piece follow those before, and its sound stays beside them, though its priming frame leads them and so overlaps
// the sound of the piece before. The flash's piece follows two joins.
TEST(SyncJobs, SoundOfPiecesWhoseTimesStartAnewStaysInStepWithTheirPictures) {
    const TempDir dir;
    ffmpeg(kClip + "-c:v rawvideo -c:a pcm_s16le " + dir / "clip.mkv");
    Bytes joined;
    for (int piece = 0; piece < 5; ++piece) {
        const std::string path = dir / ("piece" + std::to_string(piece) + ".ts");
        ffmpeg("-ss " + std::to_string(piece * 0.4) + " -t 0.4 -i " + dir / "clip.mkv" + " " + kAvcAac + path);
        const Bytes bytes = read_file(path);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    write_file(dir / "in.ts", joined);
    for (const auto& [options, output] : {std::pair{"--video h264 --audio aac,bitrate=96000", "out.mp4"},
                                          {"--video mpeg2 --audio mp2", "out.mpg"},
                                          {"", "out.webm"}}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(transcode(std::string(options) + " " + dir / "in.ts" + " " + dir / output).silent_success());
        EXPECT_NEAR(flash_after_tone(dir / output), flash_after_tone(dir / "clip.mkv"), 0.02);
    }
}

// Sound whose times are damaged on frame after frame is no join of pieces: it goes on from its samples, whole and in
// step with the pictures. A packet of a transport stream holds one MP2 frame here, and a pack of a program stream three
// or four, as on a DVD. Times that go back once, as where two pieces are joined, lose the sound that they overlap,
// and the sound after them plays as they say, that much earlier.
TEST(SyncJobs, SoundWhoseTimesGoBackOnFrameAfterFrameIsKeptWhole) {
    const TempDir dir;
    ffmpeg(kClip + "-c:v mjpeg -c:a pcm_s16le " + dir / "clip.avi");
    std::optional<int64_t> first;
    const auto first_time = [&](int64_t time) {
        if (!first) first = time;
        return *first;
    };
    // In ticks of 90 kHz: an MP2 frame of 1152 samples at 48 kHz lasts 2160. The times stay above 0, which they would
    // wrap below.
    const Retime half_a_frame_back = [](int64_t time, int number) { return time - 1080 * number; };
    const Retime ever_earlier = [](int64_t time, int number) { return time - 2400 * number; };
    const Retime all_the_first = [&](int64_t time, int) { return first_time(time); };
    // From 0.6 s on, by `back` ticks.
    const auto one_join = [&](int64_t back) {
        return Retime([&, back](int64_t time, int) { return time - (time - first_time(time) >= 54000 ? back : 0); });
    };
    struct Case {
        std::string damage;
        std::string container;
        Retime retime;
        double earlier = 0;  ///< Seconds that the tone moves
        std::string sound = "mp2,bitrate=192000";
    };
    for (const auto& [damage, container, retime, earlier, sound] :
         {Case{"half a frame back on each packet", "ts", half_a_frame_back},
          Case{"all the time of the first", "ts", all_the_first, 0, "aac"},
          Case{"half a frame back on each packet", "mpg", half_a_frame_back},
          Case{"all the time of the first", "mpg", all_the_first},
          Case{"each packet half a frame before the one before", "ts", ever_earlier},
          Case{"one join, 30 ms back from 0.6 s on", "ts", one_join(2700), 0.03},
          Case{"one join, 30 ms back from 0.6 s on", "mpg", one_join(2700), 0.03},
          Case{"one join of pieces that share a picture, 120 ms back", "ts", one_join(10800), 0.12}}) {
        SCOPED_TRACE(damage + " in " + container + " of " + sound);
        const std::string clean = dir / ("clean." + container), in = dir / ("in." + container);
        std::filesystem::remove(clean);
        ASSERT_TRUE(
            transcode("--video mpeg2 --audio " + sound + " " + dir / "clip.avi" + " " + clean).silent_success());
        first.reset();
        write_file(in, with_sound_times(read_file(clean), retime));
        // An encoder counts the samples that it takes; PCM goes into a program stream with the times that it has. A
        // copy can't cut a frame at a join: it leaves out those that the sound before covers, within half a frame.
        for (const auto& [options, output] : {std::pair{"--video copy --audio aac,bitrate=96000", "out.mp4"},
                                              {"--video copy --audio pcm", "out.mpg"},
                                              {"--video copy --audio copy", "copy.mp4"},
                                              {"--video copy --audio copy", "copy.ts"}}) {
            const bool copies = std::string_view(options).ends_with("copy");
            SCOPED_TRACE(output);
            const std::string out = dir / output;
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + out).silent_success());
            EXPECT_NEAR(static_cast<double>(decoded_sample_frames(out)),
                        static_cast<double>(decoded_sample_frames(clean)) - earlier * 48000, 2048);
            EXPECT_NEAR(flash_after_tone(out), flash_after_tone(clean) + earlier, 0.01);
            // Where a copy keeps the frames' count but not their times, a player cuts the sound short.
            if (copies) {
                EXPECT_NEAR(sound_span(out), sound_span(clean) - earlier, 0.03);
            }
        }
    }
}

// Times that advance a tenth as fast as the sound: all of it is kept, 14 s of mono at 48 kHz.
TEST(SyncJobs, SoundWhoseTimesAdvanceFarSlowerThanItIsKeptWhole) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=14 -af asetpts=N/SR/10/TB -c:a aac " + dir / "in.ts");
    ASSERT_TRUE(transcode("--audio pcm " + dir / "in.ts" + " " + dir / "out.wav").silent_success());
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(dir / "out.wav").size()), 14 * 48000, 2048);
}

// Sound that a clock of its own sampled, as a camera's or a broadcaster's, whose times drift from its samples by half a
// percent either way: a tone that 5 s of samples put out is stamped with the flash at 5 s. Each frame lies a tenth of a
// millisecond off the end of the one before, too little to be a gap or an overlap; sound coded anew with its samples
// kept end to end would put the tone 25 ms away from the flash, as much again every 5 s.
TEST(SyncJobs, SoundWhoseTimesDriftFromItsSamplesKeepsTheStepOfItsTimes) {
    const TempDir dir;
    for (const double drift : {0.995, 1.005}) {
        SCOPED_TRACE(testing::Message() << "times " << drift << " as fast as the samples");
        const std::string clean = dir / "clean.ts", in = dir / "in.ts";
        const std::string tone = std::to_string(5 / drift),
                          sound = "aevalsrc='0.5*sin(6000*t)*between(t," + tone + "," + tone + "+0.2)':s=48000:d=6";
        ffmpeg("-f lavfi -i \"color=black:s=176x144:r=25:d=6,drawbox=c=white:t=fill:enable='between(t,5,5.2)'\" " +
               ("-f lavfi -i \"" + sound + "\" -ac 2 -c:v mpeg2video -c:a mp2 ") + clean);
        std::optional<int64_t> first;
        write_file(in, with_sound_times(read_file(clean), [&](int64_t time, int) {
                       if (!first) first = time;
                       return *first + std::llround(static_cast<double>(time - *first) * drift);
                   }));
        ASSERT_NEAR(flash_after_tone(in), 0, 0.01);
        for (const auto& [options, output] : {std::pair{"--video copy --audio aac", "out.mp4"},
                                              {"--video h264 --audio mp2", "out.ts"},
                                              {"", "out.webm"}}) {
            SCOPED_TRACE(output);
            const std::string out = dir / output;
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + out).silent_success());
            EXPECT_NEAR(flash_after_tone(out), 0, 0.01);
        }
    }
}

TEST(SyncJobs, PresetsThatChangeTheFrameRateKeepPictureAndSoundInStep) {
    // 30 pictures a second become 30000/1001: after three seconds the grids stand a tenth of a picture apart, and a
    // slot that took the next frame would show the flash a picture early. From 30000/1001 to 24 or 15 a second, the
    // flash (at 3.003 s) falls just after a slot, and a slot that took the frame before it would show it a picture
    // late.
    const TempDir dir;
    for (const auto& [rate, name] : {std::pair{"30", "30.mp4"}, {"30000/1001", "29.97.mp4"}}) {
        ffmpeg(std::string("-f lavfi -i \"color=black:s=320x240:r=") + rate +
               ":d=4,drawbox=c=white:t=fill:enable='between(t,3,3.2)'\" "
               "-f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t,3,3.2)':s=48000:d=4\" -ac 2 -c:v libx264 -c:a aac " +
               dir / name);
    }
    for (const auto& [source, preset, output] : {std::tuple{"30.mp4", "dvd.ntsc.4x3.mp2", "dvd.mpg"},
                                                 {"30.mp4", "generic.mp4.h264.480p", "generic.mp4"},
                                                 {"30.mp4", "wifi.h264.640x480.30p.600k.aac.96k", "wifi.ts"},
                                                 {"30.mp4", "hdv.m2t.720p.30p", "hdv.ts"},
                                                 {"29.97.mp4", "appletv.h264.480p", "appletv.mp4"},
                                                 {"29.97.mp4", "generic.mp4.h264.240p", "generic240.mp4"}}) {
        SCOPED_TRACE(std::string(source) + " to " + preset);
        const std::string in = dir / source, out = dir / output;
        ASSERT_TRUE(transcode(std::string("--preset ") + preset + " " + in + " " + out).silent_success());
        EXPECT_NEAR(flash_after_tone(out), flash_after_tone(in), 0.02);
    }
}

TEST(SyncJobs, EncodedSoundLastsAsLongAsItsSource) {
    const TempDir dir;
    ffmpeg(kClip + "-vn -c:a pcm_s16le " + dir / "in.wav");
    // A transport stream or an ADTS file can't mark the encoder's priming: of its two frames, the second stays, which
    // the decoder needs to overlap the first frame of sound with.
    for (const auto& [output, priming] :
         {std::pair{"out.m4a", 0}, {"out.mp4", 0}, {"out.ts", 1024}, {"out.aac", 1024}}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(transcode("--audio aac " + dir / "in.wav" + " " + dir / output).silent_success());
        // The judge decodes the last frame's padding too, but the track says where the sound ends.
        const size_t frames = decoded_sample_frames(dir / output),
                     source_frames = decoded_sample_frames(dir / "in.wav") + priming;
        EXPECT_GE(frames, source_frames);
        EXPECT_LT(frames, source_frames + 1024);
        if (priming == 0) {
            EXPECT_EQ(ffprobe("-show_entries stream=duration_ts -of csv=p=0 " + dir / output),
                      std::to_string(source_frames));
        }
    }
}

/// Where `text` first stands in `file` from `from` on, or the file's size.
size_t find_in(const Bytes& file, std::string_view text, size_t from = 0) {
    return static_cast<size_t>(std::search(file.begin() + from, file.end(), text.begin(), text.end()) - file.begin());
}

/// The movie's ticks a second, from its header, or 0 where it has none.
uint32_t movie_time_scale(const Bytes& file) {
    const size_t header = find_in(file, "mvhd", find_in(file, "moov"));
    // version and flags, creation and modification times, then timescale
    return header + 20 < file.size() ? kvx::load_be<uint32_t>(&file[header + 16]) : 0;
}

/// Where the types of the boxes of the track with this handler and of its edit list stand, if it has one.
std::optional<std::pair<size_t, size_t>> edited_track(const Bytes& file, std::string_view handler) {
    for (size_t track = find_in(file, "trak"); track < file.size(); track = find_in(file, "trak", track + 4)) {
        const size_t next = find_in(file, "trak", track + 4), elst = find_in(file, "elst", track),
                     hdlr = find_in(file, "hdlr", track);
        if (elst < next && hdlr < next && find_in(file, handler, hdlr) == hdlr + 12) return std::pair{track, elst};
    }
    return std::nullopt;
}

/// Sets the duration of the first edit of the track with this handler.
void set_first_edit_duration(Bytes& file, std::string_view handler, uint32_t duration) {
    const auto track = edited_track(file, handler);
    ASSERT_TRUE(track) << "no edit list for " << handler;
    const size_t elst = track->second;
    // version and flags, entry_count, then segment_duration
    ASSERT_EQ(file[elst + 4], 0);
    kvx::store_be<uint32_t>(&file[elst + 12], duration);
}

/// Puts an edit of `duration` ticks of the movie from `media_time` of the track (0xFFFFFFFF: an empty one), at the
/// normal rate, before edit `index` of the track with this handler. The movie's boxes follow its media, as ffmpeg
/// writes them, so no chunk moves.
void insert_edit(Bytes& file, std::string_view handler, uint32_t index, uint32_t duration, uint32_t media_time) {
    const size_t movie = find_in(file, "moov");
    ASSERT_GT(movie, find_in(file, "mdat"));
    const auto track = edited_track(file, handler);
    ASSERT_TRUE(track) << "no edit list for " << handler;
    const auto [trak, elst] = *track;
    // version and flags, entry_count, then segment_duration, media_time and media_rate of each
    ASSERT_EQ(file[elst + 4], 0);  // version 0: 32-bit fields
    const uint32_t count = kvx::load_be<uint32_t>(&file[elst + 8]);
    ASSERT_LE(index, count);
    kvx::store_be<uint32_t>(&file[elst + 8], count + 1);
    uint8_t entry[12];
    kvx::store_be<uint32_t>(entry, duration);
    kvx::store_be<uint32_t>(entry + 4, media_time);
    kvx::store_be<uint32_t>(entry + 8, 0x10000);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(elst + 12 + sizeof entry * index), std::begin(entry),
                std::end(entry));
    for (const size_t box : {elst, find_in(file, "edts", trak), trak, movie})
        kvx::store_be<uint32_t>(&file[box - 4], kvx::load_be<uint32_t>(&file[box - 4]) + sizeof entry);
}

/// Gives the track with this handler a second edit, which goes on from where its first one ends, as an editor that cut
/// the track in two writes it.
void split_first_edit(Bytes& file, std::string_view handler) {
    const auto track = edited_track(file, handler);
    ASSERT_TRUE(track) << "no edit list for " << handler;
    const auto [trak, elst] = *track;
    ASSERT_EQ(file[elst + 4], 0);
    const uint32_t movie_scale = movie_time_scale(file);
    const uint32_t media_scale = kvx::load_be<uint32_t>(&file[find_in(file, "mdhd", trak) + 16]);
    const uint32_t duration = kvx::load_be<uint32_t>(&file[elst + 12]) / 2;
    const uint32_t media_time = kvx::load_be<uint32_t>(&file[elst + 16]);
    kvx::store_be<uint32_t>(&file[elst + 12], duration);
    insert_edit(file, handler, 1, duration,
                static_cast<uint32_t>(media_time + static_cast<uint64_t>(duration) * media_scale / movie_scale));
}

/// Starts the first edit of the track with this handler `seconds` later in its media, and ends it where it ended.
void start_first_edit_later(Bytes& file, std::string_view handler, double seconds) {
    const auto track = edited_track(file, handler);
    ASSERT_TRUE(track) << "no edit list for " << handler;
    const auto [trak, elst] = *track;
    ASSERT_EQ(file[elst + 4], 0);
    const uint32_t movie_scale = movie_time_scale(file);
    const uint32_t media_scale = kvx::load_be<uint32_t>(&file[find_in(file, "mdhd", trak) + 16]);
    const auto later = [&](size_t at, uint32_t scale, int sign) {
        kvx::store_be<uint32_t>(&file[at], kvx::load_be<uint32_t>(&file[at]) + sign * std::lround(seconds * scale));
    };
    later(elst + 12, movie_scale, -1);  // segment_duration
    later(elst + 16, media_scale, 1);   // media_time
}

/// How long the pictures of a file play: in an elementary stream, which has no times, one period of the rate that it
/// states each.
double played_seconds(const std::string& path) {
    if (!path.ends_with(".h264")) return std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + path));
    const FrameListing pictures = ffmpeg_frame_listing("-i " + path + " -vsync passthrough");
    return pictures.seconds(static_cast<long>(pictures.rows.size()));
}

// The pictures that an edit presents end where it does, whatever the output keeps of times: pictures at 25 a second
// with B pictures, and pictures at 30 a second that halve their rate at 0.5 s, which an elementary output takes each
// once at the rate that those inside the edit average, not counting the one after the end that the last ones refer
// to. A re-encoded one ends at the edit too, not a period of the track's rate after its last picture.
TEST(SyncJobs, ATrackPlaysAsLongAsItsEditSays) {
    const TempDir dir;
    const struct {
        std::string name, recipe;
        double edited_seconds;
        int shown;  ///< The pictures inside the edit.
        /// Whether a picture after the end stays, which those before it refer to: a copy into a transport stream
        /// shows it too, so where the coding is only asked for, not a copy, it is encoded anew.
        bool refers_beyond_end;
    } sources[] = {
        {"steady.mp4", kClip + "-an " + kAvcAac, 1, 25, false},
        {"halved.mp4",
         "-f lavfi -i testsrc2=s=96x64:r=30:d=2 -vsync passthrough -vf \"select='lt(n,15)+not(mod(n,2))'\" "
         "-c:v libx264 -bf 2 ",
         1.5, 30, true},
    };
    for (const auto& [name, recipe, edited_seconds, shown, refers_beyond_end] : sources) {
        SCOPED_TRACE(name);
        ffmpeg(recipe + dir / name);
        Bytes file = read_file(dir / name);
        const uint32_t ticks_a_second = movie_time_scale(file);
        ASSERT_GT(ticks_a_second, 0u);
        set_first_edit_duration(file, "vide", static_cast<uint32_t>(edited_seconds * ticks_a_second));
        const std::string edited = dir.write("edited-" + name, file);
        ASSERT_EQ(ffprobe_picture_count(edited), shown);
        for (const auto& [options, output] : {std::pair{"--video copy", "out.mp4"},
                                              {"--video copy", "out.ts"},
                                              {"--video h264", "out.ts"},
                                              {"--video h264", "out.h264"},
                                              {"--video h264,REENCODE_STREAM=1", "out.mp4"}}) {
            SCOPED_TRACE(std::string(options) + " " + output);
            if (refers_beyond_end && std::string_view(options) == "--video copy" &&
                std::string_view(output) == "out.ts")
                continue;
            ASSERT_TRUE(transcode(options + std::string(" ") + edited + " " + dir / output).silent_success());
            EXPECT_EQ(ffprobe_picture_count(dir / output), shown);
            EXPECT_NEAR(played_seconds(dir / output), edited_seconds, 0.001);
            std::filesystem::remove(dir / output);
        }
    }
    // A track that its edits present in two pieces plays on from the first: here the second goes on from where the
    // first ends, so every picture is shown.
    Bytes split = read_file(dir / "steady.mp4");
    split_first_edit(split, "vide");
    const std::string in_two = dir.write("in_two.mp4", split);
    ASSERT_EQ(ffprobe_picture_count(in_two), 50);
    ASSERT_TRUE(transcode("--video copy " + in_two + " " + dir / "out.mp4").silent_success());
    EXPECT_EQ(ffprobe_picture_count(dir / "out.mp4"), 50);
    // An edit that outlasts the pictures, as where a writer gives every track the movie's duration, presents them to
    // their end.
    Bytes outlasting = read_file(dir / "steady.mp4");
    set_first_edit_duration(outlasting, "vide", 10 * movie_time_scale(outlasting));
    EXPECT_NEAR(probed_duration(probe(dir.write("outlasting.mp4", outlasting)).text(), "v"), 2, 0.001);
}

// An edit bounds the pictures that it presents however long its track says they last: here each lasts 100 s, and a
// frame-rate converter that repeated the last one for its period would give 100 s of picture beside 0.4 s of sound.
TEST(SyncJobs, AnEditEndsPicturesThatTheirTrackDrawsOut) {
    const TempDir dir;
    const std::string clip =
        "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i anoisesrc=r=32000:d=0.4:a=0.3:seed=1 ";
    ffmpeg(clip + "-c:v libx264 -bf 3 -c:a aac " + dir / "steady.mp4");
    Bytes file = read_file(dir / "steady.mp4");
    // version and flags, entry_count, sample_count, then sample_delta: 1/25 s at 12800 ticks a second
    const size_t delta = find_in(file, "stts") + 16;
    ASSERT_EQ(kvx::load_be<uint32_t>(&file[delta]), 512u);
    kvx::store_be<uint32_t>(&file[delta], 100 * 12800);
    const std::string drawn_out = dir.write("drawn-out.mp4", file);
    ASSERT_TRUE(transcode("--video mpeg2 --audio mp2 " + drawn_out + " " + dir / "out.ts").silent_success());
    EXPECT_NEAR(std::stod(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + dir / "out.ts")),
                0.4, 0.04);
}

// Pictures that are each a key picture refer to no other, so those in front of an edit are left out of a copy, which
// is then exact in an output that has no edits: where only the coding was named, they were coded anew, losing quality
// for nothing. Pictures that predict from those in front are still coded anew there.
TEST(SyncJobs, IntraOnlyPicturesInFrontOfAnEditAreLeftOutOfACopy) {
    const TempDir dir;
    for (const auto& [recipe, coding, output, copied] : {std::tuple{"-c:v libx264 -g 1 ", "h264", "out.ts", true},
                                                         {"-c:v mpeg2video -g 1 ", "mpeg2", "out.m2v", true},
                                                         {"-c:v libx264 -bf 0 ", "h264", "out.ts", false}}) {
        SCOPED_TRACE(std::string(recipe) + output);
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=2 " + std::string(recipe) + dir / "whole.mp4");
        Bytes file = read_file(dir / "whole.mp4");
        start_first_edit_later(file, "vide", 0.4);
        const std::string edited = dir.write("edited.mp4", file);
        ASSERT_EQ(ffprobe_picture_count(edited), 40);
        ASSERT_TRUE(
            transcode("--force --video " + std::string(coding) + " " + edited + " " + dir / output).silent_success());
        EXPECT_EQ(ffprobe_picture_count(dir / output), 40);
        EXPECT_EQ(ffmpeg_decode_video(dir / output) == ffmpeg_decode_video(edited), copied);
    }
}

/// An MPEG-4 Part 2 clip with B pictures, cut with an edit that starts inside an open group: the B pictures in front of
/// its I picture predict from the group before and are never shown.
class EditIntoAnOpenGroup : public testing::Test {
protected:
    EditIntoAnOpenGroup() {
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg4 -bf 2 " + dir_ / "whole.mp4");
        ffmpeg("-ss 0.7 -i " + dir_ / "whole.mp4" + " -c copy " + cut_);
    }

    const TempDir dir_;
    const std::string cut_ = dir_ / "cut.mp4";
};

// The pictures that the edit skips end at its media time, not a lead-in after the first picture shown.
TEST_F(EditIntoAnOpenGroup, SkipsOnlyWhatPrecedesItsMediaTime) {
    const int shown = ffprobe_picture_count(cut_);
    for (const std::string output : {"out.m2v", "out.mp4"}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(transcode("--video mpeg2 " + cut_ + " " + dir_ / output).silent_success());
        EXPECT_EQ(ffprobe_picture_count(dir_ / output), shown);
    }
}

// A seek counts in the edited presentation: a picture is presented at its composition time less the edit's media time
// (ISO/IEC 14496-12 8.6.6), and those on screen from the seek time on are kept, the first being the one that the seek
// time falls within: at 0.01 s, the one that the edit's media time falls within. The edit starts inside an open group,
// so the first picture decoded is presented after pictures of the lead-in, and the first one presented starts after 0.
TEST_F(EditIntoAnOpenGroup, ASeekCountsFromItsMediaTime) {
    const Bytes cut = read_file(cut_);
    const size_t edits = std::ranges::search(cut, std::string_view("elst")).begin() - cut.begin();
    ASSERT_LT(edits + 16, cut.size());
    ASSERT_EQ(cut[edits + 4], 0);  // version 0: 32-bit fields
    const auto media_time = static_cast<double>(kvx::load_be<uint32_t>(&cut[edits + 16]));
    const std::string time_base = ffprobe("-show_entries stream=time_base -of csv=p=0 " + cut_);
    const double ticks_a_second = std::stod(time_base.substr(time_base.find('/') + 1));
    std::vector<double> presented;
    std::istringstream times(ffprobe("-ignore_editlist 1 -show_entries packet=pts -of csv=p=0 " + cut_));
    for (std::string line; std::getline(times, line);) {
        if (!line.empty()) presented.push_back((std::stod(line) - media_time) / ticks_a_second);
    }
    ASSERT_GT(std::ranges::count_if(presented, [](double time) { return time < 0; }), 2);

    for (const double seek : {0.01, 0.04, 0.6, 1.0}) {
        SCOPED_TRACE(seek);
        const std::string out = dir_ / "out.m2v";
        std::filesystem::remove(out);
        ASSERT_TRUE(
            transcode("--seek " + std::to_string(seek) + " --video mpeg2 " + cut_ + " " + out).silent_success());
        EXPECT_EQ(ffprobe_picture_count(out),
                  std::ranges::count_if(presented, [&](double time) { return time + 1.0 / 25 > seek + 1e-6; }));
    }
}

// A track that waits in an empty edit, as an editor writes a track placed later than the sound: a seek counts in the
// movie's presentation, where the sound starts, and keeps the picture on screen at the seek time, while a lead-in that
// the edit's media time hides stays hidden also where the seek time falls within the wait.
TEST(SyncJobs, ASeekIntoATrackThatWaitsInAnEmptyEditCountsFromTheMoviesStart) {
    const TempDir dir;
    ffmpeg(kClip + kAvcAac + "-x264-params scenecut=0 " + dir / "whole.mp4");
    // The cut's edit hides the pictures before 0.5 s, from the one key picture on.
    ffmpeg("-ss 0.5 -i " + dir / "whole.mp4" + " -c copy " + dir / "cut.mp4");
    const auto sound_duration = [](const std::string& path) {
        return std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + path));
    };
    for (const std::string source : {"whole.mp4", "cut.mp4"}) {
        Bytes file = read_file(dir / source);
        const uint32_t ticks_a_second = movie_time_scale(file);
        ASSERT_GT(ticks_a_second, 0u);
        // The video track's edit comes first; version 0: 32-bit fields.
        const size_t edits = std::ranges::search(file, std::string_view("elst")).begin() - file.begin();
        ASSERT_LT(edits + 20, file.size());
        ASSERT_EQ(file[edits + 4], 0);
        ASSERT_EQ(kvx::load_be<uint32_t>(&file[edits + 8]), 1u);
        const auto media_time = static_cast<double>(kvx::load_be<uint32_t>(&file[edits + 16]));
        constexpr double kWait = 0.3;
        insert_edit(file, "vide", 0, static_cast<uint32_t>(ticks_a_second * kWait), 0xFFFFFFFF);
        const std::string edited = dir.write("edited.mp4", file);
        // Each picture is presented at its composition time less the edit's media time, after the wait (8.6.6).
        const std::string time_base = ffprobe("-select_streams v -show_entries stream=time_base -of csv=p=0 " + edited);
        const double track_ticks = std::stod(time_base.substr(time_base.find('/') + 1));
        std::vector<double> presented;
        std::istringstream times(
            ffprobe("-ignore_editlist 1 -select_streams v -show_entries packet=pts -of csv=p=0 " + edited));
        for (std::string line; std::getline(times, line);) {
            const double time = line.empty() ? -1 : kWait + (std::stod(line) - media_time) / track_ticks;
            if (time >= kWait) presented.push_back(time);
        }
        const double sound = sound_duration(edited);
        for (const double seek : {0.1, 0.6, 1.0}) {
            SCOPED_TRACE(source + " from " + std::to_string(seek));
            const std::string out = dir / "out.mp4";
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --video h264 --audio aac " + edited + " " + out)
                            .silent_success());
            const auto kept =
                std::ranges::count_if(presented, [&](double time) { return time + 1.0 / 25 > seek + 1e-6; });
            EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                      std::to_string(kept));
            EXPECT_NEAR(sound_duration(out), sound - seek, 0.03);
        }
    }
}

// Every track waits in an empty edit, as where a recording cut from a longer timeline keeps its place on it: nothing is
// presented before the first of them starts, so a seek counts from there, as the duration does, and the job goes as it
// does without the wait; a seek beyond the end of the tracks finds nothing.
TEST(SyncJobs, ASeekIntoAMovieWhoseTracksAllWaitCountsFromWhereTheyStart) {
    const TempDir dir;
    for (const std::string name : {"clip.mp4", "sound.m4a"}) {
        SCOPED_TRACE(name);
        const bool pictures = name.ends_with(".mp4");
        const std::string whole = dir / name, extension = name.substr(name.find('.'));
        ffmpeg(kClip + (pictures ? kAvcAac + "-g 5 " : "-vn -c:a aac ") + whole);
        Bytes file = read_file(whole);
        const uint32_t ticks_a_second = movie_time_scale(file);
        ASSERT_GT(ticks_a_second, 0u);
        for (const std::string_view handler : {"vide", "soun"})
            if (edited_track(file, handler)) insert_edit(file, handler, 0, 5 * ticks_a_second, 0xFFFFFFFF);
        const std::string edited = dir.write("edited" + extension, file);
        EXPECT_NEAR(probed_duration(probe(edited).text(), pictures ? "v" : "a"), 2, 0.001);
        for (const double seek : {0.5, 1.5}) {
            SCOPED_TRACE(seek);
            const auto spans = [&](const std::string& source) {
                const std::string out = dir / ("out" + extension);
                std::filesystem::remove(out);
                EXPECT_TRUE(transcode("--seek " + std::to_string(seek) + " " + source + " " + out).silent_success());
                return std::pair{pictures ? decoded_video_span(out) : 0.0, sound_span(out)};
            };
            const auto [pictures_span, sound] = spans(whole);
            EXPECT_NEAR(pictures ? pictures_span : sound, 2 - seek, 0.05);
            EXPECT_EQ(spans(edited), std::pair(pictures_span, sound));
        }
        const std::string none = dir / ("none" + extension);
        EXPECT_TRUE(refused(transcode("--seek 3 " + edited + " " + none),
                            {"The seek time lies beyond the end of the input"}, none));
    }
}

// What lies beyond an edit is decoded, not presented (ISO/IEC 14496-12 8.6.6). An edit that ends within a group of B
// pictures leaves a P picture beyond its end that the B pictures before it refer to: a copy keeps that picture and
// ends its own edit where the source's does, and an encode drops it once decoded, also after a seek. The edit of the
// sound ends within its last frame, whose rest is the encoder's padding.
TEST(SyncJobs, NothingBeyondTheEditIsPresented) {
    const TempDir dir;
    // Two B pictures between P pictures, always: pictures 24 and 27 are P pictures.
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=r=44100:d=2.3 -c:v libx264 -bf 2 "
        "-x264-params b-adapt=0:scenecut=0 -c:a aac " +
        dir / "whole.mp4");
    const Bytes whole = read_file(dir / "whole.mp4");
    const uint32_t ticks_a_second = movie_time_scale(whole);
    ASSERT_GT(ticks_a_second, 0u);
    const auto sound_duration = [](const std::string& path) {
        return std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + path));
    };
    ASSERT_NEAR(sound_duration(dir / "whole.mp4"), 2.3, 1e-6);
    const std::string reencoded = "--video h264,REENCODE_STREAM=1 --audio aac,REENCODE_STREAM=1";
    // The seek to 0.5 s starts with the picture of 0.48 s, on screen then, and the sound with it.
    const struct {
        std::string options;
        int left_out;  ///< Pictures that end before the seek time
    } jobs[] = {{"--video copy --audio copy", 0}, {reencoded, 0}, {"--seek 0.5 " + reencoded, 12}};
    // Ending before picture 25, 26 or 27: the first takes the groups whole, the others cut one.
    for (const int presented : {25, 26, 27}) {
        Bytes file = whole;
        set_first_edit_duration(file, "vide", ticks_a_second * presented / 25);
        const std::string edited = dir.write("edited.mp4", file);
        ASSERT_EQ(ffprobe_picture_count(edited), presented);
        for (const auto& [options, left_out] : jobs) {
            SCOPED_TRACE(std::to_string(presented) + " pictures, " + options);
            ASSERT_TRUE(transcode(options + " " + edited + " " + dir / "out.mp4").silent_success());
            EXPECT_EQ(ffprobe_picture_count(dir / "out.mp4"), presented - left_out);
            if (options.find("copy") != std::string::npos) {
                EXPECT_TRUE(ffmpeg_decode_video(dir / "out.mp4") == ffmpeg_decode_video(edited));
            }
            EXPECT_NEAR(sound_duration(dir / "out.mp4"), 2.3 - left_out / 25.0, 1e-3);
            std::filesystem::remove(dir / "out.mp4");
        }
    }
}

// Sound that a file keeps uncompressed has no decoder to drop what lies beyond its edit: the input cuts it there, and
// the encoder behind ends the track with its own padding, which its priming doesn't shorten.
TEST(SyncJobs, EncodedPcmPlaysAsLongAsItsEditSays) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=8000:d=2 -c:a pcm_s16le " + dir / "whole.mov");
    const Bytes whole = read_file(dir / "whole.mov");
    const uint32_t ticks_a_second = movie_time_scale(whole);
    ASSERT_GT(ticks_a_second, 0u);
    const auto sound_duration = [](const std::string& path) {
        return std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + path));
    };
    for (const double presented : {2.0, 1.5}) {
        Bytes file = whole;
        set_first_edit_duration(file, "soun", static_cast<uint32_t>(ticks_a_second * presented));
        const std::string edited = dir.write("edited.mov", file);
        for (const std::string output : {"out.mp4", "out.m4a", "out.wav"}) {
            SCOPED_TRACE(std::to_string(presented) + " s to " + output);
            ASSERT_TRUE(transcode(edited + " " + dir / output).silent_success());
            EXPECT_NEAR(sound_duration(dir / output), presented, 1e-3);
            std::filesystem::remove(dir / output);
        }
    }
}

// A camera's PCM cut out of a longer file: the edit skips 0.4 s of sound, which has no decoder to leave them out. The
// input delivers the sound from the edit's start, to the frame, however it goes on.
TEST(SyncJobs, AnEditThatSkipsPcmKeepsItSkipped) {
    const TempDir dir;
    for (const std::string sound : {"pcm_s24be", "pcm_s16le"}) {
        SCOPED_TRACE(sound);
        // No scene cut: the one key picture is the first, and the cut keeps every sample from the start.
        ffmpeg(kClip + "-c:v libx264 -bf 2 -c:a " + sound + " -f mov " + dir / "whole.mov");
        ffmpeg("-ss 0.4 -i " + dir / "whole.mov" + " -c copy -f mov " + dir / "cut.mov");
        const double skew = flash_after_tone(dir / "cut.mov");
        ASSERT_TRUE(transcode("--audio pcm " + dir / "cut.mov" + " " + dir / "out.wav").silent_success());
        EXPECT_EQ(decoded_sample_frames(dir / "out.wav"), decoded_sample_frames(dir / "cut.mov"));
        for (const auto& [options, output] :
             {std::pair("--video h264 --audio aac", "out.mp4"), std::pair("--video copy --audio copy", "out.m2ts")}) {
            SCOPED_TRACE(options);
            ASSERT_TRUE(transcode(std::string(options) + " " + dir / "cut.mov" + " " + dir / output).silent_success());
            EXPECT_NEAR(flash_after_tone(dir / output), skew, 0.02);
        }
        for (const char* file : {"out.wav", "out.mp4", "out.m2ts"}) std::filesystem::remove(dir / file);
    }
}

// A copy cut out of a longer file starts at the key picture before the cut, and its edit skips what lies between,
// here more than a second. The output presents what the source's edit presents, whether it copies or encodes.
TEST(SyncJobs, AnEditThatSkipsSecondsKeepsThemSkipped) {
    const TempDir dir;
    // No scene cut: the one key picture is the first.
    ffmpeg("-f lavfi -i color=black:s=176x144:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2 " + kAvcAac +
           dir / "whole.mp4");
    ffmpeg("-ss 1.3 -i " + dir / "whole.mp4" + " -c copy " + dir / "cut.mp4");
    // 0.7 s of the 2 s clip.
    const int presented = ffprobe_picture_count(dir / "cut.mp4");
    ASSERT_EQ(presented, 17);
    for (const std::string options : {"--video copy --audio copy", "--video h264,bitrate=500000 --audio aac"}) {
        SCOPED_TRACE(options);
        ASSERT_TRUE(transcode(options + " " + dir / "cut.mp4" + " " + dir / "out.mp4").silent_success());
        EXPECT_EQ(ffprobe_picture_count(dir / "out.mp4"), presented);
        EXPECT_NEAR(decoded_sample_frames(dir / "out.mp4"), decoded_sample_frames(dir / "cut.mp4"), 1024);
        std::filesystem::remove(dir / "out.mp4");
    }
    // A transport stream or an ADTS file can't mark the edit: a copy leaves out the sound's frames that lie wholly
    // before it, but for the one that the decoder needs to overlap the first frame of sound with.
    for (const std::string output : {"out.ts", "out.aac"}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(transcode("--audio copy " + dir / "cut.mp4" + " " + dir / output).silent_success());
        EXPECT_NEAR(decoded_sample_frames(dir / output), decoded_sample_frames(dir / "cut.mp4"), 2 * 1024);
    }
    // Nor can it, or an elementary stream, mark the pictures before the edit: asked for the input's own coding, the
    // job encodes it anew rather than copy them.
    ASSERT_TRUE(transcode("--video h264 " + dir / "cut.mp4" + " " + dir / "out.h264").silent_success());
    EXPECT_EQ(ffprobe_picture_count(dir / "out.h264"), presented);
}

// A copy starts at the key picture before a seek time, which may lie seconds before it: asked for the input's own
// coding, a job that seeks encodes the pictures anew, and starts where it was asked, as a decoded stream does.
TEST(SyncJobs, ASeekThatAsksForTheInputsCodingStartsAtTheSeekTime) {
    const TempDir dir;
    // No scene cut at the flash: the one key picture is the first.
    ffmpeg(kClip + kAvcAac + "-x264-params scenecut=0 " + dir / "in.mp4");
    // The output's extension chooses H.264 and AAC, or the pins do. A transport stream keeps the input's times.
    for (const auto& [options, output, starts_at_0] :
         {std::tuple{"", "out.mp4", true}, {"--video h264 --audio aac", "out.ts", false}}) {
        SCOPED_TRACE(output);
        const std::string out = dir / output;
        ASSERT_TRUE(transcode(std::string(options) + " --seek 0.41 " + dir / "in.mp4" + " " + out).silent_success());
        // Those on screen from 0.41 s on: from the one of 0.40 s to the end of the 2 s clip.
        EXPECT_EQ(ffprobe_picture_count(out), 40);
        const double flash = flash_time(out).value_or(NAN);
        EXPECT_NEAR(tone_time(out).value_or(NAN), flash, 0.003);
        // The sound is copied, from its frame that plays at the seek time.
        constexpr double kSoundFrame = 1024.0 / 48000;
        if (starts_at_0) {
            EXPECT_NEAR(flash, 1 - 0.41 + kSoundFrame / 2, kSoundFrame / 2 + 0.001);
        }
    }
}

// Copied sound starts with its frame that plays at the seek time, a little before it, and the pictures that are encoded
// anew start with it. Reading begins at the I picture of an open group there, whose leading pictures predict from the
// group before: they are left out, as a copy leaves them out, where their decoder had shown one, patched from the I
// picture alone, for the part of its period after the sound's start.
TEST(SyncJobs, AnEncodeThatStartsAtAnOpenGroupLeavesOutItsLeadingPictures) {
    constexpr int kRate = 25, kKeyAt = 25;
    for (const std::string source : {"in.mp4", "in.ts"}) {
        SCOPED_TRACE(source);
        const TempDir dir;
        const std::string in = dir / source, out = dir / "out.ts";
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=" + std::to_string(kRate) + ":d=2 " + kSound +
               "-c:v libx264 -bf 3 -x264-params keyint=25:min-keyint=25:scenecut=0:open-gop=1 -c:a aac " + in);
        ASSERT_TRUE(transcode("--seek " + std::to_string(kKeyAt / double(kRate)) +
                              " --video h264,REENCODE_STREAM=1 --audio copy " + in + " " + out)
                        .silent_success());
        EXPECT_EQ(ffprobe_picture_count(out), 2 * kRate - kKeyAt);
    }
}

// A re-encode that seeks starts exactly at the seek time, which counts from the input's first picture: a broadcast's
// clock starts anywhere, and with B pictures an MP4's first picture is shown a composition offset after its decoding
// time. A key picture decoded before the seek time may be shown after it, behind B pictures that need the key before.
// The sound of an AVI comes in chunks, and PCM has no decoder that could trim it. A copy starts at the last key
// picture shown at or before the seek time, or with the frame of sound before it.
TEST(SyncJobs, ASeekStartsAtTheSeekTimeOrTheKeyPictureBeforeIt) {
    constexpr double kSeek = 0.41;
    // A copy starts at the key picture before, and an MP4 file presents it from the picture shown at the seek time.
    // Where the key picture is that picture, a WebM file starts with it too. Pictures coded anew start with that
    // picture, so that each keeps its whole period.
    constexpr double kPictureShownAtSeek = 0.4;
    constexpr int kRate = 25, kPictureCount = 2 * kRate;
    const std::string reencoded = "--video h264,REENCODE_STREAM=1 --audio aac,REENCODE_STREAM=1";
    const struct {
        std::string recipe;  ///< Of the source, from the clip
        std::string source;
        std::string options;
        double start;  ///< The time in the source that becomes 0
        std::string output = "out.mp4";
    } cases[] = {
        {kAvcAac + "-output_ts_offset 1.4 ", "in.ts", reencoded, kPictureShownAtSeek},
        {"-c:v mpeg2video -bf 2 -c:a mp2 -output_ts_offset 1.4 -f vob ", "in.mpg", reencoded, kPictureShownAtSeek},
        {kAvcAac, "in.mp4", reencoded, kPictureShownAtSeek},
        {"-c:v mpeg4 -bf 2 -g 3 -c:a aac ", "in.mp4", reencoded, kPictureShownAtSeek},
        {"-c:v mjpeg -c:a pcm_s16le ", "in.avi", reencoded, kPictureShownAtSeek},
        {"-c:v mpeg4 -bf 2 -c:a aac ", "in.mp4", "--video h264 --audio copy", kPictureShownAtSeek},
        {kAvcAac + "-output_ts_offset 1.4 ", "in.ts", "--video copy --audio copy", kPictureShownAtSeek},
        {kAvcAac, "in.mp4", "--video copy --audio copy", kPictureShownAtSeek},
        {"-c:v libvpx -g 5 -c:a libvorbis ", "in.webm", "--video copy --audio copy", kPictureShownAtSeek, "out.webm"},
    };
    for (const auto& [recipe, source, options, start, output] : cases) {
        SCOPED_TRACE(recipe + source + " " + options + " " + output);
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg(kClip + recipe + in);
        ASSERT_TRUE(
            transcode("--seek " + std::to_string(kSeek) + " " + options + " " + in + " " + out).silent_success());
        // The flash is found to the picture, which a re-encode keeps on the source's grid; the tone to a few samples
        // of the encoder's smear.
        const double flash = flash_time(out).value_or(NAN);
        EXPECT_NEAR(flash, 1 - start, 0.001);
        EXPECT_NEAR(tone_time(out).value_or(NAN), flash, 0.003);
        // The first picture shown is the one on screen at the output's start, with none lost before the next key
        // picture; a picture that follows the start by less than a period is shown from it.
        const auto first_picture = std::max(0, static_cast<int>(std::floor((1 - flash) * kRate + 1e-6)));
        EXPECT_EQ(ffprobe_picture_count(out), kPictureCount - first_picture);
    }
}

// The B pictures that follow a key picture in an AVI file are shown before it, and a copy that starts at it leaves
// them out: the times that the chunks give in the order of decoding go to the pictures in the order of showing, so
// the key picture is shown two frames after its chunk's time, and the copied sound starts there with it.
TEST(SyncJobs, SoundCopiedFromASeekStartsWithTheFirstPictureShownWhereBPicturesBehindTheKeyGo) {
    constexpr double kKeyPictureShown = 0.48;
    for (const char* coding :
         {"-c:v mpeg4 -bf 2 ", "-c:v libx264 -bf 2 -x264-params keyint=12:scenecut=0:open-gop=1 "}) {
        SCOPED_TRACE(coding);
        const TempDir dir;
        const std::string in = dir / "in.avi", out = dir / "out.ts";
        ffmpeg(kClip + coding + "-c:a pcm_s16le " + in);
        ASSERT_TRUE(transcode("--seek 0.5 --video copy --audio copy " + in + " " + out).silent_success());
        const double pictures = ffprobe_start_time(out, "v");
        EXPECT_NEAR(ffprobe_start_time(out, "a"), pictures, 0.001);
        const double flash = flash_time(out).value_or(NAN);
        EXPECT_NEAR(flash - pictures, 1 - kKeyPictureShown, 0.001);
        EXPECT_NEAR(tone_time(out).value_or(NAN), flash, 0.003);
    }
}

// Sound copied after a seek is read on from the key picture before, past the bound that holds for pictures, up to the
// frame that plays at the seek time: it starts with that frame, and the pictures with it. Where the key picture lies
// further back than that is read, the frame that plays then still starts the sound, less than a frame before.
TEST(SyncJobs, CopiedSoundFarBehindTheKeyPictureStartsWithItsFrameThatPlaysAtTheSeekTime) {
    // 256 frames of 1024 samples at 96 kHz last 2.73 s.
    constexpr double kSoundFrame = 1024.0 / 96000;
    const struct {
        int length;
        double seek, flash;
        int pictures;  ///< From the one on screen at the seek time
    } cases[] = {{4, 2.8, 3.52, 30}, {15, 13.3, 13.92, 43}};
    for (const auto& [length, seek, flash_at, pictures] : cases) {
        const std::string clip = "-f lavfi -i \"color=black:s=64x64:r=25:d=" + std::to_string(length) +
                                 ",drawbox=c=white:t=fill:enable='between(t," + std::to_string(flash_at) + "," +
                                 std::to_string(flash_at + 0.2) +
                                 ")'\" -f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t," + std::to_string(flash_at) +
                                 "," + std::to_string(flash_at + 0.2) + ")':s=96000:d=" + std::to_string(length) +
                                 "\" -ac 2 -c:v libx264 -x264-params keyint=400:scenecut=0 -c:a aac ";
        for (const std::string source : {"in.mp4", "in.ts"}) {
            SCOPED_TRACE(source + " --seek " + std::to_string(seek));
            const TempDir dir;
            const std::string in = dir / source, out = dir / "out.mp4";
            ffmpeg(clip + in);
            ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --video h264,REENCODE_STREAM=1 --audio copy " +
                                  in + " " + out)
                            .silent_success());
            EXPECT_NEAR(ffprobe_start_time(out, "a:0"), 0, 0.001);
            const double flash = flash_time(out).value_or(NAN);
            EXPECT_NEAR(flash, flash_at - seek + kSoundFrame / 2, kSoundFrame / 2 + 0.001);
            EXPECT_NEAR(tone_time(out).value_or(NAN), flash, 0.003);
            EXPECT_EQ(ffprobe_picture_count(out), pictures);
        }
    }
}

// With B pictures the last picture is decoded before it is shown: a seek time after the last decoding time, but before
// the last pictures are shown, still finds them, from the one on screen at the seek time.
TEST(SyncJobs, ASeekIntoTheLastPicturesKeepsThem) {
    const TempDir dir;
    const std::string in = dir / "in.mp4", out = dir / "out.mp4";
    ffmpeg(kClip + kAvcAac + in);
    ASSERT_TRUE(transcode("--seek 1.9 --video h264,REENCODE_STREAM=1 --audio aac,REENCODE_STREAM=1 " + in + " " + out)
                    .silent_success());
    EXPECT_EQ(ffprobe_picture_count(out), 3);
}

// Copied sound sought into its last frame, which its packets give no end, starts with the frame playing when the last
// picture, decoded anew, starts, as it does elsewhere: the sound in a transport stream starts 21 ms before the
// pictures and ends with them, so that 1.26 s lies in its last frame and the last picture began in the one before,
// which the copy had left out, its sound starting 19 ms late.
TEST(SyncJobs, CopiedSoundSoughtIntoItsLastFrameStartsWithTheLastPicture) {
    const TempDir dir;
    const std::string in = dir / "in.ts", out = dir / "out.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1.28 -f lavfi -i sine=r=48000:d=1.28 -c:v libx264 -bf 2 -c:a aac " +
           in);
    for (const std::string seek : {"1.25", "1.26", "1.27"}) {
        SCOPED_TRACE(seek);
        ASSERT_TRUE(
            transcode("--force --seek " + seek + " --video mpeg4 --audio copy " + in + " " + out).silent_success());
        EXPECT_NEAR(ffprobe_start_time(out, "a"), ffprobe_start_time(out, "v"), 0.003);
    }
}

// Sound that ends before the seek time, in an input whose pictures go on, has nothing that plays from then on. An MP4
// file presents a copy from the seek time: the copy fails as a re-encode does, naming the stream, rather than put the
// sound from the key picture before at the seek time, over half a second early. A transport stream shows the copy from
// the key picture, and the sound with it. Sound whose last frame, without a length of its own, plays at the seek time
// goes on there.
TEST(SyncJobs, SoundThatEndsBeforeTheSeekTimeFailsAJobThatPresentsFromThen) {
    const std::string short_avc_aac =
        "-f lavfi -i \"sine=f=1000:r=48000:d=1.2\" -c:v libx264 -x264-params keyint=25:scenecut=0 -c:a aac ";
    const std::string mpeg2_mp2 = kSound + "-c:v mpeg2video -c:a mp2 ";
    const struct {
        std::string recipe;
        std::string source;
        std::string output;
        std::string options;
        double seek;
        bool fails;
    } cases[] = {
        {short_avc_aac, "in.ts", "out.mp4", "--video copy --audio copy", 1.6, true},
        {short_avc_aac, "in.mp4", "out.mp4", "--video copy --audio copy", 1.6, true},
        {short_avc_aac, "in.ts", "out.mp4", "--video h264 --audio aac,REENCODE_STREAM=1", 1.6, true},
        {short_avc_aac, "in.ts", "out.ts", "--video copy --audio copy", 1.6, false},
        {mpeg2_mp2 + "-f vob ", "in.mpg", "out.mp4", "--video copy --audio copy", 1.99, false},
        {mpeg2_mp2, "in.ts", "out.mp4", "--video copy --audio copy", 1.99, false},
    };
    for (const auto& [recipe, source, output, options, seek, fails] : cases) {
        SCOPED_TRACE(source + " " + options + " " + output);
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg(kPictures + recipe + in);
        const CommandResult job = transcode("--seek " + std::to_string(seek) + " " + options + " " + in + " " + out);
        if (fails) {
            EXPECT_TRUE(refused(job,
                                {"Output #0 stream #1 (audio AAC) received no sample: nothing of input #0 (" + in +
                                 ") stream #1 (audio AAC) lies behind the seek to "},
                                out));

        } else {
            ASSERT_TRUE(job.silent_success()) << job.messages;
            EXPECT_NEAR(ffprobe_start_time(out, "a"), ffprobe_start_time(out, "v"), 0.03);
            EXPECT_GT(decoded_sample_frames(out), 0u);
        }
    }
}

// A seek into a gap in the sound: no frame plays then, and a copy starts the sound with the frame behind the gap, later
// than the pictures. The frame before the gap would sound before it, where the output can't hold the gap. An MP4 copy
// that starts at the key picture before keeps the sound from there, up to the start of its edit; where that lies in
// or behind a gap, the track leaves out the sound before the gap, and waits for the frame behind it in an empty edit.
// A player that counts the start of an edit in decoded samples would skip as much sound behind the gap as the gap
// lasts up to the edit. The seek times are those of pictures, from which MP4 copies present.
TEST(SyncJobs, CopiedSoundAfterASeekIntoOrBehindAGapKeepsTheSoundBehindIt) {
    const std::string gapped = "-af \"aselect='not(between(t,0.15,0.4))'\" ";
    const std::string avc_aac = "-c:v libx264 -c:a aac -f mov ", mpeg2_ac3 = "-c:v mpeg2video -c:a ac3 -f vob ";
    const struct {
        std::string recipe;
        std::string source;
        std::string output;
        double seek;
    } cases[] = {
        {avc_aac, "in.mov", "out.mp4", 0.32},
        {avc_aac, "in.mov", "out.mp4", 0.48},
        {mpeg2_ac3, "in.mpg", "out.mp4", 0.32},
        {mpeg2_ac3, "in.mpg", "out.ac3", 0.32},
    };
    for (const auto& [recipe, source, output, seek] : cases) {
        SCOPED_TRACE(source + " to " + output + " from " + std::to_string(seek));
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg(kClip + gapped + recipe + in);
        ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --audio copy" +
                              std::string(output.ends_with(".mp4") ? " --video copy " : " ") + in + " " + out)
                        .silent_success());
        // The sound from the seek time as the judge decodes the source, and nothing of the sound before it.
        const FrameListing sound = ffmpeg_frame_listing("-copyts -i " + in + " -map 0:a");
        ASSERT_FALSE(sound.rows.empty());
        double from_seek = 0;
        for (const FrameListing::Row& row : sound.rows) {
            const double start = sound.seconds(row.presented - sound.rows.front().presented);
            from_seek += std::clamp(start + sound.seconds(row.duration) - seek, 0.0, sound.seconds(row.duration));
        }
        EXPECT_EQ(static_cast<long>(decoded_sample_frames(out)), std::lround(from_seek * 48000));
        if (output.ends_with(".mp4")) {
            EXPECT_NEAR(flash_after_tone(out), flash_after_tone(in), 0.02);
        }
    }
}

// A transport or program stream packs several frames of sound into a packet, which stamps the first frame that begins
// in it. A copy after a seek starts with the frame that plays at the start, not with the packet before it. Nor does it
// start with the key picture before, where an AVI's pictures lead the seek. An MP3 file's header frame tells the
// samples before the seek time as a delay, which ffmpeg times as the stream's start, and Layer III in it plays from the
// seek time on.
TEST(SyncJobs, CopiedSoundAfterASeekStartsWithItsFramePlayingThen) {
    const std::string key_each_2s = "-c:v mpeg4 -g 50 ";
    const struct {
        std::string recipe;
        std::string source;
        std::string output;
        int frame_samples;
    } cases[] = {
        {"-c:a libmp3lame ", "in.ts", "out.mp3", 1152},
        {"-c:a mp2 ", "in.mpg", "out.mp3", 1152},
        {"-c:a aac ", "in.ts", "out.aac", 1024},
        {"-c:a ac3 -f vob ", "in.mpg", "out.ac3", 1536},
        {key_each_2s + "-c:a libmp3lame ", "in.avi", "out.mp3", 1152},
        {key_each_2s + "-c:a ac3 ", "in.avi", "out.ac3", 1536},
    };
    for (const auto& [recipe, source, output, frame_samples] : cases) {
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        const bool has_video = recipe.find("-c:v") != std::string::npos;
        ffmpeg((has_video ? kPictures : "") + kSound + "-ar 44100 " + recipe + in);
        ASSERT_TRUE(transcode(in + " " + dir / "whole.wav").silent_success());
        const double tone = tone_time(dir / "whole.wav").value_or(NAN), frame = frame_samples / 44100.0;
        for (const double seek : {0.41, 0.5}) {
            SCOPED_TRACE(recipe + source + " --seek " + std::to_string(seek));
            ASSERT_TRUE(transcode("--force --audio copy --seek " + std::to_string(seek) + " " + in + " " + out)
                            .silent_success());
            // The tone is where the source has it, behind as much of the frame playing at the seek time as lies before.
            const double delay = output.ends_with(".mp3") ? ffprobe_start_time(out, "a") : 0;
            const double ahead = tone_time(out).value_or(NAN) - delay - (tone - seek);
            EXPECT_GE(ahead, -0.001);
            EXPECT_LT(ahead, frame + 0.001);
            // Which it plays from the seek time on.
            if (recipe.ends_with("libmp3lame ")) {
                EXPECT_NEAR(ahead, 0, 0.001);
            }
        }
    }
}

// Decoded sound after a seek is the sound of the source from the seek time on, from its first sample: a Layer III
// frame whose main data lies before where decoding began still lasts its time, a transport stream's clock may be
// found after the seek time, and an MP3 file's noted delay counts as it does from the start. The source decoded whole
// is the reference; a sample early or late leaves under 25 dB of a 440 Hz tone, a frame lost at the start under 20.
TEST(SyncJobs, DecodedSoundAfterASeekIsTheSourceFromTheSeekTime) {
    constexpr int kRate = 44100;
    const std::string tone = "-f lavfi -i sine=f=440:r=44100:d=3 -ac 1 ";
    const struct {
        std::string recipe;
        std::string source;
    } cases[] = {
        {"-c:a libmp3lame ", "in.mp3"}, {"-c:a libmp3lame ", "in.mp4"},
        {"-c:a libmp3lame ", "in.ts"},  {"-c:v mpeg4 -c:a libmp3lame ", "in.avi"},
        {"-c:a mp2 ", "in.ts"},
    };
    for (const auto& [recipe, source] : cases) {
        const TempDir dir;
        const std::string in = dir / source, out = dir / "out.wav";
        const bool has_video = recipe.find("-c:v") != std::string::npos;
        ffmpeg((has_video ? "-f lavfi -i color=black:s=64x64:r=25:d=3 " : "") + tone + recipe + in);
        const std::vector<int16_t> whole = ffmpeg_decode_audio(in);
        for (const double seek : {0.41, 1.3}) {
            SCOPED_TRACE(recipe + source + " --seek " + std::to_string(seek));
            ASSERT_TRUE(
                transcode("--force --audio pcm,channels=1 --seek " + std::to_string(seek) + " " + in + " " + out)
                    .silent_success());
            const std::vector<int16_t> decoded = ffmpeg_decode_audio(out);
            const auto start = static_cast<size_t>(std::lround(seek * kRate));
            ASSERT_GE(whole.size(), start + kRate);
            ASSERT_GE(decoded.size(), size_t{kRate});
            EXPECT_GT(snr(std::span(whole).subspan(start, kRate), std::span(decoded).first(kRate)), 30);
        }
    }
}

// A slideshow: a picture every 5 s over 15 s of sound, as a song whose video is its cover. Sought between its pictures,
// behind the last one, or behind the end of the pictures where the sound goes on, the picture on screen at the seek
// time is shown from there, with the sound, as a player shows it: not from the next picture's start, nor not at all.
// A copy starts with the picture on screen as well, from that picture's start, and so do headerless pictures at a
// stated rate. Sound alone is trimmed as before.
TEST(SyncJobs, ASlideshowSoughtBetweenItsPicturesShowsThePictureOnScreenFromTheSeekTime) {
    const std::string pictures = "-f lavfi -i testsrc=s=176x144:r=0.2:d=15 ", sound = "-f lavfi -i sine=r=48000:d=15 ";
    const std::string avc = "-pix_fmt yuv420p -c:v libx264 -bf 0 ", raw = "-c:v rawvideo -pix_fmt yuv420p ";
    // MPEG-2 video states a rate of 25 a second at the least: its pictures keep the times that they have.
    const std::string mpeg2 = "-c:v mpeg2video -flags +low_delay -r 25 -vsync passthrough ";
    // Pictures that end at 10 s, which the sound outlasts
    const std::string short_pictures = "-f lavfi -i testsrc=s=176x144:r=0.2:d=10 ";
    struct Case {
        std::string recipe;
        std::string source;
        std::string options;
        std::string output;
        double seek = 0;
        double from = 0;  ///< The time of the source at which the output starts
        std::vector<double> shown{};
    };
    const std::vector<double> three = {0, 3, 8}, one = {0};
    const std::string headerless = "--input-video raw,size=176x144,rate=0.2";
    // Behind pictures that end before the seek time, at their stated rate, up to the end of the sound
    std::vector<double> at_25_for_3s;
    for (int picture = 0; picture < 75; ++picture) at_25_for_3s.push_back(picture * 0.04);
    for (const auto& [recipe, source, options, output, seek, from, shown] :
         {Case{pictures + sound + avc + "-c:a aac ", "in.mp4", "", "out.mp4", 2, 2, three},
          Case{pictures + sound + avc + "-c:a aac ", "in.mp4", "", "out.mp4", 12, 12, one},
          Case{pictures + sound + avc + "-c:a aac ", "in.mp4", "--video copy --audio copy", "out.mp4", 7, 5, {0, 5}},
          Case{pictures + sound + avc + "-c:a aac ", "in.mov", "", "out.mp4", 2, 2, three},
          Case{pictures + sound + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le ", "in.avi", "", "out.mp4", 12, 12, one},
          Case{pictures + sound + raw + "-c:a pcm_s16le ", "in.avi", "", "out.mp4", 2, 2, three},
          Case{pictures + sound + "-c:v libvpx -c:a libvorbis ", "in.webm", "", "out.webm", 2, 2, three},
          Case{pictures + sound + avc + "-c:a aac ", "in.ts", "--video h264 --audio aac", "out.ts", 2, 2, three},
          Case{pictures + sound + avc + "-c:a aac ", "in.ts", "--video h264 --audio aac", "out.ts", 12, 12, one},
          Case{pictures + avc + "-an ", "in.mp4", "", "out.mp4", 7, 7, {0, 3}},
          Case{short_pictures + sound + avc + "-c:a aac ", "in.mp4", "", "out.mp4", 12, 12, one},
          Case{short_pictures + sound + avc + "-c:a aac ", "in.mp4", "--video copy --audio copy", "out.mp4", 12, 5,
               one},
          Case{short_pictures + sound + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le ", "in.avi", "", "out.mp4", 12, 12,
               one},
          Case{short_pictures + sound + avc + "-c:a aac ", "in.ts", "--video h264 --audio aac", "out.ts", 12, 12, one},
          Case{short_pictures + sound + raw + "-c:a pcm_s16le ", "in.avi", "", "out.mp4", 12, 12, one},
          Case{pictures + sound + mpeg2 + "-c:a mp2 -f vob ", "in.mpg", "", "out.mp4", 2, 2, three},
          Case{short_pictures + sound + mpeg2 + "-c:a mp2 -f vob ", "in.mpg", "", "out.mp4", 12, 12, at_25_for_3s},
          Case{pictures + "-pix_fmt yuv420p -f rawvideo ", "in.yuv", headerless, "out.mp4", 2, 2, three},
          Case{pictures + "-pix_fmt yuv420p -f rawvideo ", "in.yuv", headerless, "out.mp4", 12, 12, one},
          Case{sound + "-c:a aac ", "in.mp4", "--audio aac", "out.mp4", 7, 7}}) {
        SCOPED_TRACE(source + " " + options + " --seek " + std::to_string(seek) + " to " + output);
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg(recipe + in);
        ASSERT_TRUE(transcode(options + " --seek " + std::to_string(seek) + " " + in + " " + out).silent_success());
        const bool has_sound = recipe.find("sine") != std::string::npos;
        if (has_sound) {
            const double channels =
                std::stod(ffprobe("-select_streams a -show_entries stream=channels -of csv=p=0 " + out));
            EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(out).size()) / channels / 48000, 15 - from, 0.05);
        }
        if (shown.empty()) {
            EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=index -of csv=p=0 " + out), "");
            continue;
        }
        std::vector<double> times;
        std::istringstream listed(
            ffprobe("-select_streams v -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + out));
        for (std::string line; std::getline(listed, line);) times.push_back(std::stod(line));
        EXPECT_EQ(times.size(), shown.size());
        if (times.size() != shown.size()) continue;
        const double start = has_sound ? ffprobe_start_time(out, "a") : times.front();
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i] - start, shown[i], 0.05) << i;
        // The first picture is the source's that was on screen then.
        const size_t frame = 176 * 144 * 3 / 2;
        const std::string read_as = source.ends_with(".yuv") ? "-f rawvideo -pix_fmt yuv420p -video_size 176x144" : "";
        const Bytes source_pictures = ffmpeg_decode_video(in, read_as), output_pictures = ffmpeg_decode_video(out);
        ASSERT_GE(output_pictures.size(), frame);
        const size_t on_screen = std::min(static_cast<size_t>(from / 5), source_pictures.size() / frame - 1);
        EXPECT_GT(
            psnr(std::span(source_pictures).subspan(on_screen * frame, frame), std::span(output_pictures).first(frame)),
            30);
    }
}

// A seek within a picture's period begins the output with that picture, for what remains of it, and the sound from the
// seek time beside it: the picture shown from 1.28 s to 1.32 s is the first of a seek to 1.28 s, 1.29 s or 1.31 s, on
// every container and codec, and into an elementary stream, which has no times, it is the first of those that follow.
// A seek exactly on its start shows nothing of the picture before, not even for the few milliseconds by which a sound
// packet that the seek begins with starts earlier.
TEST(SyncJobs, ASeekWithinAPictureBeginsWithThatPicture) {
    const std::string clip = "-f lavfi -i testsrc=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 -pix_fmt yuv420p ";
    struct Case {
        std::string recipe;
        std::string source;
        std::string output;
        std::string options;
    };
    const std::string to_avc = "--video h264 --audio aac";
    // The pictures of libx264 here hold some 150 kbit/s, which a new coding would inherit: a rate that keeps the first
    // picture clear of its neighbours is named.
    const std::string from_avc = "--video h264,bitrate=500000";
    for (const auto& [recipe, source, output, options] :
         {Case{"-c:v libx264 -bf 2 -c:a aac ", "in.mp4", "out.mp4", from_avc + " --audio aac"},
          Case{"-c:v mpeg2video -c:a mp2 ", "in.ts", "out.mp4", to_avc},
          Case{"-c:v mpeg2video -c:a mp2 -f vob ", "in.mpg", "out.ts", to_avc},
          Case{"-c:v mpeg4 -c:a libmp3lame ", "in.avi", "out.mp4", to_avc},
          Case{"-c:v libvpx -c:a libvorbis ", "in.webm", "out.webm", ""},
          Case{"-c:v libx264 -bf 2 -c:a aac ", "in.mp4", "out.h264", from_avc},
          Case{"-c:v mpeg2video -c:a mp2 ", "in.ts", "out.h264", "--video h264"}}) {
        const TempDir dir;
        const std::string in = dir / source;
        ffmpeg(clip + recipe + in);
        const size_t frame = 176 * 144 * 3 / 2;
        const Bytes source_pictures = ffmpeg_decode_video(in);
        ASSERT_EQ(source_pictures.size(), 75 * frame);
        const auto source_picture = [&](size_t index) {
            return std::span(source_pictures).subspan(index * frame, frame);
        };
        // Where the judge shows each picture, counted from the first: the writer of one fixture leaves a period out.
        const FrameListing listing = ffmpeg_frame_listing("-i " + in + " -map 0:v -vsync passthrough");
        ASSERT_EQ(listing.rows.size(), 75u);
        std::vector<double> starts;
        for (const FrameListing::Row& row : listing.rows) starts.push_back(listing.seconds(row.presented));
        for (const double into : {0.0, 0.01, 0.03}) {
            // Into the picture that starts 1.28 s after the first, or exactly at its start
            const double seconds = 1.28 + into;
            const auto shown = static_cast<size_t>(std::ranges::upper_bound(starts, starts.front() + seconds + 1e-6) -
                                                   starts.begin() - 1);
            const std::string seek = std::to_string(seconds);
            SCOPED_TRACE(source + " --seek " + seek + " to " + output);
            const std::string out = dir / (std::to_string(into) + output);
            ASSERT_TRUE(transcode(options + " --seek " + seek + " " + in + " " + out).silent_success());
            const Bytes pictures = ffmpeg_decode_video(out);
            ASSERT_GE(pictures.size(), frame);
            const std::span first = std::span(pictures).first(frame);
            EXPECT_GT(psnr(source_picture(shown), first), 30);
            EXPECT_GT(psnr(source_picture(shown), first), psnr(source_picture(shown + 1), first));
            EXPECT_GT(psnr(source_picture(shown), first), psnr(source_picture(shown - 1), first));
            if (output.ends_with(".h264")) {
                EXPECT_EQ(pictures.size(), (75 - shown) * frame);
                continue;
            }
            // It begins beside the sound, well within a period.
            EXPECT_NEAR(ffprobe_start_time(out, "v"), ffprobe_start_time(out, "a"), 0.025);
        }
    }
}

// A seek between two pictures, coded anew, starts the job where the picture on screen then starts: every picture keeps
// its whole period on the source's grid, and the sound starts there too. The first picture had been shown only for
// what remained of its period, so the later ones stood half a period off the grid: a transport stream's reader saw two
// pictures at one time ("non monotonically increasing dts"), program streams and WebM a step of half a period, and an
// MPEG-2 frame, which lasts its two fields at the least, can't be shown for less.
TEST(SyncJobs, ASeekBetweenPicturesCodedAnewKeepsEveryPictureOnTheSourcesGrid) {
    const TempDir dir;
    const std::string in = dir / "in.mp4";
    ffmpeg(kClip + kAvcAac + in);
    const double in_step = flash_after_tone(in);
    const struct {
        std::string output, options;
    } jobs[] = {{"out.ts", "--video h264 --audio aac"},
                {"out.mpg", "--video mpeg2 --audio mp2"},
                {"out.m2ts", "--video h264 --audio pcm"},
                {"out.mp4", ""},
                {"out.webm", ""},
                {"out.m2v", "--video mpeg2"},
                {"out.h264", "--video h264"}};
    constexpr double kPeriod = 1.0 / 25;
    constexpr size_t kLuma = 176 * 144;
    for (const auto& [output, options] : jobs) {
        // A quarter, three quarters and half a period into the pictures of 0.12 s, 0.32 s and 0.44 s; the black before
        // the flash lasts long enough for the judge to find the flash.
        for (const double seek : {0.13, 0.35, 0.46}) {
            SCOPED_TRACE(output + " from " + std::to_string(seek));
            const std::string out = dir / output;
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode(options + " --seek " + std::to_string(seek) + " " + in + " " + out).silent_success());
            const auto on_screen = static_cast<size_t>(std::floor(seek / kPeriod + 1e-6));
            const FrameListing listing = ffmpeg_frame_listing("-i " + out + " -map 0:v -vsync passthrough");
            ASSERT_EQ(listing.rows.size(), 50 - on_screen);
            for (size_t i = 1; i < listing.rows.size(); ++i) {
                EXPECT_NEAR(listing.seconds(listing.rows[i].presented - listing.rows[i - 1].presented), kPeriod, 0.001)
                    << i;
            }
            // The first is the picture on screen at the seek time: the flash of 1 s comes as many pictures later.
            const Bytes pictures = ffmpeg("-i " + out + " -map 0:v -f rawvideo -pix_fmt gray -");
            size_t flash = 0;
            while ((flash + 1) * kLuma <= pictures.size() && pictures[flash * kLuma + kLuma / 2] < 128) ++flash;
            EXPECT_EQ(flash, 25 - on_screen);
            const CommandResult played = run_ffmpeg("-v warning -i " + out + " -f null -");
            EXPECT_EQ(played.messages.find("non monotonically"), std::string::npos) << played.messages;
            if (output.ends_with(".m2v") || output.ends_with(".h264")) continue;
            EXPECT_NEAR(flash_after_tone(out), in_step, 0.02);
        }
    }
}

// After a seek, an output that can't leave out what plays before its start (a transport or program stream, WebM)
// starts copied sound with its first frame that begins at or after the first picture, whether the pictures are copied
// from a key picture or coded anew. The frame that plays when that picture starts begins up to a frame before it, and
// a frame more where an MP4 edit delays the source's sound: a player sounded it with no picture, up to 43 ms at 48 kHz
// and 93 ms at 22.05 kHz. The sound now follows by less than a frame, still in step.
TEST(SyncJobs, ASeekStartsCopiedSoundWithThePicturesOrLessThanAFrameAfterWhereTheOutputCantLeaveOutALead) {
    const std::string copied_sound = ",REENCODE_STREAM=1 --audio copy";
    const std::string key_each_5 = "-c:v libx264 -bf 2 -x264-params keyint=5:scenecut=0 ";
    const struct {
        std::string recipe, source, options, output;
        int frame_samples, rate;
    } cases[] = {
        {kAvcAac, "in.mp4", "--video h264" + copied_sound, "out.ts", 1024, 48000},
        {kAvcAac + "-ar 22050 ", "in.mp4", "--video h264" + copied_sound, "out.ts", 1024, 22050},
        {key_each_5 + "-c:a aac -ar 22050 ", "in.mp4", "--video copy --audio copy", "out.ts", 1024, 22050},
        {kAvcAac + "-output_ts_offset 1.4 ", "in.ts", "--video h264" + copied_sound, "out.ts", 1024, 48000},
        {"-c:v mpeg2video -bf 2 -c:a mp2 -f vob ", "in.mpg", "--video mpeg2" + copied_sound, "out.mpg", 1152, 48000},
        // Long Vorbis blocks step by half their 2048 samples.
        {"-c:v libvpx -c:a libvorbis ", "in.webm", "--video vp8" + copied_sound, "out.webm", 1024, 48000},
        {"-c:v libvpx -g 5 -c:a libvorbis ", "in.webm", "--video copy --audio copy", "out.webm", 1024, 48000},
    };
    for (const auto& [recipe, source, options, output, frame_samples, rate] : cases) {
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg(kClip + recipe + in);
        const double in_step = flash_after_tone(in), frame = static_cast<double>(frame_samples) / rate;
        // Between pictures, and between the sound's frames; the key pictures lie at 0, 0.2 and 0.4 s.
        for (const double seek : {0.13, 0.27, 0.46, 0.5}) {
            SCOPED_TRACE(source + " " + options + " " + output + " from " + std::to_string(seek));
            ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " " + options + " " + in + " " + out)
                            .silent_success());
            // WebM keeps times to the millisecond.
            const double lag = ffprobe_first_sound_time(out) - ffprobe_start_time(out, "v");
            EXPECT_GE(lag, -0.001);
            EXPECT_LT(lag, frame + 0.001);
            // The judge finds the tone behind half a second of silence, which a seek to 0.5 s may leave short.
            if (seek < 0.5) {
                EXPECT_NEAR(flash_after_tone(out), in_step, 0.003);
            }
            // Pictures coded anew start with the one on screen at the seek time, copies with their key picture.
            const double first = options.starts_with("--video copy") ? 0.2 * std::floor(seek / 0.2) : seek;
            EXPECT_EQ(ffprobe_picture_count(out), 50 - static_cast<int>(std::floor(first * 25 + 1e-6)));
        }
    }
}

// The same 3 s of pictures and 4 s of sound in MP4, TS, PS and AVI, the pictures placed a second after the sound, as an
// editor places them.
std::vector<std::string> sources_with_late_pictures(const TempDir& dir) {
    const std::string clip = "-f lavfi -i testsrc2=s=96x64:r=25:d=3 -f lavfi -i sine=r=48000:d=4 ";
    ffmpeg(clip + "-c:v libx264 -bf 2 -c:a aac " + dir / "clip.mp4");
    ffmpeg(clip + "-c:v mpeg2video -bf 2 -c:a mp2 -f vob " + dir / "clip.mpg");
    std::vector<std::string> sources;
    for (const auto& [from, recipe, source] : {std::tuple{"clip.mp4", "-c copy ", "in.mp4"},
                                               {"clip.mp4", "-c copy ", "in.ts"},
                                               {"clip.mpg", "-c copy -f vob ", "in.mpg"},
                                               {"clip.mp4", "-c:v copy -c:a libmp3lame ", "in.avi"}}) {
        sources.push_back(dir / source);
        ffmpeg("-itsoffset 1 -i " + dir / from + " -i " + dir / from + " -map 0:v -map 1:a " + recipe + sources.back());
    }
    return sources;
}

// Pictures that start a second after the sound, as an editor places them: a seek into that wait keeps the rest of it,
// so the pictures start as much later than the sound as they do in the whole input, less the seek time. A transport or
// program stream had counted a seek from its first picture, which lost the wait and began both at once.
TEST(SyncJobs, ASeekIntoTheWaitBeforeLatePicturesKeepsTheRestOfIt) {
    const TempDir dir;
    const auto offset = [](const std::string& path) {
        return ffprobe_start_time(path, "v") - ffprobe_start_time(path, "a");
    };
    for (const std::string& in : sources_with_late_pictures(dir)) {
        for (const std::string options : {"--video h264 --audio aac", "--video copy --audio copy"}) {
            SCOPED_TRACE(in + " " + options);
            const std::string whole = dir / "whole.mp4", rest = dir / "rest.mp4";
            ASSERT_TRUE(transcode("--force " + options + " " + in + " " + whole).silent_success());
            ASSERT_GT(offset(whole), 0.9);
            ASSERT_TRUE(transcode("--force --seek 0.5 " + options + " " + in + " " + rest).silent_success());
            EXPECT_NEAR(offset(rest), offset(whole) - 0.5, 0.03);
        }
    }
}

// After a seek into the wait before pictures that start a second after the sound, a host's progress and its stop count
// from the seek time, as the outputs do, whether the job copies or codes anew: the job reports what is left from
// there, the first picture half a second in, and a stop when it tells 1 s ends the outputs about a second after the
// seek time, the pictures still half a second behind the sound. Copied sound had counted from where the outputs start,
// the pictures from the input's start, and a stop carried the outputs half a second further.
TEST(SyncJobs, ProgressAndStopAfterASeekBeforeLatePicturesCountFromTheSeekTime) {
    struct Stopper : ProgressRecorder {
        bool onContinue(double current_time) override { return !(current_time >= stop_time); }
        double stop_time = NAN;
    };
    const TempDir dir;
    const auto seconds = [](const std::string& path) {
        return std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + path));
    };
    for (const std::string& in : sources_with_late_pictures(dir)) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(in + (copy ? " copied" : " coded anew"));
            const Pins pins = copy ? copies() : Pins{video_of(StreamType::Mpeg4Video), audio_of(StreamType::MpegAudio)};
            const std::string name = in + (copy ? ".copied" : ".coded");
            const auto run_from_seek = [&](Stopper& host, const std::string& out) {
                const Socket input = file_socket(in);
                input->setSeekTime(0.5);
                Job job(input, file_socket(out, pins));
                job->setCallback(&host);
                return job.run();
            };
            Stopper whole;
            ASSERT_EQ(run_from_seek(whole, name + ".whole.mp4"), kSuccess);
            const double wait =
                ffprobe_start_time(name + ".whole.mp4", "v") - ffprobe_start_time(name + ".whole.mp4", "a");
            ASSERT_NEAR(wait, 0.5, 0.05);
            EXPECT_NEAR(whole.total, seconds(name + ".whole.mp4"), 0.05);
            ASSERT_FALSE(whole.times.empty());
            EXPECT_LT(whole.times.front(), wait + 0.05);
            EXPECT_LT(whole.times.back(), whole.total);

            Stopper stopped;
            stopped.stop_time = 1;
            const std::string out = name + ".stopped.mp4";
            ASSERT_EQ(run_from_seek(stopped, out), kSuccess);
            EXPECT_NEAR(seconds(out), 1, 0.1);
            EXPECT_NEAR(ffprobe_start_time(out, "v") - ffprobe_start_time(out, "a"), wait, 0.01);
        }
    }
}

// A stop after a seek ends the pictures and the sound together, where the seek lands far before its time, as in an AVI
// whose key pictures stand a second apart: sound that is cut at the seek time is read up to the stop, and not only to
// the stop less the cut, which would end it a quarter of a second or more before the pictures.
TEST(SyncJobs, AStopAfterASeekEndsPictureAndSoundTogether) {
    struct Stopper : ProgressRecorder {
        bool onContinue(double current_time) override { return current_time < 1; }
    };
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=96x64:r=25:d=3 -f lavfi -i sine=r=48000:d=3 ";
    for (const std::string recipe : {"-c:v mpeg4 -g 25 -bf 2 -c:a pcm_s16le ", "-c:v mjpeg -c:a pcm_s16le "}) {
        SCOPED_TRACE(recipe);
        const std::string in = dir / "in.avi", out = dir / "out.mp4";
        ffmpeg(clip + recipe + in);
        // The job holds the host until it ends, so the host is made first.
        Stopper host;
        const Socket input = file_socket(in);
        input->setSeekTime(0.5);
        Job job(input, file_socket(out, {video_of(StreamType::Mpeg4Video), audio_of(StreamType::Aac)}));
        job->setCallback(&host);
        ASSERT_EQ(job.run(), kSuccess);
        EXPECT_NEAR(decoded_video_span(out), 1, 0.1);
        EXPECT_NEAR(sound_span(out), decoded_video_span(out), 0.05);
        std::filesystem::remove(out);
    }
}

// Behind the end of the pictures, where the sound goes on, the picture on screen at the seek time stays there while
// the sound plays, as a player holds it. The video lasts as long as the sound: a stream at 25 pictures a second shows
// the picture again each period, and so does a constant rate, also for the minutes of a song.
TEST(SyncJobs, APictureHeldBehindTheEndOfThePicturesLastsAsLongAsTheSound) {
    const std::string sound = "-f lavfi -i sine=r=48000:d=15 ", song = "-f lavfi -i sine=r=48000:d=60 ",
                      ten_seconds = "-f lavfi -i testsrc=s=176x144:r=0.2:d=10 ";
    const std::string mpeg2 = "-c:v mpeg2video -flags +low_delay -r 25 -vsync passthrough -c:a mp2 -f vob ";
    const std::string mpeg2_ps = ten_seconds + sound + mpeg2;
    const std::string avc = "-pix_fmt yuv420p -c:v libx264 -bf 0 -c:a aac ";
    const std::string at_25 = "--video h264,rate=25 --audio aac";
    const struct {
        std::string recipe;
        std::string source;
        std::string options;
        std::string output;
    } cases[] = {
        {mpeg2_ps, "in.mpg", "", "out.mp4"},
        {mpeg2_ps, "in.mpg", "", "out.webm"},
        {mpeg2_ps, "in.mpg", "--video h264 --audio aac", "out.ts"},
        {mpeg2_ps, "in.mpg", "--video mpeg2 --audio mp2", "out.mpg"},
        {ten_seconds + sound + avc, "in.mp4", at_25, "out.mp4"},
        {ten_seconds + sound + "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le ", "in.avi", at_25, "out.mp4"},
        {"-f lavfi -i testsrc=s=176x144:r=0.2:d=15 " + sound + avc, "in.ts", at_25, "out.mp4"},
        {ten_seconds + song + mpeg2, "in.mpg", "", "out.mp4"},
        {ten_seconds + song + avc, "in.mp4", at_25, "out.mp4"},
    };
    for (const auto& [recipe, source, options, output] : cases) {
        SCOPED_TRACE(source + " " + options + " to " + output);
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        ffmpeg(recipe + in);
        ASSERT_TRUE(transcode(options + " --seek 12 " + in + " " + out).silent_success());
        const FrameListing pictures = ffmpeg_frame_listing("-copyts -i " + out + " -map 0:v -vsync passthrough");
        ASSERT_FALSE(pictures.rows.empty());
        const double shown = pictures.seconds(pictures.rows.back().presented + pictures.rows.back().duration -
                                              pictures.rows.front().presented);
        EXPECT_NEAR(shown, sound_span(out), 0.05);
    }
}

// The last picture lasts as its source says, where the steps before it are of another length: a slideshow sought
// within its pictures, whose first is shown from the seek time, or behind its last one, which ends with the sound, and
// pictures whose steps vary. Where the container times pictures by a rate alone, the last lasts a period of it. The
// judge decodes the video for as long, and the probe describes it so: MP4 says it in the last sample's duration, and
// WebM in the last block's group, where its rate doesn't.
TEST(SyncJobs, TheLastPictureLastsAsItsSourceSaysWhateverTheStepsBeforeIt) {
    const std::string sound = "-f lavfi -i sine=r=48000:d=15 ", avc = "-pix_fmt yuv420p -c:v libx264 -bf 0 ",
                      vp8 = "-c:v libvpx -c:a libvorbis ";
    using Make = std::function<void(const TempDir&, const std::string&)>;
    const auto made_by = [](const std::string& recipe) -> Make {
        return [recipe](const TempDir&, const std::string& in) { ffmpeg(recipe + in); };
    };
    // Pictures at 0 and 5 s that end at 10 s, and at 0, 5 and 10 s that end at 15 s
    const std::string to_ten = "-f lavfi -i testsrc=s=176x144:r=0.2:d=10 " + sound,
                      to_fifteen = "-f lavfi -i testsrc=s=176x144:r=0.2:d=15 " + sound;
    // Pictures at 0 to 0.36 s, then at every third step of 0.04 s up to 2.88 s.
    const std::string pictures_then_sparser =
        "-f lavfi -i testsrc=s=176x144:r=25:d=3,select='lt(n\\,10)+not(mod(n\\,3))' ";
    // Pictures at 0, 0.5, 1 and 1.5 s, the last for 2 s: two files joined as they stand.
    const Make varying = [&](const TempDir& dir, const std::string& in) {
        const std::string quick = dir / "quick.mp4", slow = dir / "slow.mp4", list = dir / "list.txt";
        ffmpeg("-f lavfi -i testsrc=s=176x144:r=2:d=1.5 " + avc + "-video_track_timescale 1000 " + quick);
        ffmpeg("-f lavfi -i testsrc=s=176x144:r=0.5:d=2 " + avc + "-video_track_timescale 1000 " + slow);
        std::ofstream(list) << "file '" << quick << "'\nfile '" << slow << "'\n";
        ffmpeg("-f concat -safe 0 -i " + list + " -c copy " + in);
    };
    const struct {
        Make make;
        std::string source;
        std::string output;
        double seek;
        double video;  ///< Seconds from the first picture's start to the last one's end
    } cases[] = {
        {made_by(to_ten + avc + "-c:a aac "), "in.mp4", "out.mp4", 2, 8},
        {made_by(to_ten + avc + "-c:a aac "), "in.mp4", "out.webm", 2, 8},
        {made_by(to_ten + vp8), "in.webm", "out.webm", 2, 8},
        {made_by(to_ten + vp8), "in.webm", "out.mp4", 2, 8},
        {made_by(to_fifteen + avc + "-c:a aac "), "in.mp4", "out.webm", 12, 3},
        {made_by(to_fifteen + avc + "-c:a aac "), "in.mp4", "out.mp4", 12, 3},
        // Containers that time pictures by a rate alone: each lasts a period of it.
        {made_by(to_fifteen + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le "), "in.avi", "out.mp4", 7, 8},
        {made_by(to_fifteen + avc + "-c:a aac "), "in.ts", "out.webm", 7, 8},
        {varying, "in.mp4", "out.mp4", 0, 3.5},
        {varying, "in.mp4", "out.webm", 0, 3.5},
        // Variable rate, as a phone records it: steps of 0.04 s, then of 0.12 s, and a last picture of 0.04 s, which
        // a WebM block without a length of its own lasts by its track's rate, not by the step before it.
        {made_by(pictures_then_sparser + sound + avc + "-vsync vfr -c:a aac "), "in.mp4", "out.webm", 0, 2.92},
    };
    for (const auto& [make, source, output, seek, video] : cases) {
        SCOPED_TRACE(source + " --seek " + std::to_string(seek) + " to " + output);
        const TempDir dir;
        const std::string in = dir / source, out = dir / output;
        make(dir, in);
        ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " " + in + " " + out).silent_success());
        EXPECT_NEAR(decoded_video_span(out), video, 0.05);
        EXPECT_NEAR(probed_duration(probe(out).text(), "v"), video, 0.05);
    }
}

// A stream that says that it reorders no pictures gives each out as soon as it is decoded, so the sound beside
// pictures seconds apart doesn't run ahead of them further than a WebM writer waits for a stream to begin.
TEST(SyncJobs, ASlideshowWithoutReorderingIsWrittenWithItsSound) {
    for (const auto& [rate, seconds] : {std::pair{"0.25", 20}, {"0.1", 30}}) {
        SCOPED_TRACE(std::string(rate) + " pictures a second");
        const TempDir dir;
        const std::string in = dir / "in.mp4", out = dir / "out.webm", length = std::to_string(seconds);
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=" + std::string(rate) + ":d=" + length +
               " -f lavfi -i sine=r=48000:d=" + length + " -pix_fmt yuv420p -c:v libx264 -bf 0 -c:a aac " + in);
        ASSERT_TRUE(transcode(in + " " + out).silent_success());
        EXPECT_NEAR(decoded_video_span(out), seconds, 0.05);
        EXPECT_NEAR(sound_span(out), seconds, 0.05);
    }
}

// A picture that B pictures follow in decoding order is shown after them, seconds later in a slideshow: read by when
// it is decoded, the sound beside it doesn't run ahead of the pictures shown first further than a WebM writer waits.
// AVI tells no decoding time, nor does a program stream whose stamps of it lie before the clock, as ffmpeg writes
// them: there the decoder's output tells how far the pictures have come. Ten seconds apart, the decoder gives out its
// first picture only once it has read 20 s or more: the sound waits for it, and for the next, that long.
TEST(SyncJobs, ASlideshowWithBPicturesIsWrittenWithItsSound) {
    const auto start_of = [](const std::string& kind, const std::string& path) {
        return std::stod(ffprobe("-select_streams " + kind + " -show_entries stream=start_time -of csv=p=0 " + path));
    };
    const struct {
        std::string source;
        std::string sound;
        std::string rate;
        int seconds;
    } cases[] = {
        {"in.mp4", "-c:a aac", "0.25", 20},        {"in.ts", "-c:a aac", "0.25", 20},
        {"in.avi", "-c:a libmp3lame", "0.25", 20}, {"in.mpg", "-c:a mp2 -f vob", "0.25", 20},
        {"in.mp4", "-c:a aac", "0.1", 40},         {"in.ts", "-c:a aac", "0.1", 40},
        {"in.avi", "-c:a libmp3lame", "0.1", 40},  {"in.mpg", "-c:a mp2 -f vob", "0.1", 40},
    };
    for (const auto& [source, sound, rate, seconds] : cases) {
        SCOPED_TRACE(source + " at " + rate + " pictures a second");
        const TempDir dir;
        const std::string in = dir / source, out = dir / "out.webm", length = std::to_string(seconds);
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=" + rate + ":d=" + length + " -f lavfi -i sine=r=48000:d=" + length +
               " -pix_fmt yuv420p -c:v libx264 -bf 2 " + sound + " " + in);
        const bool written = transcode(in + " " + out).silent_success();
        EXPECT_TRUE(written);
        if (!written) continue;
        EXPECT_NEAR(decoded_video_span(out), seconds, 0.05);
        EXPECT_NEAR(sound_span(out), seconds, 0.05);
        EXPECT_NEAR(start_of("v", out), start_of("a", out), 0.04);
    }
}

/// The longest time between two pictures or sound frames that follow one another, as the judge decodes them.
double longest_pause(const std::string& path, const std::string& stream = "v") {
    std::istringstream rows(
        ffprobe("-select_streams " + stream + " -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + path));
    std::vector<double> times;
    // Rows of MPEG video end in a comma, for the side data that the judge lists after the time.
    for (std::string row; std::getline(rows, row);)
        if (!row.empty()) times.push_back(std::stod(row));
    std::ranges::sort(times);
    double longest = 0;
    for (size_t next = 1; next < times.size(); ++next) longest = std::max(longest, times[next] - times[next - 1]);
    return longest;
}

/// How many pictures the judge finds decoded more than `seconds` before they are shown.
int pictures_decoded_ahead(const std::string& path, double seconds) {
    std::istringstream rows(ffprobe("-select_streams v -show_entries packet=pts_time,dts_time -of csv=p=0 " + path));
    int ahead = 0;
    for (std::string row; std::getline(rows, row);) {
        double shown = 0, decoded = 0;
        if (std::sscanf(row.c_str(), "%lf,%lf", &shown, &decoded) == 2 && shown - decoded > seconds) ++ahead;
    }
    return ahead;
}

// Pictures that pause for 22 s while the sound goes on come back in step with it: the sound is written on through the
// pause, where a WebM writer failed once it had waited 10 s for pictures that a reordering decoder still held, and an
// MP4 writer once its sound had waited 20 s behind MPEG video's last picture, which waits for a sequence end code
// that may follow it. The pictures are decoded just ahead of being shown on both sides of the pause, but the one shown
// first after it, which those shown last before it refer to: an MP4 writer had decoded them all 22 s ahead.
TEST(SyncJobs, PicturesThatPauseWhileTheSoundGoesOnComeBackInStep) {
    const std::string clip =
        "-f lavfi -i testsrc2=s=176x144:r=25:d=30 -f lavfi -i sine=r=48000:d=30 "
        "-vf \"select='not(between(t,5,27))'\" -vsync passthrough -pix_fmt yuv420p ";
    const std::string h264 = "-c:v libx264 -bf 2 ";
    const struct {
        std::string source, recipe, pins, output;
    } cases[] = {
        {"in.ts", h264 + "-c:a aac", "", "out.webm"},
        {"in.mp4", h264 + "-c:a aac", "", "out.webm"},
        {"in.mpg", h264 + "-c:a mp2 -f vob", "", "out.webm"},
        {"mpeg2.mpg", "-c:v mpeg2video -c:a mp2 -f vob", "--video copy --audio copy", "out.mp4"},
        {"in.mp4", h264 + "-c:a aac", "--video mpeg2 --audio copy", "out.mp4"},
        {"mpeg2.mpg", "-c:v mpeg2video -c:a mp2 -f vob", "--video h264 --audio aac", "out.ts"},
        // B pictures in a fixed pattern, which those before the pause keep up to it.
        {"in.mp4", h264 + "-x264-params b-adapt=0:scenecut=0 -c:a aac", "--video copy --audio copy", "out.mp4"},
        {"in.mp4", h264 + "-x264-params b-adapt=0:scenecut=0 -c:a aac",
         "--video h264,REENCODE_STREAM=1,ENCODER_H264_NUM_B_FRAMES=1 --audio copy", "out.mp4"},
    };
    const TempDir dir;
    for (const auto& [source, recipe, pins, output] : cases) {
        SCOPED_TRACE(source + " " + pins + " " + output);
        const std::string in = dir / source, out = dir / output;
        ffmpeg(clip + recipe + " " + in);
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode(pins + " " + in + " " + out).silent_success());
        EXPECT_NEAR(sound_span(out), 30, 0.1);
        EXPECT_NEAR(decoded_video_span(out), 30, 0.1);
        // 30 s of pictures at 25 a second but the 551 from 5 s to 27 s: the last before the pause is shown at 4.96 s.
        EXPECT_EQ(ffprobe_picture_count(out), 199);
        EXPECT_NEAR(longest_pause(out), 22.08, 0.01);
        EXPECT_NEAR(ffprobe_start_time(out, "v") - ffprobe_start_time(out, "a"),
                    ffprobe_start_time(in, "v") - ffprobe_start_time(in, "a"), 0.04);
        EXPECT_EQ(run_ffmpeg("-v warning -threads 1 -i " + out + " -f null -").messages, "");
        EXPECT_LE(pictures_decoded_ahead(out, 1), 1);
    }
}

// Sound that pauses for 22 s while the pictures go on is copied with its pause, where a WebM writer held the pictures
// back until the sound frame after the pause told whether the one before it played at a key picture, and failed
// once they had waited 10 s.
TEST(SyncJobs, SoundThatPausesWhileThePicturesGoOnIsCopiedWithItsPause) {
    const TempDir dir;
    const std::string in = dir / "in.webm", out = dir / "out.webm";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=30 -f lavfi -i sine=r=48000:d=30 "
        "-af \"aselect='not(between(t,5,27))'\" -pix_fmt yuv420p -c:v libvpx -c:a libvorbis " +
        in);
    ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + out).silent_success());
    EXPECT_EQ(ffprobe_picture_count(out), 750);
    EXPECT_NEAR(decoded_video_span(out), 30, 0.1);
    EXPECT_NEAR(longest_pause(out, "a"), longest_pause(in, "a"), 0.002);
    EXPECT_GT(longest_pause(in, "a"), 21.9);
    EXPECT_EQ(ffmpeg_decode_audio(out), ffmpeg_decode_audio(in));
}

/// Where the tone starts as a player lays the sound end to end from the start of its stream.
double tone_played_through(const std::string& path) {
    const std::vector<int16_t> sound = ffmpeg_decode_audio(path);
    const auto loud = std::ranges::find_if(sound, [](int16_t sample) { return std::abs(sample) > 1800; });
    EXPECT_NE(loud, sound.end()) << path;
    const std::string stream =
        ffprobe("-select_streams a -show_entries stream=sample_rate,channels -of csv=p=0 " + path);
    int rate = 0, channels = 0;
    EXPECT_EQ(std::sscanf(stream.c_str(), "%d,%d", &rate, &channels), 2) << stream;
    // A file without times for sound starts at 0.
    const double start = path.ends_with(".wav") ? 0 : ffprobe_start_time(path, "a");
    return start + static_cast<double>((loud - sound.begin()) / std::max(channels, 1)) / std::max(rate, 1);
}

/// The most seconds by which the pictures that a player has read of a file lead the sound that it has read, as it reads
/// the packets in the file's order.
double lead_of_pictures_in_file_order(const std::string& path) {
    std::istringstream rows(ffprobe("-show_entries packet=codec_type,pts_time -of csv=p=0 " + path));
    std::optional<double> pictures, sound;
    double lead = 0;
    for (std::string row; std::getline(rows, row);) {
        const size_t comma = row.find(',');
        if (comma == std::string::npos || row.find("N/A") != std::string::npos) continue;
        (row.starts_with("video") ? pictures : sound) = std::stod(row.substr(comma + 1));
        if (pictures && sound) lead = std::max(lead, *pictures - *sound);
    }
    return lead;
}

// Sound that pauses for 42 s while the pictures go on comes back in step with them when it is coded anew, as a copy
// keeps it: the pause is silence in every output, where encoders that count samples, and outputs without times for
// sound, laid the sound behind the pause end to end with the sound before it, 42 s early. The silence is written
// beside the pictures of the pause, where a multiplexer had written 20 s of pictures ahead of it.
TEST(SyncJobs, SoundThatPausesWhileThePicturesGoOnComesBackInStepWhenCodedAnew) {
    const std::string clip =
        "-f lavfi -i \"color=black:s=176x144:r=25:d=50,drawbox=c=white:t=fill:enable='between(t,48,48.2)'\" "
        "-f lavfi -i \"aevalsrc='0.5*sin(6000*t)*between(t,48,48.2)':s=48000:d=50\" -ac 2 "
        "-af \"aselect='not(between(t,5,47))'\" -pix_fmt yuv420p ";
    const struct {
        std::string source, recipe, pins, output;
    } cases[] = {
        {"in.mp4", kAvcAac, "", "out.webm"},
        {"in.mp4", kAvcAac, "--video copy --audio mp2", "out.ts"},
        {"in.mp4", kAvcAac, "", "out.wav"},
        {"in.ts", kAvcAac, "--video copy --audio mp3", "out.mp4"},
        {"in.webm", "-c:v libvpx -c:a libvorbis ", "--video h264 --audio aac", "out.mp4"},
        {"in.webm", "-c:v libvpx -c:a libvorbis ", "--video mpeg2 --audio mp2", "out.mpg"},
        {"lpcm.mpg", "-c:v mpeg2video -c:a pcm_dvd -f vob ", "", "out.wav"},
        {"lpcm.mpg", "-c:v mpeg2video -c:a pcm_dvd -f vob ", "", "out.ogg"},
    };
    const TempDir dir;
    for (const auto& [source, recipe, pins, output] : cases) {
        SCOPED_TRACE(source + " " + pins + " " + output);
        const std::string in = dir / source, out = dir / output;
        if (!std::filesystem::exists(in)) ffmpeg(clip + recipe + in);
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode(pins + " " + in + " " + out).silent_success());
        // Sound alone starts where the source's pictures do.
        const bool has_pictures = !output.ends_with(".wav") && !output.ends_with(".ogg");
        const std::optional<double> flash = flash_time(has_pictures ? out : in);
        ASSERT_TRUE(flash);
        const double expected = has_pictures ? *flash : *flash - ffprobe_start_time(in, "v");
        EXPECT_NEAR(tone_played_through(out), expected, 0.04);
        EXPECT_NEAR(sound_span(out), 50, 0.1);
        if (output.ends_with(".ts") || output.ends_with(".mpg")) {
            EXPECT_LT(lead_of_pictures_in_file_order(out), 1);
        }
    }
}

/// A host pushes a file's bytes in pieces into a job whose output is a stream of its own.
struct PushedJob {
    Outcome outcome;
    Bytes output;
    int64_t written_before_end = 0;  ///< Of the output, once all but the end of the input was pushed
};

PushedJob push_in_pieces(const std::string& in, int container_type, int output_type, const Pins& pins) {
    const Feed feed = pushed_bytes_feed(in, container_type, 16384);
    FallibleStream output;
    Job job(feed.sockets, {stream_socket(output, output_type, pins)});
    PushedJob result;
    bool healthy = job->open();
    for (size_t piece = 0; healthy && piece < feed.pushed.size(); ++piece) {
        const Ref<MediaSample> sample = sample_of(feed.pushed[piece].bytes);
        while (healthy && sample->buffer()->dataSize() > 0) healthy = job->push(0, sample.get());
    }
    result.written_before_end = output.bytes_written;
    healthy = healthy && job->push(0, nullptr) && job->flush();
    result.outcome = job.outcome();
    job->close();
    if (healthy) result.outcome = job.outcome();
    result.output = output.bytes;
    return result;
}

// A stream whose pictures stop while its sound goes on, as a host's live stream may, gives every writer the sound to
// its end. None waits for the pictures any longer than it waits for a stream to begin, whatever a decoder that
// reorders them holds: what it writes keeps up with the input, in place of piling up until the input ends.
TEST(SyncJobs, PicturesThatStopWhileTheSoundGoesOnHoldUpNoWriter) {
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=5 -f lavfi -i anoisesrc=r=48000:d=40:seed=1 ";
    const struct {
        std::string name;
        std::string recipe;
        int type;
    } sources[] = {
        {"reordered.mpg", "-c:v libx264 -bf 2 -c:a mp2 -f vob ", StreamType::MpegPs},
        {"in-order.mpg", "-c:v libx264 -bf 0 -c:a mp2 -f vob ", StreamType::MpegPs},
        {"reordered.ts", "-c:v libx264 -bf 2 -c:a aac ", StreamType::MpegTs},
    };
    const struct {
        std::string name;
        int type;
        Pins pins;
    } outputs[] = {
        {"out.webm", StreamType::WebM, {video_of(StreamType::Vp8), audio_of(StreamType::Vorbis)}},
        {"out.mp4", StreamType::Mp4, copies()},
        {"out.ts", StreamType::MpegTs, copies()},
        {"out.mpg", StreamType::MpegPs, {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio)}},
    };
    const TempDir dir;
    for (const auto& source : sources) {
        const std::string in = dir / source.name;
        ffmpeg(clip + "-pix_fmt yuv420p " + source.recipe + in);
        const double source_offset = ffprobe_start_time(in, "v") - ffprobe_start_time(in, "a");
        for (const auto& output : outputs) {
            SCOPED_TRACE(source.name + " pushed into " + output.name);
            const PushedJob job = push_in_pieces(in, source.type, output.type, output.pins);
            ASSERT_EQ(job.outcome, kSuccess);
            const std::string out = dir.write(output.name, job.output);
            EXPECT_NEAR(sound_span(out), 40, 0.1);
            EXPECT_NEAR(decoded_video_span(out), 5, 0.1);
            EXPECT_NEAR(ffprobe_start_time(out, "v") - ffprobe_start_time(out, "a"), source_offset, 0.04);
            // A transport stream's last picture ends only with its input, which its reader waits for.
            if (source.type == StreamType::MpegPs) {
                EXPECT_GT(job.written_before_end, std::ssize(job.output) / 3);
            }
        }
    }
}

// A pushed stream is timed as the same file is: the pictures stand as far from the sound in what each writer makes of
// it, copied or encoded. MPEG audio is pinned by its layer, as each layer's encoder has its own delay.
TEST(SyncJobs, APushedStreamKeepsTheTimesOfTheFileRun) {
    const auto mp2 = audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer2),
               mp3 = audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer3), aac = audio_of(StreamType::Aac),
               vorbis = audio_of(StreamType::Vorbis);
    const TempDir dir;
    const std::string in = dir / "in.ts";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 -pix_fmt yuv420p -c:v libx264 -bf 2 "
        "-c:a aac " +
        in);
    const struct {
        std::string name, pins;
        int type;
        Pins pushed_pins;
    } outputs[] = {
        {"out.mpg", "--video mpeg2 --audio mp2", StreamType::MpegPs, {video_of(StreamType::Mpeg2Video), mp2}},
        {"mp3.ts", "--video copy --audio mp3", StreamType::MpegTs, {video_of(StreamType::Unknown), mp3}},
        {"out.ts", "--video copy --audio copy", StreamType::MpegTs, copies()},
        {"encoded.ts", "--video h264 --audio aac", StreamType::MpegTs, {video_of(StreamType::H264), aac}},
        {"out.mp4", "--video copy --audio copy", StreamType::Mp4, copies()},
        {"out.webm", "--video vp8 --audio vorbis", StreamType::WebM, {video_of(StreamType::Vp8), vorbis}},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.name);
        const std::string file_run = dir / ("file-" + output.name);
        ASSERT_TRUE(transcode(output.pins + " " + in + " " + file_run).silent_success());
        const PushedJob job = push_in_pieces(in, StreamType::MpegTs, output.type, output.pushed_pins);
        ASSERT_EQ(job.outcome, kSuccess);
        const std::string pushed = dir.write("pushed-" + output.name, job.output);
        EXPECT_NEAR(ffprobe_start_time(pushed, "v") - ffprobe_start_time(pushed, "a"),
                    ffprobe_start_time(file_run, "v") - ffprobe_start_time(file_run, "a"), 0.002);
    }
}

// A stopped job ends its sound with its last picture, within a frame of the sound, whether it copies or codes anew: the
// sound is read on to where the last picture ends, the B pictures behind a reference picture read as well, and sound
// that is decoded, or PCM, is cut there. Read only up to where the last sample read starts, with the lead-in of AAC in
// MP4 counted as sound read, it would end one or two pictures before them. Where a reference picture that is shown
// after the time told ends the pictures short of it, decoded sound ends with them: AC-3 beside them, read to the end of
// its latest frame, had gone on 65 ms past the last picture. Behind a change of frame rate, whose reading runs ahead
// of the time told, the sound had ended at the stop and the pictures 0.2 s after it.
TEST(SyncJobs, AStoppedJobEndsItsSoundWithItsLastPicture) {
    struct Stopper : ProgressRecorder {
        bool onContinue(double current_time) override { return current_time < stop_time; }
        double stop_time = 0;
    };
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=96x64:r=25:d=3 -f lavfi -i sine=r=48000:d=3 -pix_fmt yuv420p ";
    const Pins h264_aac = {video_of(StreamType::H264), audio_of(StreamType::Aac)},
               mpeg2_mp2 = {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio)};
    const Ref<VideoStreamInfo> h264_at_50 = video_of(StreamType::H264), h264_at_25 = video_of(StreamType::H264),
                               mpeg2_at_25 = video_of(StreamType::Mpeg2Video);
    h264_at_50->setFrameRate(50);
    h264_at_25->setFrameRate(25);
    mpeg2_at_25->setFrameRate(25);
    const struct {
        std::string source, recipe, output;
        Pins pins;
        // A change of frame rate tells the host the time of its output, which its reading runs ahead of by the
        // pictures that the decoder holds: those are shown too, and the sound goes on beside them.
        double read_ahead = 0.15;
        double seek = 0;
    } cases[] = {
        {"in.mp4", "-c:v libx264 -bf 2 -c:a aac ", "copy.mp4", copies()},
        {"in.mp4", "-c:v libx264 -bf 2 -c:a aac ", "at-50.mp4", {h264_at_50, audio_of(StreamType::Aac)}, 0.25},
        {"in.mp4", "-c:v libx264 -bf 2 -c:a aac ", "coded.mpg", mpeg2_mp2},
        {"in.ts", "-c:v libx264 -bf 2 -c:a aac ", "copy.ts", copies()},
        {"in.mpg", "-c:v mpeg2video -bf 2 -c:a mp2 -f vob ", "copy.mp4", copies()},
        {"in.mpg", "-c:v mpeg2video -bf 2 -c:a mp2 -f vob ", "coded.mp4", h264_aac},
        {"in.avi", "-c:v mjpeg -c:a pcm_s16le ", "coded.ts", h264_aac},
        {"in.webm", "-c:v libvpx -c:a libvorbis ", "coded.mpg", mpeg2_mp2},
        {"in-ac3.mpg",
         "-c:v mpeg2video -bf 2 -c:a ac3 -f vob ",
         "sound-coded.mpg",
         {video_of(StreamType::Unknown), audio_of(StreamType::MpegAudio)}},
        // A slideshow's picture is shown past the stop as long as a repeat after it may last, and the sound with it:
        // the pictures end there by the times of the rate change, not by those of an encoder that holds two of them.
        {"slides.mp4", "-r 1 -c:v mpeg4 -c:a aac ", "at-25.mp4", {h264_at_25, audio_of(StreamType::Aac)}, 1.1},
        {"slides.mp4", "-r 1 -c:v mpeg4 -c:a aac ", "at-25.mpg", {mpeg2_at_25, audio_of(StreamType::MpegAudio)}, 1.1},
        // From a seek, beside copied MP3 that starts with the frames that its decoder needs first, which the stop
        // doesn't count.
        {"slides-mp3.mp4",
         "-r 1 -c:v mpeg4 -c:a libmp3lame ",
         "at-25-from-0.5.mp4",
         {h264_at_25, audio_of(StreamType::Unknown)},
         1.1,
         0.5},
    };
    for (const auto& [source, recipe, output, pins, read_ahead, seek] : cases) {
        const std::string in = dir / source;
        if (!std::filesystem::exists(in)) ffmpeg(clip + recipe + in);
        for (const double stop_time : {1.0, 1.37}) {
            SCOPED_TRACE(source + " to " + output + ", stopped at " + std::to_string(stop_time));
            Stopper host;
            host.stop_time = stop_time;
            const std::string out = dir / (source + "." + std::to_string(stop_time) + output);
            const Socket input = file_socket(in);
            input->setSeekTime(seek);
            Job job(input, file_socket(out, pins));
            job->setCallback(&host);
            ASSERT_EQ(job.run(), kSuccess);
            const std::string sound_rows =
                ffprobe("-select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 " + out);
            double frame = 0;
            std::sscanf(sound_rows.c_str(), "%*f,%lf", &frame);
            const auto sound = extent_of(sound_rows);
            const auto pictures = extent_of(ffprobe(
                "-select_streams v -show_entries frame=best_effort_timestamp_time,pkt_duration_time -of csv=p=0 " +
                out));
            // Reordered pictures may have been read two ahead of the last one shown.
            const double played = pictures.second - std::min(ffprobe_first_sound_time(out), pictures.first);
            EXPECT_GE(played, stop_time);
            EXPECT_LT(played, stop_time + read_ahead);
            EXPECT_NEAR(sound.second, pictures.second, frame + 0.001);
        }
    }
}

}  // namespace
}  // namespace jobs
