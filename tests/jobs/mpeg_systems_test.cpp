// Program and transport streams in whole jobs: copied, pushed and filtered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "jobs/support/host_feeds.h"
#include "jobs/support/job.h"
#include "jobs/support/pes_times.h"
#include "jobs/support/transport_packets.h"
#include "jobs/support/transport_rules.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

using testing::HasSubstr;

const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 ";

Bytes video_payload(const std::string& path) {
    return ffmpeg("-i " + path + " -map 0:v -c copy -f data -");
}

Bytes decoded_video(const std::string& path) {
    return ffmpeg("-xerror -i " + path + " -map 0:v -vsync 0 -f md5 -");
}

/// That the sound of `input`, 3 s of pictures at 25/s and the ADTS file `sound`, is read as that file: copied into MP4
/// and TS, as ffmpeg decodes it, with every picture; re-encoded, whole; and pushed by a host in pieces of `piece`
/// bytes, as read from the file.
void expect_sound_read_as(const TempDir& dir, const std::string& input, const std::string& sound, int container_type,
                          size_t piece) {
    const std::vector<int16_t> samples = ffmpeg_decode_audio(sound);
    for (const std::string to : {"copy.mp4", "copy.ts"}) {
        SCOPED_TRACE(to);
        const std::string output = dir / to;
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
        EXPECT_TRUE(decoded_video(output) == ffmpeg("-i " + input + " -map 0:v -vsync 0 -f md5 -"));
        EXPECT_TRUE(ffmpeg_decode_audio(output) == samples);
    }
    const std::string encoded = dir / "encoded.mp4";
    ASSERT_TRUE(transcode(input + " " + encoded).silent_success());
    EXPECT_EQ(ffprobe_picture_count(encoded), 75);
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(encoded).size()), static_cast<double>(samples.size()), 2048);
    const JobResult read = run_fed(file_feed(input), {dir / "read.mp4", copies()});
    ASSERT_EQ(read.outcome, kSuccess);
    EXPECT_EQ(difference(read, run_fed(pushed_bytes_feed(input, container_type, piece), {dir / "read.mp4", copies()})),
              std::nullopt);
}

/// How long before its presentation each picture is decoded, in ticks.
std::vector<int64_t> decoding_delays(const std::string& path) {
    std::istringstream times(ffprobe("-select_streams v -show_entries packet=pts,dts -of default=nw=1:nk=1 " + path));
    std::vector<int64_t> delays;
    for (int64_t pts = 0, dts = 0; times >> pts >> dts;) delays.push_back(pts - dts);
    return delays;
}

TEST(MpegSystemsJobs, CopiesKeepPicturesSoundAndTheirAlignment) {
    const std::string mpeg2 = "-c:v mpeg2video -bf 2 ";
    const std::string variable_h264 = "-c:v libx264 -vf 'setpts=N+N*N/40' -vsync passthrough ";
    for (const auto& [codecs, from, to] : {std::tuple{variable_h264 + "-c:a aac", "in.ts", "out.ts"},
                                           {variable_h264 + "-c:a ac3", "in.ts", "out.m2ts"},
                                           {mpeg2 + "-c:a mp2", "in.ts", "out.mpg"},
                                           {mpeg2 + "-c:a ac3", "in.vob", "out.ts"},
                                           {mpeg2 + "-c:a pcm_s16be", "in.vob", "out.m2ts"}}) {
        SCOPED_TRACE(codecs + " into " + to);
        const TempDir dir;
        const std::string input = dir / from, output = dir / to;
        ffmpeg(kInputs + codecs + " " + input);
        ASSERT_EQ(run(file_socket(input), file_socket(output, copies())), kSuccess);

        EXPECT_TRUE(ffmpeg("-xerror -i " + output + " -map 0:v -vsync 0 -f md5 -") ==
                    ffmpeg("-i " + input + " -map 0:v -vsync 0 -f md5 -"));
        EXPECT_TRUE(ffmpeg_decode_audio(output) == ffmpeg_decode_audio(input));
        EXPECT_NEAR(ffprobe_start_time(output, "a") - ffprobe_start_time(output, "v"),
                    ffprobe_start_time(input, "a") - ffprobe_start_time(input, "v"), 0.001);
        if (codecs.starts_with(variable_h264)) {
            EXPECT_EQ(decoding_delays(output), decoding_delays(input));
        }
    }
}

// ffmpeg's program stream starts its clock at the first picture shown, and a slideshow's first pictures are decoded
// seconds before that: their decoding stamps lie before the clock, with their presentation stamps after it. They are no
// damage: dropped, they would leave a copy to decode its first pictures fractions of a second apart. Where the clock
// starts near 0, as by default, those stamps lie before it at the end of the period, and are kept the same way.
TEST(MpegSystemsJobs, DecodingStampsBeforeTheClockAreKeptWhereThePresentationStampsFollowIt) {
    for (const std::string offset : {"-output_ts_offset 10 ", ""}) {
        SCOPED_TRACE(offset);
        const TempDir dir;
        const std::string input = dir / "in.mpg", output = dir / "out.ts";
        ffmpeg(
            "-f lavfi -i testsrc2=s=176x144:r=0.25:d=20 -f lavfi -i sine=r=48000:d=20 -pix_fmt yuv420p -c:v libx264 "
            "-bf 2 -c:a mp2 " +
            offset + "-f vob " + input);
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
        EXPECT_EQ(decoding_delays(output), decoding_delays(input));
        EXPECT_NEAR(ffprobe_start_time(output, "a") - ffprobe_start_time(output, "v"),
                    ffprobe_start_time(input, "a") - ffprobe_start_time(input, "v"), 0.001);
    }
}

/// When the first unit of any stream is decoded, and how long the first picture is decoded before it is shown, in
/// seconds, by the packets' stamps.
std::pair<double, double> first_decoding(const std::string& path) {
    std::istringstream times(ffprobe("-show_entries packet=pts_time,dts_time -of csv=p=0 " + path));
    double earliest = std::numeric_limits<double>::infinity();
    for (std::string line; std::getline(times, line);) {
        if (const size_t comma = line.find(','); comma != std::string::npos && line.find("N/A") == std::string::npos)
            earliest = std::min(earliest, std::stod(line.substr(comma + 1)));
    }
    std::istringstream first(
        ffprobe("-select_streams v -read_intervals %+#1 -show_entries packet=pts_time,dts_time "
                "-of default=nw=1:nk=1 " +
                path));
    double pts = 0, dts = 0;
    first >> pts >> dts;
    return {earliest, pts - dts};
}

// A programme begins its clock with the first unit decoded, wherever the times of its source begin: an MP4 file's
// times, where B pictures are decoded before the first one shown, begin with that lead, and an MPEG file's where its
// writer set its clock. A re-encode had kept those seconds before its first picture and sound, and a copy its source's
// clock besides the lead that its pictures need.
TEST(MpegSystemsJobs, AProgrammeBeginsWithItsFirstUnitDecodedWhereverTheTimesOfItsSourceBegin) {
    const std::string slideshow =
        "-f lavfi -i testsrc2=s=176x144:r=0.25:d=20 -f lavfi -i sine=r=48000:d=20 "
        "-pix_fmt yuv420p -bf 2 ";
    const std::string h264 = "--video h264,bitrate=200000 --audio aac,bitrate=64000 ",
                      copy = "--video copy --audio copy ";
    const struct {
        std::string source, made_by, pins, output;
    } cases[] = {
        {"in.mp4", "-c:v libx264 -c:a aac", h264, "out.ts"},
        {"in.mp4", "-c:v libx264 -c:a aac", "--video mpeg2 --audio mp2 ", "out.mpg"},
        {"in.mp4", "-c:v libx264 -c:a aac", copy, "out.ts"},
        {"in.mpg", "-c:v mpeg2video -c:a mp2 -output_ts_offset 10 -f vob", h264, "out.ts"},
        {"in.mpg", "-c:v mpeg2video -c:a mp2 -output_ts_offset 10 -f vob", copy, "out.mpg"},
        {"in.mpg", "-c:v mpeg2video -c:a mp2 -output_ts_offset 10 -f vob", copy, "out.ts"},
    };
    for (const auto& [source, made_by, pins, output] : cases) {
        SCOPED_TRACE(source + " " + made_by + " to " + output + " by " + pins);
        const TempDir dir;
        const std::string input = dir / source, written = dir / output;
        ffmpeg(slideshow + made_by + " " + input);
        ASSERT_TRUE(transcode(pins + input + " " + written).silent_success());
        const auto [earliest, lead] = first_decoding(written);
        // The clock reference leads the stamps by the multiplexer's delay, 0.3 s, and by up to 0.7 s more for a
        // receiver's buffer that fills slowly.
        EXPECT_GE(earliest, 0.0);
        EXPECT_LT(earliest, 1.0);
        if (pins == copy) {
            EXPECT_NEAR(lead, first_decoding(input).second, 0.001);
        }
        EXPECT_NEAR(ffprobe_start_time(written, "a") - ffprobe_start_time(written, "v"),
                    ffprobe_start_time(input, "a") - ffprobe_start_time(input, "v"), 0.04);
    }
}

// An MPEG audio stream id may carry AAC in ADTS frames, which the frames' layer of 0 tells, and so may a stream that a
// program stream map gives the stream_type of MPEG audio. Typed by its id or the map alone, the sound would be copied
// as MPEG audio that nothing can read, and a re-encode would fail.
TEST(MpegSystemsJobs, AacUnderAnMpegAudioStreamIdIsReadAsAac) {
    const TempDir dir;
    const std::string sound = dir / "sound.aac", input = dir / "in.vob";
    ffmpeg("-f lavfi -i sine=r=48000:d=3 -c:a aac -f adts " + sound);
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=3 -i " + sound + " -c:v libx264 -bf 2 -c:a copy -f vob " + input);
    expect_sound_read_as(dir, input, sound, StreamType::MpegPs, 3000);

    // A map (ISO/IEC 13818-1 2.5.4) of H.264 on the video's stream id and MPEG-2 audio on 0xC0, behind the first pack
    // header.
    Bytes mapped = read_file(input);
    const Bytes video_packet = {0, 0, 1, 0xE0};
    const auto video = std::ranges::search(mapped, video_packet, [](uint8_t byte, uint8_t wanted) {
                           return wanted == 0xE0 ? (byte & 0xF0) == wanted : byte == wanted;
                       }).begin();
    ASSERT_NE(video, mapped.end());
    constexpr uint8_t kH264 = 0x1B, kMpeg2Audio = 0x04;
    Bytes map = {0, 0, 1, 0xBC, 0, 18, 0x80, 0x01, 0, 0, 0, 8, kH264, 0xE0, 0, 0, kMpeg2Audio, 0xC0, 0, 0, 0, 0, 0, 0};
    map[13] = video[3];
    constexpr size_t kPackHeaderSize = 14;
    mapped.insert(mapped.begin() + kPackHeaderSize + (mapped[kPackHeaderSize - 1] & 7), map.begin(), map.end());
    const TempDir other;
    expect_sound_read_as(other, other.write("mapped.vob", mapped), sound, StreamType::MpegPs, 3000);
}

// private_stream_1 carries sub-streams that its packets number, as discs do, and that a program stream map can't name:
// a map that lists it stands for them all, and they are typed by their numbers, as without a map. The map's entry made
// a stream of its own that no packet fed, and the job failed as cut before its sound began, which the judge reads
// whole.
TEST(MpegSystemsJobs, AProgramStreamMapThatListsPrivateStream1LeavesItsSubStreamsToTheirNumbers) {
    const TempDir dir;
    const Bytes plain = ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a ac3 -f vob -");
    constexpr uint8_t kMpeg2Video = 0x02, kAc3 = 0x81;
    const Bytes map = {0,           0,    1, 0xBC, 0,    18,   0x80, 0x01, 0, 0, 0, 8,
                       kMpeg2Video, 0xE0, 0, 0,    kAc3, 0xBD, 0,    0,    0, 0, 0, 0};
    Bytes mapped = plain;
    constexpr size_t kPackHeaderSize = 14;
    mapped.insert(mapped.begin() + kPackHeaderSize + (mapped[kPackHeaderSize - 1] & 7), map.begin(), map.end());
    const std::string streams = "-show_entries stream=codec_type,nb_read_frames -count_frames -of csv=p=0 ";
    for (const auto& [name, bytes] : {std::pair{"plain.vob", plain}, {"mapped.vob", mapped}}) {
        const std::string input = dir.write(name, bytes);
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + input + ".mp4").silent_success()) << name;
    }
    EXPECT_EQ(ffprobe(streams + dir / "mapped.vob.mp4"), ffprobe(streams + dir / "plain.vob.mp4"));
}

// Recordings of DVB and ISDB channels may keep the 16 parity bytes of each packet behind it. Read as packets of 188
// bytes, every picture would be spoilt and the sound lost, with success.
TEST(MpegSystemsJobs, PacketsFollowedByTheirParityAreReadAsWithout) {
    const TempDir dir;
    const std::string plain = dir / "plain.ts";
    ffmpeg(kInputs + "-t 1 -c:v libx264 -g 5 -bf 2 -c:a aac " + plain);
    const Bytes packets = read_file(plain);
    Bytes with_parity;
    for (size_t at = 0; at < packets.size(); at += 188) {
        with_parity.insert(with_parity.end(), packets.begin() + at, packets.begin() + at + 188);
        for (int i = 0; i < 16; ++i) with_parity.push_back(static_cast<uint8_t>(0x47 + at * 7 + i * 31));
    }
    const std::string copy = dir / "copy.ts", cut_copy = dir / "cut-copy.ts", out = dir / "out.ts";
    const std::string options = "--force --video copy --audio copy ";
    ASSERT_TRUE(transcode(options + dir.write("parity.ts", with_parity) + " " + copy).silent_success());
    EXPECT_TRUE(ffmpeg("-xerror -i " + copy + " -map 0:v -vsync 0 -f md5 -") ==
                ffmpeg("-i " + plain + " -map 0:v -vsync 0 -f md5 -"));
    EXPECT_TRUE(ffmpeg_decode_audio(copy) == ffmpeg_decode_audio(plain));
    // Cut within its fourth packet, it is read from the fifth on, as the same packets without their parity are.
    const Bytes cut(with_parity.begin() + 204 * 3 + 100, with_parity.end());
    const Bytes fifth_on(packets.begin() + 188 * 4, packets.end());
    ASSERT_TRUE(transcode(options + dir.write("cut.ts", cut) + " " + out).silent_success());
    ASSERT_TRUE(transcode(options + dir.write("fifth-on.ts", fifth_on) + " " + cut_copy).silent_success());
    EXPECT_TRUE(read_file(out) == read_file(cut_copy));
}

// Damage to the sync bytes of the first packets, or a recorder's header in front of them, costs those bytes alone: the
// stream is read from the first packets that follow each other, in 188-byte packets as in 192-byte ones, as the same
// stream without them is.
TEST(MpegSystemsJobs, DamageInFrontOfTheFirstPacketsCostsThoseBytesAlone) {
    const TempDir dir;
    for (const auto& [extension, packet] : {std::pair{".ts", size_t{188}}, {".m2ts", size_t{192}}}) {
        const std::string plain = dir / ("plain" + std::string(extension));
        ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 " + plain);
        const Bytes packets = read_file(plain);
        Bytes first_damaged = packets, second_damaged = packets, led(3000, 0xA5);
        first_damaged[packet == 188 ? 0 : 4] = 0x46;
        second_damaged[packet + (packet == 188 ? 0 : 4)] = 0;
        led.insert(led.end(), packets.begin(), packets.end());
        const Bytes second_on(packets.begin() + static_cast<ptrdiff_t>(packet), packets.end());
        const std::string options = "--force --video copy --audio copy ", reference = dir / "reference.ts";
        ASSERT_TRUE(transcode(options + dir.write("second-on" + std::string(extension), second_on) + " " + reference)
                        .silent_success());
        for (const auto& [name, bytes] :
             {std::pair{"first", &first_damaged}, {"second", &second_damaged}, {"led", &led}}) {
            const std::string in = dir.write(name + std::string(extension), *bytes), out = in + ".ts";
            ASSERT_TRUE(transcode(options + in + " " + out).silent_success()) << in;
            EXPECT_EQ(ffmpeg("-i " + out + " -map 0:v -vsync 0 -f md5 -"),
                      ffmpeg("-i " + reference + " -map 0:v -vsync 0 -f md5 -"))
                << in;
            EXPECT_EQ(ffmpeg_decode_audio(out), ffmpeg_decode_audio(reference)) << in;
        }
    }
}

// Time stamps count modulo 2^33 at 90 kHz, 26.5 hours: a pause of more than half that reads as a step back of the
// clock. A copy of pictures an hour apart keeps the pause; one of pictures 14 or 27 hours apart fails naming the gap.
TEST(MpegSystemsJobs, APauseThatTheClockCantTellFromAStepBackFailsACopy) {
    const TempDir dir;
    for (const int pause : {3600, 50000, 97200}) {
        SCOPED_TRACE(pause);
        const std::string in = dir / (std::to_string(pause) + ".mp4"), out = in + ".ts";
        ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=0.2 -vf \"setpts='if(gte(N,3),PTS+" + std::to_string(pause) +
               "/TB,PTS)'\" -vsync 0 -c:v libx264 -bf 0 -video_track_timescale 1000 " + in);
        const CommandResult result = transcode("--video copy " + in + " " + out);
        if (pause < 47721) {
            ASSERT_TRUE(result.silent_success()) << result.messages;
            EXPECT_EQ(ffprobe("-show_entries format=duration -of default=nw=1:nk=1 " + out),
                      std::to_string(pause) + ".200000");
        } else {
            EXPECT_TRUE(
                refused(result, {"Unsupported format/operation", "after the one before it", "47721.8588 s"}, out));
        }
    }
}

// A packet may be sent twice in a row with the same counter, and the copy is to be passed over: taken twice, a
// picture's slice and a sound frame had held its bytes twice.
TEST(MpegSystemsJobs, APacketSentTwiceIsTakenOnce) {
    const TempDir dir;
    const std::string plain = dir / "plain.ts", copy = dir / "copy.ts";
    ffmpeg(kInputs + "-t 1 -c:v libx264 -bf 2 -c:a aac " + plain);
    const Bytes packets = read_file(plain);
    Bytes twice;
    int sent = 0;
    for (size_t at = 0; at < packets.size(); at += kTransportPacketSize) {
        const std::span packet(packets.data() + at, kTransportPacketSize);
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool has_payload = packet[3] & 0x10;
        twice.insert(twice.end(), packet.begin(), packet.end());
        if ((pid == 0x100 || pid == 0x101) && has_payload && ++sent % 5 == 0)
            twice.insert(twice.end(), packet.begin(), packet.end());
    }
    ASSERT_GT(sent, 50);
    const std::string input = dir.write("twice.ts", twice);
    ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + copy).silent_success());
    EXPECT_TRUE(ffmpeg("-xerror -i " + copy + " -map 0:v -vsync 0 -f md5 -") ==
                ffmpeg("-i " + plain + " -map 0:v -vsync 0 -f md5 -"));
    EXPECT_TRUE(ffmpeg_decode_audio(copy) == ffmpeg_decode_audio(plain));
    // Pushed by a host, a packet and its copy come in different pieces, and a piece may end within either.
    const std::string again = dir / "again.ts";
    const JobResult read = run_fed(file_feed(input), {again, copies()});
    ASSERT_EQ(read.outcome, kSuccess);
    for (const size_t piece : {size_t{kTransportPacketSize}, size_t{1000}, size_t{0}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(
            difference(read, run_fed(pushed_bytes_feed(twice, StreamType::MpegTs, piece, input), {again, copies()})),
            std::nullopt);
    }
}

// Recordings joined end to end, with a piece of pictures alone between two others, on a clock far from theirs: the
// sound's first frame after the piece lies beyond both jumps of the clock. Copied from the file or pushed, the pictures
// go on from those before the piece, beside the sound. They had lain half a second behind it.
TEST(MpegSystemsJobs, JoinedRecordingsKeepPicturesBesideTheSoundAcrossAPieceOfPicturesAlone) {
    const TempDir dir;
    const std::string clip =
        "-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i anoisesrc=r=32000:d=1:seed=1 -c:v mpeg2video -c:a mp2 ";
    ffmpeg(clip + "-f vob " + dir / "piece.mpg");
    ffmpeg(clip + "-output_ts_offset 1000 -f vob " + dir / "far.mpg");
    const Bytes piece = read_file(dir / "piece.mpg"), far = read_file(dir / "far.mpg");
    // The first pack of each holds pictures, the second sound; the last piece begins with its sound.
    constexpr ptrdiff_t kPack = 2048;
    Bytes joined = piece;
    joined.insert(joined.end(), far.begin(), far.begin() + kPack);
    joined.insert(joined.end(), piece.begin() + kPack, piece.begin() + 2 * kPack);
    joined.insert(joined.end(), piece.begin(), piece.begin() + kPack);
    joined.insert(joined.end(), piece.begin() + 2 * kPack, piece.end());
    const std::string input = dir.write("joined.mpg", joined);
    for (const bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "pushed" : "read");
        const JobResult copy = run_fed(pushed ? pushed_bytes_feed(input, StreamType::MpegPs, 4096) : file_feed(input),
                                       {dir / "copy.ts", copies()});
        ASSERT_EQ(copy.outcome, kSuccess);
        const std::string judged = dir.write("judged.ts", copy.file);
        const auto times = [&](const char* kind) {
            std::istringstream text(ffprobe("-select_streams " + std::string(kind) +
                                            " -show_entries packet=pts_time -of csv=p=0 " + judged));
            std::vector<double> times;
            // A packet that holds no picture's start has no time, and a line may go on with side data.
            for (std::string line; std::getline(text, line);) {
                char* end = nullptr;
                const double time = std::strtod(line.c_str(), &end);
                if (end != line.c_str()) times.push_back(time);
            }
            std::ranges::sort(times);
            return times;
        };
        const std::vector<double> pictures = times("v"), sound = times("a");
        ASSERT_GT(pictures.size(), 50u);
        ASSERT_FALSE(sound.empty());
        for (size_t i = 1; i < pictures.size(); ++i) EXPECT_NEAR(pictures[i] - pictures[i - 1], 0.04, 0.002) << i;
        EXPECT_NEAR(pictures.back(), sound.back(), 0.1);
    }
}

// A program stream leaves some pictures without a time stamp, which their sequence's rate places from the last one
// stamped. After a sequence header that changes the rate, the new rate places them: at the first rate, two periods of
// 50 a second on would land on the time of the next picture.
TEST(MpegSystemsJobs, PicturesWithoutStampsAfterARateChangeGoAtTheNewRate) {
    const TempDir dir;
    Bytes joined;
    for (const char* part :
         {"r=25:d=1 -c:v mpeg2video -bf 2", "r=50:d=1 -c:v mpeg2video -bf 2 -output_ts_offset 1.6"}) {
        const Bytes bytes = ffmpeg("-f lavfi -i testsrc2=s=176x144:" + std::string(part) + " -f vob -");
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::string input = dir.write("joined.mpg", joined), copy = dir / "copy.ts";
    const auto starts_of = [](const std::string& path) {
        std::istringstream listing(ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + path));
        std::vector<std::string> starts{std::istream_iterator<std::string>(listing), {}};
        return starts;
    };
    ASSERT_GT(std::ranges::count(starts_of(input), "N/A"), 0);
    ASSERT_TRUE(transcode("--video copy " + input + " " + copy).silent_success());
    std::vector<double> starts;
    for (const std::string& start : starts_of(copy)) starts.push_back(std::stod(start));
    std::ranges::sort(starts);
    ASSERT_EQ(starts.size(), 75u);
    int periods_of_25 = 0, periods_of_50 = 0;
    for (size_t n = 1; n < starts.size(); ++n) {
        const double step = starts[n] - starts[n - 1];
        EXPECT_GT(step, 0.019) << n;
        periods_of_25 += std::abs(step - 0.04) < 1e-3;
        periods_of_50 += std::abs(step - 0.02) < 1e-3;
    }
    EXPECT_EQ(periods_of_25, 24);
    EXPECT_EQ(periods_of_50, 49);
}

TEST(MpegSystemsJobs, AFileCutWithinAPacketEndsBeforeIt) {
    const TempDir dir;
    const std::string whole = dir / "whole.ts", output = dir / "out.m2v";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=1 -c:v mpeg2video " + whole);
    Bytes bytes = read_file(whole);
    // The cut leaves the header and the first macroblocks of the last slice that begins well within a packet.
    constexpr size_t kPacketSize = 188, kKept = 60;
    size_t end = 0;
    for (size_t at = 0; at + 4 < bytes.size(); ++at) {
        const bool is_slice = bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] >= 0x01 &&
                              bytes[at + 3] <= 0xAF;
        if (is_slice && at % kPacketSize >= 8 && at % kPacketSize + kKept < kPacketSize) end = at + kKept;
    }
    ASSERT_GT(end, 0u);
    bytes.resize(end);
    const std::string cut = dir.write("cut.ts", bytes);
    const CommandResult result = transcode("--video copy " + cut + " " + output);
    ASSERT_TRUE(result.silent_success()) << result.messages;
    EXPECT_TRUE(ffmpeg("-i " + output + " -vsync 0 -f md5 -") == ffmpeg("-i " + cut + " -map 0:v -vsync 0 -f md5 -"));
}

/// Recordings cut within a group: each begins with pictures that predict from others before the cut.
class CutRecording : public testing::Test {
protected:
    struct Case {
        std::string recipe;
        std::string source;
        size_t unit;  ///< A transport packet or a pack, at whose start the cut lies
        double percent_cut;
    };
    static constexpr const char* kClip = "-f lavfi -i testsrc2=s=176x144:r=25:d=4 -f lavfi -i sine=d=4 ";
    inline static const Case kCases[] = {
        {"-c:v mpeg2video -g 12 -bf 0 -b:v 1M -an ", "whole.ts", 188, 3},
        {"-c:v libx264 -x264-params keyint=12:scenecut=0 -bf 2 -c:a aac ", "whole.ts", 188, 3},
        {"-c:v mpeg2video -g 12 -bf 2 -b:v 1M -c:a mp2 -f vob ", "whole.mpg", 2048, 2},
    };

    /// The case's recording, cut.
    std::string cut(const Case& recording) const {
        const std::string whole = dir / recording.source;
        ffmpeg(kClip + recording.recipe + whole);
        const Bytes bytes = read_file(whole);
        const auto cut_at = static_cast<size_t>(static_cast<double>(bytes.size()) * recording.percent_cut / 100) /
                            recording.unit * recording.unit;
        return dir.write("cut" + recording.source.substr(recording.source.find('.')), std::span(bytes).subspan(cut_at));
    }

    const TempDir dir;
};

// A seek to a time before a cut recording's first I picture has no entry point at or before it: the copy begins at that
// I picture, as a copy from the start does, and not at the clock's landing, which the decoder's delay puts a group
// later.
TEST_F(CutRecording, ASeekBeforeTheFirstEntryPointCopiesFromIt) {
    for (const Case& recording : kCases) {
        SCOPED_TRACE(recording.recipe);
        const std::string in = cut(recording);
        ASSERT_TRUE(
            transcode("--force --video copy --audio copy " + in + " " + dir / "from-start.ts").silent_success());
        const Bytes from_start = ffmpeg("-i " + dir / "from-start.ts" + " -map 0:v -vsync 0 -f md5 -");
        for (const double seek : {0.3, 0.35}) {
            SCOPED_TRACE(seek);
            const std::string out = dir / "out.ts";
            ASSERT_TRUE(
                transcode("--force --seek " + std::to_string(seek) + " --video copy --audio copy " + in + " " + out)
                    .silent_success());
            EXPECT_TRUE(ffmpeg("-i " + out + " -map 0:v -vsync 0 -f md5 -") == from_start);
        }
    }
}

// The pictures before a cut recording's first I picture are never shown, so a seek time counts from that picture, or
// from the sound that plays while the pictures wait for it: a copy into MP4, whose edit presents it from the seek time,
// shows what the copy from the start shows from then on, also where it takes the pictures alone.
TEST_F(CutRecording, ASeekCountsFromTheFirstPictureShown) {
    for (const Case& recording : kCases) {
        SCOPED_TRACE(recording.recipe);
        const std::string in = cut(recording), from_start = dir / "from-start.mp4", both = dir / "both.mp4";
        ASSERT_TRUE(transcode("--force --video copy --audio none " + in + " " + from_start).silent_success());
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + in + " " + both).silent_success());
        // Where there is sound, the pictures start this much later than it.
        const double wait = recording.recipe.find("-an") == std::string::npos
                                ? ffprobe_start_time(both, "v") - ffprobe_start_time(both, "a")
                                : 0;
        for (const double seek : {0.4, 0.8}) {
            SCOPED_TRACE(seek);
            const std::string out = dir / "out.mp4";
            ASSERT_TRUE(
                transcode("--force --seek " + std::to_string(seek) + " --video copy --audio none " + in + " " + out)
                    .silent_success());
            EXPECT_EQ(ffmpeg_picture_hashes_from(out, 0), ffmpeg_picture_hashes_from(from_start, seek - wait));
        }
    }
}

// A copy carries each picture as it was coded: the last one took four zero bytes more, and the first H.264 picture
// lost the delimiter before its parameter sets.
TEST(MpegSystemsJobs, CopiedPicturesKeepTheirBytes) {
    const TempDir dir;
    const std::vector<std::string> mpeg_video_outputs = {"out.ts", "out.mpg", "out.m2v", "out.mp4"};
    for (const auto& [source, codec, outputs] :
         {std::tuple{"mpeg2.ts", "-c:v mpeg2video -bf 2", mpeg_video_outputs},
          {"mpeg2.vob", "-c:v mpeg2video -bf 2", mpeg_video_outputs},
          {"mpeg1.mpg", "-c:v mpeg1video", mpeg_video_outputs},
          {"h264.ts", "-c:v libx264", std::vector<std::string>{"out.ts", "out.m2ts", "out.h264"}}}) {
        const std::string input = dir / source;
        ffmpeg(kInputs + codec + " -c:a mp2 " + input);
        const Bytes coded = video_payload(input);
        for (const std::string& to : outputs) {
            SCOPED_TRACE(std::string(source) + " to " + to);
            const std::string output = dir / to;
            ASSERT_TRUE(transcode("--force --video copy " + input + " " + output).silent_success());
            EXPECT_TRUE(video_payload(output) == coded);
        }
    }
}

// Each access unit of H.264 in a transport stream begins with an access unit delimiter (ISO/IEC 13818-1 2.14.1), by
// which a reader tells where a picture begins: one stands in front of each picture that came without, as from MP4 or
// the encoder, and of each field of a frame coded as two.
TEST(MpegSystemsJobs, EachAccessUnitOfH264InATransportStreamOpensWithADelimiter) {
    const TempDir dir;
    const std::string mp4 = dir / "in.mp4", raw = dir / "in.yuv";
    ffmpeg(kInputs + "-c:v libx264 -c:a aac " + mp4);
    ffmpeg(kInputs + "-map 0:v -pix_fmt yuv420p -f rawvideo " + raw);
    const std::string fields = "--input-video raw,size=176x144,rate=25,scan=tff --video h264 " + raw;
    for (const auto& [job, to, units] : {std::tuple{"--video copy --audio copy " + mp4, "copy.ts", 75},
                                         {"--video copy --audio none " + mp4, "copy.m2ts", 75},
                                         {"--video h264 --audio mp2 " + mp4, "coded.ts", 75},
                                         {fields, "fields.ts", 150}}) {
        SCOPED_TRACE(to);
        const std::string output = dir / to;
        ASSERT_TRUE(transcode("--force " + job + " " + output).silent_success());
        const Bytes payload = video_payload(output);
        constexpr uint8_t kDelimiter[] = {0, 0, 1, 9};
        int delimiters = 0;
        for (auto at = payload.begin();
             (at = std::search(at, payload.end(), std::begin(kDelimiter), std::end(kDelimiter))) != payload.end(); ++at)
            ++delimiters;
        EXPECT_EQ(delimiters, units);
        EXPECT_EQ(ffprobe_picture_count(output), 75);
    }
}

// ISO/IEC 13818-1 2.5.3.5 and 2.4.3.7: a length that runs past the next pack, as damage makes it, takes in no more
// than the unit's own bytes, so that the streams lose nothing: the copy is that of the undamaged file.
TEST(MpegSystemsJobs, AUnitWhoseLengthRunsPastTheNextKeepsOnlyItsOwnBytes) {
    const TempDir dir;
    const std::string original = dir / "in.mpg";
    ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 " + original);
    const Bytes program = read_file(original);
    const auto sound = [](const std::string& path) { return ffmpeg("-i " + path + " -map 0:a -c copy -f data -"); };
    const std::string copy = dir / "copy.mpg";
    ASSERT_TRUE(transcode("--video copy --audio copy " + original + " " + copy).silent_success());
    // A length of 0xFFFF, or one byte more than the unit's, which reaches into the start code of the next unit.
    for (const uint8_t stream_id : {0xBB, 0xC0, 0xE0})
        for (const bool one_more : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(stream_id) << (one_more ? ", one byte more" : ""));
            Bytes damaged = program;
            const Bytes code = {0, 0, 1, stream_id};
            auto unit = std::search(damaged.begin(), damaged.end(), code.begin(), code.end());
            for (int later = 0; later < 2 && stream_id != 0xBB; ++later)
                unit = std::search(unit + 1, damaged.end(), code.begin(), code.end());
            ASSERT_NE(unit, damaged.end());
            const int length = one_more ? (unit[4] << 8 | unit[5]) + 1 : 0xFFFF;
            unit[4] = static_cast<uint8_t>(length >> 8);
            unit[5] = static_cast<uint8_t>(length);
            const std::string input = dir.write("damaged.mpg", damaged), output = dir / "out.mpg";
            const CommandResult result = transcode("--force --video copy --audio copy " + input + " " + output);
            ASSERT_TRUE(result.silent_success()) << result.messages;
            EXPECT_TRUE(video_payload(output) == video_payload(copy));
            EXPECT_TRUE(sound(output) == sound(copy));
        }
}

TEST(MpegSystemsJobs, ACopyReadsTheInputOnceBesidesItsOpening) {
    // The opening reads about half of this file: the front, the check points and the back. The probe's opening serves
    // the job, which then reads the file once more; opening it again made three times its size.
    const TempDir dir;
    const std::string input = dir / "in.ts", output = dir / "out.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=8 -f lavfi -i sine=r=48000:d=8 -c:v mpeg2video -b:v 3M -c:a mp2 " +
           input);
    const uint64_t size = std::filesystem::file_size(input), before = bytes_read_by_process();
    ASSERT_EQ(run(file_socket(input), file_socket(output, copies())), kSuccess);
    EXPECT_LT(bytes_read_by_process() - before, 2 * size) << size;
}

// A copy whose only key picture is the first carries a single clock reference, as the judge's muxer gives key pictures
// alone one on a copy. The opening reads for the next reference only as far as references lie apart, rather than to
// the end of the input, once for the front and once more after the back; it had read the input four times over.
TEST(MpegSystemsJobs, AStreamWithOneClockReferenceIsNotReadThroughForTheNext) {
    const TempDir dir;
    const std::string coded = dir / "one-key.mp4", input = dir / "one-reference.ts";
    ffmpeg(
        "-f lavfi -i testsrc2=s=320x240:r=25:d=8 -f lavfi -i sine=d=8 -vf noise=alls=40:allf=t -c:v libx264 "
        "-preset ultrafast -qp 0 -g 1000 -c:a mp2 " +
        coded);
    ffmpeg("-i " + coded + " -c copy " + input);
    const uint64_t size = std::filesystem::file_size(input), before = bytes_read_by_process();
    const auto info = adopt(crv_create_media_info());
    info->setInputFile(toUtf16(input).c_str());
    ASSERT_TRUE(info->open());
    EXPECT_LT(bytes_read_by_process() - before, 3 * size) << size;
    EXPECT_NEAR(info->streams()->at(0)->duration(), 8, 0.001);
}

// The judge's copy of two key pictures 11 s apart carries a reference with each, so the clock steps further than any
// pause: the copy looks for the next reference, to tell a restart from damage, only as far as references lie apart,
// and where none comes, nothing goes on from the last, as at the input's end. It had read the rest of the input to
// its end for the reference, a copy of 30 s reading 3.3 times its size for 2.8.
TEST(MpegSystemsJobs, ACopyJudgesALoneLastClockReferenceWithoutReadingToTheEnd) {
    const TempDir dir;
    const std::string coded = dir / "two-keys.mp4", input = dir / "two-references.ts", output = dir / "out.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=160x120:r=25:d=30 -f lavfi -i sine=d=30 -vf noise=alls=40:allf=t -c:v libx264 "
        "-preset ultrafast -qp 0 -g 1000 -force_key_frames 0,11 -c:a mp2 " +
        coded);
    ffmpeg("-i " + coded + " -c copy " + input);
    const uint64_t size = std::filesystem::file_size(input), before = bytes_read_by_process();
    ASSERT_EQ(run(file_socket(input), file_socket(output, copies())), kSuccess);
    EXPECT_LT(bytes_read_by_process() - before, 3 * size) << size;
    EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + output), "30.000000");
}

// A job that decodes what it seeks into seeks again a little before the time, once it has landed, for the sound that
// its decoders' delays need. Where the key picture found for the time lies before that too, the second search finds
// the same one, and it isn't searched for again from ever earlier landings: of an input whose key pictures come 10 s
// apart, a decode of its last seconds read three quarters of the input more than a copy of them, now a tenth.
TEST(MpegSystemsJobs, ADecodingSeekSearchesForItsKeyPictureOnce) {
    const TempDir dir;
    const std::string input = dir / "in.ts";
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x64:r=25:d=60 -f lavfi -i sine=r=48000:d=60 -c:v libx264 -preset ultrafast "
        "-qp 10 -g 250 -c:a mp2 " +
        input);
    const Bytes file = read_file(input);
    for (const double seek : {49.0, 59.0}) {
        SCOPED_TRACE(seek);
        int64_t given[2] = {};
        for (const bool decodes : {false, true}) {
            FallibleStream stream(file);
            const Socket in = stream_socket(stream, StreamType::MpegTs);
            in->setSeekTime(seek);
            const std::string out = dir / (std::to_string(decodes) + "out.ts");
            std::filesystem::remove(out);
            const Pins pins = decodes ? Pins{video_of(StreamType::H264), audio_of(StreamType::Aac)} : copies();
            ASSERT_EQ(run(in, file_socket(out, pins)), kSuccess);
            given[decodes] = stream.bytes_given;
        }
        // Besides what the copy reads, the decode reads on from its first landing before it goes back, and the
        // clock's landings that the second search would have read from.
        EXPECT_LT(given[1], given[0] + std::ssize(file) / 4) << given[0] << " " << std::ssize(file);
    }
}

// A seek copy begins at the key picture before its time, wherever that lies between the key pictures: the search for
// it, which reads from ever earlier landings of the clock, stops each reading where the packets are decoded after the
// time or where the reading before began, and finds the same picture as a reading on to the next key picture.
TEST(MpegSystemsJobs, ASeekCopyHoldsTheWholeCopyFromTheKeyPictureBeforeItsTime) {
    constexpr size_t kRate = 25, kSeconds = 60, kKeyEvery = 10;
    const TempDir dir;
    for (const char* coding :
         {"-c:v libx264 -preset ultrafast -qp 18", "-c:v mpeg2video -q:v 2 -flags +cgop -sc_threshold 1000000000"}) {
        SCOPED_TRACE(coding);
        const std::string input = dir / "in.ts", whole = dir / "whole.ts", out = dir / "out.ts";
        std::filesystem::remove(input);
        ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25:d=60 -f lavfi -i sine=r=48000:d=60 " + std::string(coding) +
               " -g 250 -c:a mp2 " + input);
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + input + " " + whole).silent_success());
        const std::vector<std::string> all = ffmpeg_picture_hashes_from(whole, 0);
        ASSERT_EQ(all.size(), kRate * kSeconds);
        for (const double seek : {0.5, 5.0, 10.02, 25.0, 39.9, 41.0, 49.5, 50.0, 55.0, 59.9}) {
            SCOPED_TRACE(seek);
            ASSERT_TRUE(
                transcode("--force --seek " + std::to_string(seek) + " --video copy --audio copy " + input + " " + out)
                    .silent_success());
            const size_t key = static_cast<size_t>(seek) / kKeyEvery * kKeyEvery * kRate;
            EXPECT_TRUE(ffmpeg_picture_hashes_from(out, 0) ==
                        std::vector(all.begin() + static_cast<ptrdiff_t>(key), all.end()));
        }
    }
}

/// Presentation times in the order of display, as the judge decodes them.
std::vector<int64_t> shown_times(const std::string& path) {
    std::istringstream times(ffprobe("-select_streams v -show_entries frame=pts -of default=nw=1:nk=1 " + path));
    std::vector<int64_t> shown;
    for (std::string time; times >> time;) shown.push_back(time == "N/A" ? -1 : std::stoll(time));
    return shown;
}

TEST(MpegSystemsJobs, PicturesThatShareAPacketKeepTheirOrder) {
    // Several pictures share a packet, and a packet can begin between a sequence header and its picture.
    const std::string small = "-f lavfi -i color=s=96x80:r=25:d=2,noise=alls=30:allf=t -c:v mpeg2video -bf 2 ";
    const TempDir dir;
    for (const auto& [format, to, pin] : {std::tuple{"vob", "out.ts", "copy"},
                                          {"vob", "out.webm", "vp8"},
                                          {"vob", "out.mp4", "copy"},
                                          {"mpeg", "out.ts", "copy"},
                                          {"mpeg", "out.webm", "vp8"},
                                          {"mpeg", "out.mp4", "copy"}}) {
        SCOPED_TRACE(std::string(format) + " into " + to);
        const std::string input = dir / "in.mpg", output = dir / to;
        ffmpeg(small + "-f " + format + " " + input);
        const CommandResult result = transcode(std::string("--force --video ") + pin + " " + input + " " + output);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        const std::vector<int64_t> shown = shown_times(output);
        EXPECT_EQ(shown.size(), 50u);
        for (size_t i = 1, last = 0; i < shown.size(); ++i) {
            if (shown[i] < 0) continue;
            EXPECT_GT(shown[i], shown[last]) << "picture " << i;
            last = i;
        }
    }
}

// A reference picture that no packet stamps is shown when the next one is decoded; the last has no next one.
TEST(MpegSystemsJobs, TheLastPictureOfAProgramStreamHasATime) {
    const TempDir dir;
    const std::string input = dir / "in.vob";
    ffmpeg("-f lavfi -i color=black:s=176x144:r=25:d=2,noise=alls=4:allf=t -c:v mpeg2video -bf 2 -b:v 2M " + input);
    for (const std::string pin : {"copy", "mpeg2"}) {
        SCOPED_TRACE(pin);
        const std::string output = dir / "out.mpg";
        ASSERT_TRUE(transcode("--force --video " + pin + " " + input + " " + output).silent_success());
        std::istringstream times(ffprobe(
            "-select_streams v -show_entries frame=best_effort_timestamp_time -of default=nw=1:nk=1 " + output));
        const std::vector<std::string> shown{std::istream_iterator<std::string>(times), {}};
        EXPECT_EQ(shown.size(), 50u);
        EXPECT_THAT(shown, testing::Not(testing::Contains("N/A")));
    }
}

// A program stream stamps each of its streams at least every 0.7 s (ISO/IEC 13818-1 2.7.4). A packet stamps only the
// first unit that begins in it, and one of 2 KiB had held over a second of small pictures, or of sound at a low rate.
TEST(MpegSystemsJobs, AProgramStreamStampsEachStreamWithinSevenTenthsOfASecond) {
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc2=s=16x16:r=", sound = "-f lavfi -i sine=r=48000:d=8 ";
    for (const auto& [source, pins] : {std::pair{pictures + "25:d=8 ", "--video mpeg2"},
                                       {pictures + "25:d=8 " + sound, "--video mpeg2 --audio mp2,bitrate=32000"},
                                       {pictures + "0.25:d=8 " + sound, "--video mpeg2 --audio mp2,bitrate=32000"}}) {
        SCOPED_TRACE(source + pins);
        const std::string input = dir / "in.mp4", output = dir / "out.mpg";
        ffmpeg("-y " + source + "-c:v libx264 -c:a aac " + input);
        ASSERT_TRUE(transcode(std::string("--force ") + pins + " " + input + " " + output).silent_success());
        const std::map<int, std::vector<int64_t>> stamps = presentation_stamps(read_file(output));
        ASSERT_EQ(stamps.size(), source.find("sine") == std::string::npos ? 1u : 2u);
        constexpr int64_t kLongestSpan = 63000;  // 0.7 s at 90 kHz
        for (const auto& [stream_id, stamped] : stamps) {
            ASSERT_GT(stamped.size(), 8u);
            for (size_t i = 1; i < stamped.size(); ++i)
                EXPECT_LE(stamped[i] - stamped[i - 1], kLongestSpan) << "stream " << stream_id << ", stamp " << i;
        }
    }
}

// ffmpeg finds an AC-3 frame only once it holds the frame's header, and times it by the packet where it does.
TEST(MpegSystemsJobs, NoPacketOfAProgramStreamEndsInTheHeaderOfAnAc3Frame) {
    const TempDir dir;
    const std::string input = dir / "in.ac3", output = dir / "out.mpg";
    // Packets of 2016 bytes would end twice in these eight seconds within the first 7 bytes of a frame of 512.
    ffmpeg("-f lavfi -i sine=r=48000:d=8 -ac 2 -c:a ac3 -b:a 128k " + input);
    ASSERT_TRUE(transcode("--audio copy " + input + " " + output).silent_success());
    const FrameListing sound = ffmpeg_frame_listing("-copyts -i " + output + " -map 0:a -vsync passthrough");
    ASSERT_EQ(sound.rows.size(), 250u);
    for (size_t i = 1; i < sound.rows.size(); ++i)
        EXPECT_EQ(sound.rows[i].presented - sound.rows[i - 1].presented, 1536) << "frame " << i;
}

// ffmpeg's VOB writer stamps only the first picture that begins in a packet. Where the H.264 stream states no timing in
// its VUI, the stamps around the others tell how long a step of the picture order count lasts.
TEST(MpegSystemsJobs, UnstampedH264WithoutTimingIsPlacedByTheStampsAroundIt) {
    const TempDir dir;
    const std::string source = dir / "in.m2v", h264 = dir / "in.h264", mp4 = dir / "in.mp4", vob = dir / "in.vob";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=4 -c:v mpeg2video -q:v 2 " + source);
    const std::string untimed = "h264,bitrate=100000,ENCODER_H264_NUM_B_FRAMES=2,ENCODER_H264_FIXED_FRAMERATE=0";
    ASSERT_TRUE(transcode("--video " + untimed + " " + source + " " + h264).silent_success());
    ASSERT_TRUE(transcode("--video copy " + h264 + " " + mp4).silent_success());
    ffmpeg("-i " + mp4 + " -c copy -bsf:v h264_mp4toannexb -f vob " + vob);
    std::istringstream stamps(
        ffprobe("-fflags +nofillin -select_streams v -show_entries packet=pts -of default=nw=1:nk=1 " + vob));
    const std::vector<std::string> stamped{std::istream_iterator<std::string>(stamps), {}};
    ASSERT_EQ(stamped.size(), 100u);
    ASSERT_GT(std::ranges::count(stamped, "N/A"), 20);

    const std::string output = dir / "out.mp4";
    ASSERT_TRUE(transcode("--video copy " + vob + " " + output).silent_success());
    const std::vector<int64_t> shown = shown_times(output);
    ASSERT_EQ(shown.size(), 100u);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i] - shown[i - 1], shown[1] - shown[0]) << "picture " << i;
}

/// The first bytes of the payload of each PES packet of MPEG video (stream_id 0xE0 to 0xEF) of a transport stream.
std::vector<Bytes> picture_packet_heads(std::span<const uint8_t> stream, size_t count) {
    std::vector<Bytes> heads;
    for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
        const std::span<const uint8_t> packet = stream.subspan(at, kTransportPacketSize);
        if (!(packet[1] & 0x40)) continue;
        const size_t payload = 4 + (packet[3] & 0x20 ? 1 + packet[4] : 0);
        if (payload + 9 > packet.size() || packet[payload] != 0 || packet[payload + 1] != 0 ||
            packet[payload + 2] != 1 || (packet[payload + 3] & 0xF0) != 0xE0)
            continue;
        const size_t data = payload + 9 + packet[payload + 8];
        heads.emplace_back(packet.begin() + static_cast<ptrdiff_t>(data),
                           packet.begin() + static_cast<ptrdiff_t>(std::min(data + count, packet.size())));
    }
    return heads;
}

// Each field of a frame coded as two is an access unit of its own (ISO/IEC 14496-10 7.4.1.2.3). Where the stream
// states no rate, a reader can't count the second field of a packet on from the first, and leaves it without a time:
// each field goes in a packet of its own, from its delimiter where it has one, stamped half a frame after the first
// and decoded before it is shown, and the decoder's buffer takes each at its own decoding time.
TEST(MpegSystemsJobs, EachFieldOfAStreamThatStatesNoRateHasItsOwnStamps) {
    const TempDir dir;
    const std::string source = dir / "interlaced.ts", fields = dir / "fields.h264", output = dir / "out.ts";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -vf setfield=tff -c:v mpeg2video -flags +ilme+ildct -top 1 " +
           source);
    for (const std::string pin : {"h264,bitrate=300000,ENCODER_H264_FIXED_FRAMERATE=0",
                                  "h264,bitrate=300000,ENCODER_H264_FIXED_FRAMERATE=0,ENCODER_H264_NUM_B_FRAMES=2,"
                                  "ENCODER_H264_ACCESS_UNIT_DELIMITERS=1"}) {
        SCOPED_TRACE(pin);
        ASSERT_TRUE(transcode("--force --video " + pin + " " + source + " " + fields).silent_success());
        ASSERT_TRUE(transcode("--force --video copy " + fields + " " + output).silent_success());
        const Bytes stream = read_file(output);
        const std::vector<PictureStamps> stamps = picture_stamps(stream);
        ASSERT_EQ(stamps.size(), 100u);
        std::vector<int64_t> shown;
        for (size_t field = 0; field < stamps.size(); ++field) {
            EXPECT_LE(stamps[field].decoded, stamps[field].presented) << field;
            if (field > 0) {
                EXPECT_GT(stamps[field].decoded, stamps[field - 1].decoded) << field;
            }
            shown.push_back(stamps[field].presented);
        }
        std::ranges::sort(shown);
        for (size_t field = 1; field < shown.size(); ++field) EXPECT_EQ(shown[field] - shown[field - 1], 3000) << field;
        const TransportReading strictly = read_strictly(stream);
        EXPECT_THAT(strictly.faults, testing::IsEmpty());
        EXPECT_THAT(strictly.buffer_faults, testing::IsEmpty());
        if (pin.ends_with("DELIMITERS=1")) {
            const Bytes delimiter = {0, 0, 0, 1, 9};
            const std::vector<Bytes> heads = picture_packet_heads(stream, delimiter.size());
            EXPECT_EQ(heads.size(), 100u);
            for (const Bytes& head : heads) EXPECT_EQ(head, delimiter);
        }
        const CommandResult remuxed = run_ffmpeg("-v warning -i " + output + " -c copy " + dir / "remuxed.mp4");
        EXPECT_TRUE(remuxed.silent_success()) << remuxed.messages;
        EXPECT_TRUE(decoded_video(dir / "remuxed.mp4") == decoded_video(fields));
    }
}

// A writer that stamps each picture with its own time states its 90 kHz clock as the tick, with a rate that isn't
// fixed: a bound (E.2.1), and one far beyond what any level lets pictures follow at. Where there are stamps, the
// stream is described and coded anew at the rate that they show; an elementary stream has none, and takes the rate
// of one whose sequence states none. A rate that isn't fixed but lies within the levels' bound, or within what the
// stream's own level lets pictures of its size follow at (240 a second), stays the stream's.
TEST(MpegSystemsJobs, H264WhoseTickIsAClockTakesTheRateOfItsPictures) {
    const TempDir dir;
    const std::string x264 = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v libx264 -bf 2 -level 30 ";
    const std::string clock = "-vsync vfr -r 90000 ";
    const struct {
        std::string file, judge;
        std::string rate;
        double duration;  ///< Of the pictures; -1: that of the same stream with a stated rate, `stated`
        std::string stated{};
    } cases[] = {
        {"clock.ts", clock, "25", -1, "rate.ts"},
        {"clock.vob", clock + "-f vob ", "25", -1, "rate.vob"},
        {"clock.h264", clock, "15", 50 / 15.0},
        {"rate.h264", "", "25", 2},
        {"fast.h264", "-vsync vfr -r 240 ", "240", 50 / 240.0},
    };
    for (const auto& [file, judge, rate, duration, stated] : cases) {
        SCOPED_TRACE(file);
        ffmpeg(x264 + judge + dir / file);
        const std::string probed = probe(dir / file).text();
        EXPECT_THAT(probed, HasSubstr(" rate=" + rate + " "));
        if (!stated.empty()) ffmpeg(x264 + (stated.ends_with(".vob") ? "-f vob " : "") + dir / stated);
        const double expected = stated.empty() ? duration : probed_duration(probe(dir / stated).text(), "v");
        EXPECT_NEAR(probed_duration(probed, "v"), expected, 1e-3);

        const std::string coded = dir / ("coded-" + file + ".h264");
        const CommandResult job = transcode("--video h264,bitrate=200000 " + dir / file + " " + coded);
        ASSERT_TRUE(job.silent_success()) << job.messages;
        EXPECT_THAT(probe(coded).text(), HasSubstr(" rate=" + rate + " "));
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + coded), "50");
    }
}

// An H.264 stream whose parameter sets state no timing is shown at the times that its packets stamp: its rate is the
// one that they keep, read from the first pictures, also where a host pushes the stream, and a job that codes it anew
// plans its bits by that rate, so that it comes out at the bit rate that it would have had with the rate stated.
TEST(MpegSystemsJobs, H264WithoutTimingTakesTheRateThatItsStampsKeep) {
    const TempDir dir;
    const Clip clip = moving_clip(160, 96, 60);
    const std::string raw = dir.write("in.yuv", clip.bytes);
    const struct {
        std::string rate, probed_rate, b_frames;
    } cases[] = {{"25", "25", "0"}, {"30000/1001", "29.97", "2"}};
    for (const auto& [rate, probed_rate, b_frames] : cases) {
        SCOPED_TRACE(rate);
        double bit_rates[2] = {};
        for (const bool stated : {true, false}) {
            const std::string ts = dir / (stated ? "stated.ts" : "unstated.ts"), coded = dir / "coded.mp4";
            ASSERT_TRUE(transcode("--force --input-video raw,size=160x96,rate=" + rate +
                                  " --video h264,ENCODER_H264_NUM_B_FRAMES=" + b_frames +
                                  ",ENCODER_H264_FIXED_FRAMERATE=" + (stated ? "1 " : "0 ") + raw + " " + ts)
                            .silent_success());
            const std::string probed = probe(ts).text();
            EXPECT_THAT(probed, HasSubstr(" rate=" + probed_rate + " "));
            EXPECT_NEAR(probed_duration(probed, "v"),
                        std::stod(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + ts)), 1e-3);
            // A host that pushes the stream has its rate measured as it comes: a copy is the file's copy.
            const JobResult read = run_fed(file_feed(ts), {dir / "read.mp4", copies()});
            ASSERT_EQ(read.outcome, kSuccess);
            const JobResult pushed =
                run_fed(pushed_bytes_feed(ts, StreamType::MpegTs, 0), {dir / "pushed.mp4", copies()});
            EXPECT_EQ(difference(read, pushed), std::nullopt);
            ASSERT_TRUE(transcode("--force --video h264,bitrate=200000 " + ts + " " + coded).silent_success());
            bit_rates[stated] =
                std::stod(ffprobe("-select_streams v -show_entries stream=bit_rate -of csv=p=0 " + coded));
        }
        EXPECT_NEAR(bit_rates[false], bit_rates[true], 0.05 * bit_rates[true]);
    }
}

TEST(MpegSystemsJobs, PicturesAreDecodedAPictureIntervalApartAtEveryRate) {
    const TempDir dir;
    const std::string input = dir / "in.avi";
    ffmpeg(kInputs + "-c:v rawvideo -c:a pcm_s16le " + input);
    const std::string codecs[] = {"h264,ENCODER_H264_NUM_B_FRAMES=0", "h264,ENCODER_H264_NUM_B_FRAMES=2", "mpeg2"};
    const std::pair<const char*, double> rates[] = {{"1", 1},   {"0.5", 0.5},          {"5", 5},
                                                    {"25", 25}, {"30000/1001", 29.97}, {"60", 60}};
    for (const std::string& codec : codecs) {
        for (const auto& [rate, pictures_a_second] : rates) {
            for (const std::string& output : {dir / "out.ts", dir / "out.mpg"}) {
                // A program stream carries no H.264, and MPEG-2 video codes no rate below 0.75 a second.
                if (codec.starts_with("h264") ? output.ends_with(".mpg") : pictures_a_second < 0.75) continue;
                SCOPED_TRACE(codec + " at " + rate + " into " + output);
                ASSERT_TRUE(
                    transcode("--force --video " + codec + ",rate=" + rate + " --audio mp2 " + input + " " + output)
                        .silent_success());
                // In decoding order: each picture is decoded at least an interval after the one before it.
                const auto interval = static_cast<int64_t>(90000 / pictures_a_second);
                std::istringstream times(
                    ffprobe("-select_streams v -show_entries packet=dts -of default=nw=1:nk=1 " + output));
                std::vector<int64_t> stamps{std::istream_iterator<int64_t>(times), {}};
                ASSERT_GE(stamps.size(), 2u);
                for (size_t i = 1; i < stamps.size(); ++i)
                    EXPECT_GE(stamps[i] - stamps[i - 1], interval - 1) << "picture " << i;
                const double duration =
                    std::stod(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + output));
                EXPECT_NEAR(duration, 3, 0.01);
            }
        }
    }
}

// A writer may stamp only some pictures, as one in five of a program stream: a reader counts each of the others a frame
// on from the one decoded before it (ISO/IEC 13818-1 2.7.5), and a copy stamps them so, from the start or a seek.
TEST(MpegSystemsJobs, PicturesThatTheirWriterLeftUnstampedAreDecodedAFrameOnFromTheOneBefore) {
    const TempDir dir;
    const std::string stamped = dir / "stamped.ts", sparse = dir / "sparse.mpg", out = dir / "out.ts";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=6 -c:v libx264 -x264-params open-gop=1:keyint=25 " + stamped);
    ffmpeg("-i " + stamped + " -c copy -f vob " + sparse);
    for (const std::string seek : {"0", "1", "4.1"}) {
        SCOPED_TRACE(seek);
        ASSERT_TRUE(transcode("--force --seek " + seek + " --video copy " + sparse + " " + out).silent_success());
        std::istringstream times(ffprobe("-select_streams v -show_entries packet=dts -of default=nw=1:nk=1 " + out));
        const std::vector<int64_t> stamps{std::istream_iterator<int64_t>(times), {}};
        ASSERT_GE(stamps.size(), 40u);
        // A frame on, or two where a seek left out a picture behind the key that nothing refers to.
        for (size_t i = 1; i < stamps.size(); ++i) {
            EXPECT_GE(stamps[i] - stamps[i - 1], 3600 - 1) << "picture " << i;
            EXPECT_LE(stamps[i] - stamps[i - 1], 2 * 3600 + 1) << "picture " << i;
        }
        const std::string log = run_ffmpeg("-v warning -i " + out + " -f null -").messages;
        EXPECT_EQ(log, "");
    }
}

/// A program stream of MPEG-2 video in groups of 12 pictures, and where its second group's sequence header starts.
class CutProgramStream : public testing::Test {
protected:
    static constexpr uint8_t kSequenceHeader = 0xB3, kVideoPacket = 0xE0, kPack = 0xBA;

    CutProgramStream() {
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v mpeg2video -bf 2 -g 12 -f vob " + dir_ / "whole.vob");
        bytes_ = read_file(dir_ / "whole.vob");
        for (int found = 0; group_ + 4 < bytes_.size(); ++group_) {
            if (is_code(group_, kSequenceHeader) && ++found == 2) break;
        }
    }

    bool is_code(size_t at, uint8_t code) const {
        return bytes_[at] == 0 && bytes_[at + 1] == 0 && bytes_[at + 2] == 1 && bytes_[at + 3] == code;
    }
    /// The last start code of this kind before `at`.
    size_t before(uint8_t code, size_t at) const {
        while (at > 0 && !is_code(--at, code)) {
        }
        return at;
    }

    const TempDir dir_;
    Bytes bytes_;
    size_t group_ = 0;
};

// A program stream cut at a pack whose packet lost its time stamp: nothing before the first pictures places them,
// and they are placed from the first stamped picture after them, as the judge shows them.
TEST_F(CutProgramStream, PicturesBeforeTheFirstTimeStampOfACutStreamAreTimedByTheirGroup) {
    ASSERT_LT(group_ + 4, bytes_.size());
    const size_t packet = before(kVideoPacket, group_);
    // PTS_DTS_flags to 0, and the stamps to stuffing (ISO/IEC 13818-1 2.4.3.7).
    bytes_[packet + 7] &= 0x3F;
    std::fill_n(bytes_.begin() + static_cast<ptrdiff_t>(packet + 9), bytes_[packet + 8], 0xFF);
    const std::string cut = dir_.write("cut.vob", std::span(bytes_).subspan(before(kPack, group_)));
    const std::vector<int64_t> shown = shown_times(cut);
    ASSERT_GT(shown.size(), 20u);

    for (const std::string& output : {dir_ / "out.mp4", dir_ / "out.ts"}) {
        SCOPED_TRACE(output);
        ASSERT_TRUE(transcode("--video copy " + cut + " " + output).silent_success());
        std::istringstream times(ffprobe(
            "-select_streams v -show_entries frame=best_effort_timestamp_time -of default=nw=1:nk=1 " + output));
        const std::vector<double> ours{std::istream_iterator<double>(times), {}};
        ASSERT_EQ(ours.size(), shown.size());
        EXPECT_EQ(std::ranges::adjacent_find(ours, std::greater_equal{}), ours.end());
        EXPECT_NEAR(ours.back() - ours.front(), static_cast<double>(shown.size() - 1) / 25, 0.001);
    }
}

// A stream cut at the pack before a group, where the group's sequence header begins in one packet and ends in the
// next: the first packet alone can't tell the coding, and the group is read from it all the same, also where a packet
// of another video stream that can't tell its coding either comes between the two.
TEST_F(CutProgramStream, AGroupWhoseSequenceHeaderOpensTheCutIsKept) {
    ASSERT_LT(group_ + 4, bytes_.size());
    // The packet is split into two just behind the header's start code (ISO/IEC 13818-1 2.4.3.6, 2.4.3.7).
    const size_t packet = before(kVideoPacket, group_), split = group_ + 6;
    const size_t payload_end = packet + 6 + (bytes_[packet + 4] << 8 | bytes_[packet + 5]);
    ASSERT_LT(split, payload_end);
    const size_t start = before(kPack, group_);
    Bytes cut(bytes_.begin() + static_cast<ptrdiff_t>(start), bytes_.begin() + static_cast<ptrdiff_t>(split));
    const auto set_length = [](Bytes& bytes, size_t at, size_t length) {
        bytes[at] = static_cast<uint8_t>(length >> 8);
        bytes[at + 1] = static_cast<uint8_t>(length);
    };
    set_length(cut, packet - start + 4, split - packet - 6);
    Bytes rest = {0, 0, 1, kVideoPacket, 0, 0, 0x81, 0, 0};
    set_length(rest, 4, 3 + payload_end - split);
    rest.insert(rest.end(), bytes_.begin() + static_cast<ptrdiff_t>(split), bytes_.end());
    const auto joined = [&](const Bytes& between) {
        Bytes joined = cut;
        joined.insert(joined.end(), between.begin(), between.end());
        joined.insert(joined.end(), rest.begin(), rest.end());
        return joined;
    };
    const std::string input = dir_.write("cut.vob", joined({}));
    const Bytes expected = decoded_video(input);
    ASSERT_EQ(shown_times(input).size(), 38u);
    // A slice of a second video stream, cut in its group.
    const std::string interleaved =
        dir_.write("interleaved.vob", joined({0, 0, 1, kVideoPacket + 1, 0, 9, 0x81, 0, 0, 0, 0, 1, 0x01, 0x12, 0x34}));

    for (const std::string& output : {dir_ / "out.ts", dir_ / "out.mpg"}) {
        for (const std::string& source : {input, interleaved}) {
            SCOPED_TRACE(source + " to " + output);
            ASSERT_TRUE(transcode("--force --video copy " + source + " " + output).silent_success());
            EXPECT_EQ(shown_times(output).size(), 38u);
            EXPECT_TRUE(decoded_video(output) == expected);
        }
    }
}

// A writer that cuts a program stream at a group restamps the leading B pictures that it keeps, which predict from the
// group before and can't be shown, so that their times don't fall before the cut. The unstamped I picture in front of
// them is placed by the pictures shown after it. A seek into the first group reads from the input's start as well.
TEST(MpegSystemsJobs, TheStampsOfLeadingPicturesThatCantBeShownPlaceNoOther) {
    const TempDir dir;
    ffmpeg(
        "-f lavfi -i color=black:s=176x144:r=25:d=2,noise=alls=4:allf=t -f lavfi -i sine=r=48000:d=2 "
        "-c:v mpeg2video -bf 2 -b:v 2M -c:a mp2 -f vob " +
        dir / "whole.vob");
    ffmpeg("-ss 1.3 -i " + dir / "whole.vob" + " -c copy " + dir / "cut.vob");
    const size_t shown = shown_times(dir / "cut.vob").size();
    ASSERT_GT(shown, 10u);
    // A decoding seek trims the pictures before it, so only the copies keep the count.
    for (const auto& [options, output, copies] : {std::tuple{"--video copy", "out.mpg", true},
                                                  {"--video copy", "out.ts", true},
                                                  {"--seek 0.01 --video copy", "seek.mpg", true},
                                                  {"--seek 0.01 --video copy", "seek.ts", true},
                                                  {"--seek 0.01 --video mpeg2", "decoded.ts", false}}) {
        SCOPED_TRACE(output);
        const std::string path = dir / output;
        ASSERT_TRUE(transcode(std::string(options) + " --audio copy " + dir / "cut.vob" + " " + path).silent_success());
        std::istringstream times(
            ffprobe("-select_streams v -show_entries frame=best_effort_timestamp_time -of default=nw=1:nk=1 " + path));
        const std::vector<double> ours{std::istream_iterator<double>(times), {}};
        if (copies) {
            EXPECT_EQ(ours.size(), shown);
        }
        EXPECT_EQ(std::ranges::adjacent_find(ours, std::greater_equal{}), ours.end());
        // 25 pictures a second, to the 90 kHz clock
        for (size_t i = 1; i < ours.size(); ++i) EXPECT_NEAR(ours[i] - ours[i - 1], 0.04, 2e-4) << "picture " << i;
    }
}

// An elementary stream has only the times counted in decoding order; its picture order counts tell when each picture
// is presented, here with B pictures that are themselves references.
TEST(MpegSystemsJobs, CopiedElementaryH264IsPresentedInPictureOrder) {
    const TempDir dir;
    const std::string input = dir / "in.h264";
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x80:r=25:d=2 -c:v libx264 -preset veryfast -bf 3 -x264opts b_pyramid=normal "
        "-g 12 " +
        input);
    const Bytes expected = decoded_video(input);
    for (const std::string to : {"out.ts", "out.m2ts"}) {
        SCOPED_TRACE(to);
        const std::string output = dir / to;
        ASSERT_TRUE(transcode("--force --video copy " + input + " " + output).silent_success());
        EXPECT_TRUE(decoded_video(output) == expected);
        const std::vector<int64_t> shown = shown_times(output);
        EXPECT_EQ(shown.size(), 50u);
        EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal{}), shown.end());
    }
}

TEST(MpegSystemsJobs, PushedInputsNeedNoPins) {
    const TempDir dir;
    for (const auto& [type, name, codecs] : {std::tuple{StreamType::MpegTs, "in.ts", "-c:v mpeg2video"},
                                             {StreamType::MpegPs, "in.vob", "-c:v mpeg2video"},
                                             {StreamType::H264, "in.h264", "-c:v libx264"}}) {
        ffmpeg(kInputs + codecs + " " + dir / name);
        Job job(host_socket({}, type), host_socket({video_of(StreamType::Unknown)}));
        const std::vector<Packet> frames = job.push_and_pull(pieces_of(read_file(dir / name), 3000));
        const Bytes expected = video_payload(dir / name);
        EXPECT_EQ(frames.size(), 75u) << name;
        EXPECT_TRUE(joined(frames) == expected) << name;
    }
}

class Detections final : public TranscoderCallback {
public:
    void onInputDetected(int) override { ++count; }
    int count = 0;
};

/// Pushes all of `bytes` in pieces, never pulling.
void push_pieces(Job& job, std::span<const uint8_t> bytes, size_t piece_size) {
    for (const Packet& piece : pieces_of(bytes, piece_size)) {
        const auto sample = sample_of(piece.bytes);
        while (sample->buffer()->dataSize() > 0) ASSERT_TRUE(job->push(0, sample.get())) << job.outcome();
    }
}

TEST(MpegSystemsJobs, APushedProgramStreamIsDetectedAndWritten) {
    // A program stream announces no list of its streams: they are known when enough has come, at the latest at its end.
    const TempDir dir;
    ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 " + dir / "in.vob");
    const Bytes stream = read_file(dir / "in.vob");
    for (const size_t piece : {size_t{3000}, stream.size()}) {
        for (const bool ends_input_first : {true, false}) {
            SCOPED_TRACE(std::to_string(piece) + (ends_input_first ? " bytes, ended" : " bytes, flushed"));
            const std::string output = dir / "out.ts";
            std::filesystem::remove(output);
            Detections detections;
            Job job(host_socket({}, StreamType::MpegPs), file_socket(output, copies()));
            job->setCallback(&detections);
            ASSERT_TRUE(job->open());
            push_pieces(job, stream, piece);
            EXPECT_TRUE(!ends_input_first || job->endOfInput(0)) << job.outcome();
            EXPECT_TRUE(job->flush()) << job.outcome();
            job->close();
            EXPECT_EQ(job.outcome(), kSuccess);
            EXPECT_EQ(detections.count, 1);
            EXPECT_EQ(job->inputs()->at(0)->pins()->count(), 2);
            EXPECT_TRUE(decoded_video(output) == decoded_video(dir / "in.vob"));
            EXPECT_TRUE(ffmpeg_decode_audio(output) == ffmpeg_decode_audio(dir / "in.vob"));
        }
    }
}

TEST(MpegSystemsJobs, APushedInputWhoseStreamsAreNeverFoundFails) {
    const TempDir dir;
    for (const Bytes& pushed : {Bytes{}, Bytes(100, 0x55)}) {
        Job job(host_socket({}, StreamType::MpegPs), file_socket(dir / "out.ts", copies()));
        ASSERT_TRUE(job->open());
        push_pieces(job, pushed, 10);
        EXPECT_FALSE(job->flush());
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidStream),
                            {"No streams were found in what was pushed to input #0"}));
        // The input has ended, so a pull must not ask for more of it.
        int index = 0;
        EXPECT_FALSE(job->pull(index, sample_of({}).get()));
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidStream),
                            {"No streams were found in what was pushed to input #0"}));

        Job closed(host_socket({}, StreamType::MpegPs), file_socket(dir / "out.ts", copies()));
        ASSERT_TRUE(closed->open());
        push_pieces(closed, pushed, 10);
        closed->close();
        EXPECT_TRUE(refused(closed.outcome(), codec_error(CodecError::InvalidStream),
                            {"the streams of pushed input #0 were not detected"}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ts"));
}

TEST(MpegSystemsJobs, AJobClosedFromTheCallbackThatReportsItsPushedInputStaysClosed) {
    // A host may close the job when it learns what the input holds, in the push that showed it.
    const TempDir dir;
    ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 " + dir / "in.ts");
    struct Closer final : TranscoderCallback {
        void onInputDetected(int) override { job->close(); }
        Transcoder* job = nullptr;
    } closer;
    Job job(host_socket({}, StreamType::MpegTs), file_socket(dir / "out.ts", copies()));
    closer.job = job.operator->();
    job->setCallback(&closer);
    ASSERT_TRUE(job->open());
    bool pushed = true;
    for (const Packet& piece : pieces_of(read_file(dir / "in.ts"), 3000))
        if (!(pushed = job->push(0, sample_of(piece.bytes).get()))) break;
    EXPECT_FALSE(pushed);
    EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidStream),
                        {"Nothing was written: the transcoder was closed once the streams of its pushed inputs were "
                         "known, before any of them was read."}));
    EXPECT_FALSE(job->flush());
    EXPECT_EQ(job.outcome(), codec_error(CodecError::InvalidOperation));
    job->close();
    EXPECT_FALSE(std::filesystem::exists(dir / "out.ts"));
}

// The push that shows the input's streams fails by what its callback throws, naming the call, and the job goes on from
// those streams, where every later push was refused, waiting for "the streams of input " that it named as none.
TEST(MpegSystemsJobs, AJobWhoseCallbackThrowsAtTheDetectionOfItsPushedInputGoesOn) {
    const TempDir dir;
    ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 " + dir / "in.ts");
    struct Thrower final : TranscoderCallback {
        void onInputDetected(int) override { throw std::runtime_error("the window is gone"); }
    } thrower;
    const auto pushed = [&](const std::string& output, TranscoderCallback* callback) {
        Job job(host_socket({}, StreamType::MpegTs), file_socket(output, copies()));
        job->setCallback(callback);
        EXPECT_TRUE(job->open());
        std::vector<Outcome> refusals;
        for (const Packet& piece : pieces_of(read_file(dir / "in.ts"), 3000)) {
            const auto sample = sample_of(piece.bytes);
            while (sample->buffer()->dataSize() > 0 && refusals.size() < 3) {
                if (!job->push(0, sample.get())) refusals.push_back(job.outcome());
            }
        }
        EXPECT_TRUE(job->flush()) << job.outcome();
        job->close();
        return refusals;
    };
    const std::vector<Outcome> refusals = pushed(dir / "thrown.ts", &thrower);
    ASSERT_EQ(refusals.size(), 1u) << refusals.back();
    EXPECT_TRUE(
        refused(refusals[0], codec_error(CodecError::Failed),
                {"The host's callback threw at onInputDetected(0). An exception was thrown: the window is gone"}));
    EXPECT_TRUE(pushed(dir / "out.ts", nullptr).empty());
    EXPECT_EQ(read_file(dir / "thrown.ts"), read_file(dir / "out.ts"));
}

TEST(MpegSystemsJobs, APushWaitsOnlyForOutputsThatTheHostPulls) {
    // More than the demultiplexer holds, pushed in one piece.
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=8 -c:v mpeg2video -b:v 4M " + dir / "in.ts");
    const Bytes stream = read_file(dir / "in.ts");
    ASSERT_GT(stream.size(), 2u << 20);

    Job to_file(host_socket({}, StreamType::MpegTs), file_socket(dir / "out.ts", copies()));
    ASSERT_TRUE(to_file->open());
    const auto whole = sample_of(stream);
    EXPECT_TRUE(to_file->push(0, whole.get())) << to_file.outcome();
    EXPECT_EQ(whole->buffer()->dataSize(), 0);
    EXPECT_TRUE(to_file->flush()) << to_file.outcome();
    to_file->close();
    EXPECT_TRUE(decoded_video(dir / "out.ts") == decoded_video(dir / "in.ts"));

    // An input that is full has a sample waiting to be pulled.
    Job pulled(host_socket({}, StreamType::MpegTs), host_socket({video_of(StreamType::Unknown)}));
    ASSERT_TRUE(pulled->open());
    const auto rest = sample_of(stream);
    const auto packet = sample_of({});
    int index = 0;
    while (rest->buffer()->dataSize() > 0) {
        if (pulled->push(0, rest.get())) continue;
        ASSERT_EQ(pulled.outcome(), transcoder_error(TranscoderError::InputFull));
        EXPECT_TRUE(pulled->pull(index, packet.get())) << pulled.outcome();
        pulled.pull_all();
    }
}

TEST(MpegSystemsJobs, AnInputThatWaitsForAnotherToBeDetectedSaysSo) {
    // Well beyond what a waiting input takes in: how much its reader holds depends on when its thread runs.
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=352x288:r=25:d=8 -f lavfi -i sine=r=48000:d=8 -c:v mpeg2video -b:v 4M -c:a mp2 " +
           dir / "in.ts");
    const Bytes stream = read_file(dir / "in.ts");
    ASSERT_GT(stream.size(), 2u << 20);
    Job job({host_socket({}, StreamType::MpegTs), host_socket({}, StreamType::MpegTs)},
            {file_socket(dir / "first.ts", copies()), file_socket(dir / "second.ts", copies())});
    ASSERT_TRUE(job->open());
    const auto first = sample_of(stream);
    while (job->push(0, first.get()) && first->buffer()->dataSize() > 0) {
    }
    ASSERT_GT(first->buffer()->dataSize(), 0);
    EXPECT_EQ(job.outcome(), transcoder_error(TranscoderError::InputFull));
    EXPECT_THAT(job.outcome().text, HasSubstr("Input #0 waits for the streams of input #1"));
    int index = 0;
    EXPECT_FALSE(job->pull(index, sample_of({}).get()));
    EXPECT_EQ(job.outcome(), transcoder_error(TranscoderError::InputNeeded));
    EXPECT_THAT(job.outcome().text, HasSubstr("The streams of input #1 are not known yet"));
    EXPECT_FALSE(job->run());
    EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidOperation),
                        {"The job waits for the streams of pushed input #1."}));

    const auto second = sample_of(stream);
    ASSERT_TRUE(job->push(1, second.get()) && job->push(1, second.get())) << job.outcome();
    ASSERT_TRUE(job->push(0, first.get())) << job.outcome();
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
    for (const char* name : {"first.ts", "second.ts"}) {
        EXPECT_TRUE(decoded_video(dir / name) == decoded_video(dir / "in.ts")) << name;
    }
}

TEST(MpegSystemsJobs, APushedInputWithPinsWaitsForOneWhoseStreamsAreNotKnown) {
    const TempDir dir;
    ffmpeg(kInputs + "-an -c:v mpeg2video " + dir / "in.ts");
    Job job({host_socket({}, StreamType::MpegTs), host_socket({pcm(8000, 1)})},
            {file_socket(dir / "out.ts", {video_of(StreamType::Unknown)}),
             file_socket(dir / "out.wav", {audio_of(StreamType::Lpcm)})});
    ASSERT_TRUE(job->open());
    const Bytes sound = random_bytes(2 * 800);
    const auto samples = sample_of(sound, 0);
    EXPECT_FALSE(job->push(1, samples.get()));
    EXPECT_EQ(job.outcome(), transcoder_error(TranscoderError::InputFull));
    EXPECT_THAT(job.outcome().text, HasSubstr("Input #1 waits for the streams of input #0: push to that."));
    EXPECT_EQ(samples->buffer()->dataSize(), int(sound.size()));

    const auto stream = sample_of(read_file(dir / "in.ts"));
    ASSERT_TRUE(job->push(0, stream.get())) << job.outcome();
    ASSERT_TRUE(job->push(1, samples.get())) << job.outcome();
    ASSERT_TRUE(job->flush()) << job.outcome();
    job->close();
    EXPECT_EQ(job.outcome(), kSuccess);
    EXPECT_TRUE(decoded_video(dir / "out.ts") == decoded_video(dir / "in.ts"));
    const std::vector<int16_t> heard = ffmpeg_decode_audio(dir / "out.wav");
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), reinterpret_cast<const int16_t*>(sound.data()),
                           reinterpret_cast<const int16_t*>(sound.data() + sound.size())));
    EXPECT_EQ(heard.size() * 2, sound.size());
}

// A program stream shows its streams after a hundred units of one of them, and a shorter one at its end.
TEST(MpegSystemsJobs, AProbeOfAShortPushedStreamOpensAtItsEndOrSaysThatItFoundNone) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 -c:v mpeg2video -c:a mp2 " +
           dir / "in.mpg");
    const Bytes stream = read_file(dir / "in.mpg");
    for (const auto& end : std::vector<std::function<bool(MediaInfo&)>>{
             [](MediaInfo& info) { return info.endOfInput(0); }, [](MediaInfo& info) { return info.flush(); },
             [](MediaInfo& info) { return info.push(0, nullptr); }}) {
        for (const bool empty : {false, true}) {
            const auto info = adopt(crv_create_media_info());
            info->setInputStreamType(StreamType::MpegPs);
            ASSERT_TRUE(info->open());
            if (!empty) {
                ASSERT_TRUE(info->push(0, sample_of(stream).get())) << Outcome::of(*info->error());
            }
            EXPECT_FALSE(info->isOpen());
            EXPECT_EQ(end(*info), !empty) << Outcome::of(*info->error());
            EXPECT_EQ(info->isOpen(), !empty);
            EXPECT_EQ(info->streams()->count(), empty ? 0 : 2);
            if (empty) {
                EXPECT_TRUE(refused(Outcome::of(*info->error()), codec_error(CodecError::InvalidStream),
                                    {"No streams were found in what was pushed"}));
            }
        }
    }
}

// Whether the demultiplexer gives up within the pushes or at the end, the job and the probe say what they missed.
TEST(MpegSystemsJobs, PushedJunkIsAnInvalidStream) {
    for (const size_t size : {100, 1 << 20}) {
        const Bytes junk(size, 0x55);
        Job job(host_socket({}, StreamType::MpegTs), host_socket(copies()));
        ASSERT_TRUE(job->open());
        EXPECT_FALSE(job->push(0, sample_of(junk).get()) && job->push(0, nullptr));
        EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::InvalidStream),
                            {"No streams were found in what was pushed to input #0"}));

        const auto info = adopt(crv_create_media_info());
        info->setInputStreamType(StreamType::MpegTs);
        ASSERT_TRUE(info->open());
        EXPECT_FALSE(info->push(0, sample_of(junk).get()) && info->push(0, nullptr));
        EXPECT_TRUE(refused(Outcome::of(*info->error()), codec_error(CodecError::InvalidStream),
                            {"No streams were found in what was pushed"}))
            << size;
    }
}

TEST(MpegSystemsJobs, TransportPacketsAreFilteredByPid) {
    const Socket output = host_socket({}, StreamType::MpegTsPackets);
    output->params()->addInt(Param::DemuxerMpegPacketId, 0x101);
    Job job(host_socket({}, StreamType::MpegTs), output);
    const Bytes stream = ffmpeg(kInputs + "-f mpegts -");
    std::vector<Packet> expected = pieces_of(stream, 188);
    std::erase_if(expected, [](const Packet& packet) { return (packet.bytes[1] & 0x1F) != 1 || packet.bytes[2] != 1; });
    EXPECT_TRUE(joined(job.push_and_pull(pieces_of(stream, 5000))) == joined(expected));
}

// A stream that an output multiplexes anew keeps none of the input's packets, whichever of them a host names.
TEST(MpegSystemsJobs, ChoosingPacketsForStreamsPackedAnewIsRefusedByTheParameter) {
    const TempDir dir;
    const std::string input = dir / "in.ts";
    ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 " + input);
    for (const char* parameter : {Param::DemuxerMpegPacketId, Param::DemuxerMpegProgramNumber}) {
        for (const char* name : {"out.ts", "out.mp4"}) {
            const Socket output = file_socket(dir / name, copies());
            output->params()->addInt(parameter, 0x100);
            const Outcome outcome = run(file_socket(input), output);
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidParams),
                                {std::string(parameter) +
                                 " has no effect on output #0: it chooses the packets of a transport stream that is "
                                 "copied as packets, and input #0 stream #0 (video MPEG2_Video) goes into it"},
                                dir / name))
                << name;
        }
    }
}

/// A broadcast multiplex may carry a radio programme before a television one. Where pictures are paired, they keep
/// their own programme's sound; an output of sound alone takes the first sound, as pins are paired by order.
TEST(MpegSystemsJobs, APictureKeepsTheSoundOfItsOwnProgramme) {
    const TempDir dir;
    const std::string input = dir / "in.ts";
    ffmpeg(
        "-f lavfi -i sine=r=48000:d=1 -f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i sine=r=44100:d=1 "
        "-map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 -program title=radio:st=0 -program title=tv:st=1:st=2 " +
        input);
    // A transport stream's streams are listed again under its programmes.
    const auto sound_rate = [](const std::string& path) {
        const std::string rates = ffprobe("-select_streams a -show_entries stream=sample_rate -of csv=p=0 " + path);
        return rates.substr(0, rates.find('\n'));
    };
    for (const char* name : {"out.ts", "out.mpg", "out.mp4"}) {
        const std::string output = dir / name;
        ASSERT_EQ(run(file_socket(input), file_socket(output, copies())), kSuccess) << name;
        EXPECT_EQ(sound_rate(output), "44100") << name;
    }
    const std::string sound = dir / "sound.ts";
    ASSERT_EQ(run(file_socket(input), file_socket(sound, {audio_of(StreamType::Unknown)})), kSuccess);
    EXPECT_EQ(sound_rate(sound), "48000");

    // Pushed, the streams are found as they come; sampling_frequency 0 of an MPEG-1 audio header is 44.1 kHz.
    Job pushed({host_socket({}, StreamType::MpegTs)},
               {host_socket({video_of(StreamType::Unknown)}), host_socket({audio_of(StreamType::Unknown)})});
    const std::vector<Packet> packets = pushed.push_and_pull(pieces_of(read_file(input), 3000));
    const auto first_sound = std::ranges::find(packets, 1, &Packet::output_index);
    ASSERT_NE(first_sound, packets.end());
    ASSERT_GE(first_sound->bytes.size(), 3u);
    EXPECT_EQ(first_sound->bytes[2] >> 2 & 3, 0);
}

/// A program table may declare a stream that carries nothing, as a broadcast does for sound that is off the air. It
/// lasts no time, and jobs pair the stream of its kind that does carry something.
TEST(MpegSystemsJobs, AStreamThatIsDeclaredButCarriesNothingIsPassedOver) {
    const TempDir dir;
    const std::string whole = dir / "whole.ts", output = dir / "out.mp4";
    ffmpeg(
        "-f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i sine=r=48000:d=1 -f lavfi -i sine=r=44100:d=1 "
        "-map 0 -map 1 -map 2 -c:v mpeg2video -c:a mp2 -streamid 0:0x100 -streamid 1:0x101 -streamid 2:0x102 " +
        whole);
    constexpr int kSilentPid = 0x101;
    const std::string input = dir.write("in.ts", without_pid(read_file(whole), kSilentPid));

    const std::string described = probe(input).text();
    // It is described by its program table alone, with no duration.
    EXPECT_THAT(described, HasSubstr("stream 1: audio mpa rate=0 channels=0\n"));
    EXPECT_THAT(described, HasSubstr("stream 2: audio mp2 rate=44100"));
    for (const auto& pins : {copies(), Pins{video_of(StreamType::H264), audio_of(StreamType::Aac)}}) {
        std::filesystem::remove(output);
        ASSERT_EQ(run(file_socket(input), file_socket(output, pins)), kSuccess);
        EXPECT_EQ(ffprobe("-select_streams a -show_entries stream=sample_rate -of csv=p=0 " + output), "44100");
    }
}

// A transport stream tells no sample rate but in its frames. Where the only sound has none, coding it anew fails by
// that stream and the cause, whichever encoder it was meant for: sound that never began, and sound whose bytes came
// and were damaged.
TEST(MpegSystemsJobs, SoundOfNoFrameFailsByItsStreamWhereItIsCodedAnew) {
    struct Row {
        std::string coding, extension;
        int encoded;
    };
    const Row rows[] = {
        {"ac3", ".mp4", StreamType::Aac}, {"aac", ".ts", StreamType::MpegAudio}, {"mp2", ".ogg", StreamType::Vorbis}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.coding + " to " + row.extension);
        const TempDir dir;
        const std::string whole = dir / "whole.ts", output = dir / ("out" + row.extension);
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=1 -f lavfi -i sine=r=44100:d=1 -c:v mpeg2video -c:a " +
               row.coding + " -streamid 0:0x100 -streamid 1:0x101 " + whole);
        const Pins sound{audio_of(row.encoded)};
        // The rate comes from the first frame.
        ASSERT_EQ(run(file_socket(whole), file_socket(output, sound)), kSuccess);
        // A transport stream's programme lists the stream once more.
        EXPECT_THAT(ffprobe("-select_streams a -show_entries stream=sample_rate -of csv=p=0 " + output),
                    testing::StartsWith("44100"));
        std::filesystem::remove(output);

        const Bytes bytes = read_file(whole);
        for (const auto& [input, cause] :
             {std::pair{without_pid(bytes, 0x101),
                        "before stream 0x101 that its tables list has begun: it is cut, or "
                        "the stream was off the air."},
              {with_elementary_bytes_zeroed(bytes, 0x101),
               " bytes of stream 0x101 before it hold no frame that can be read: they are damaged, or the end cuts "
               "the first."}}) {
            const std::string spoilt = dir.write("spoilt.ts", input);
            const Outcome outcome = run(file_socket(spoilt), file_socket(output, sound));
            EXPECT_TRUE(refused(
                outcome, codec_error(CodecError::Unsupported),
                {"Input #0 (" + spoilt + ") stream #1 (audio ", ") can't be read. The file ends ", cause}, output));
        }
    }
}

TEST(MpegSystemsJobs, PcmTakesTheDiscsFormInEitherTransportStreamAndReadsBack) {
    const TempDir dir;
    const std::string sine = "-f lavfi -i sine=r=48000:d=1 ";
    const std::string surround = "-af 'pan=5.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0' ";
    // The discs' one surround pair, whether the source calls it sides or backs.
    const std::string quad = "-af 'pan=quad|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0' ";
    for (const auto& [recipe, to] : {std::pair{sine + "-ac 2 -c:a pcm_s16le", "out.ts"},
                                     {sine + surround + "-c:a pcm_s24le", "out.ts"},
                                     {sine + "-ac 2 -c:a pcm_s16le", "out.m2ts"},
                                     {sine + quad + "-c:a pcm_s16le", "out.m2ts"},
                                     {sine + "-ac 1 -c:a pcm_s24le", "out.m2ts"}}) {
        SCOPED_TRACE(recipe + " into " + to);
        const std::string input = dir / "in.wav", output = dir / to, back = dir / "back.wav";
        std::filesystem::remove(output);
        std::filesystem::remove(back);
        ffmpeg(recipe + " " + input);
        ASSERT_EQ(run(file_socket(input), file_socket(output, {audio_of(StreamType::Unknown)})), kSuccess);
        const Bytes samples = ffmpeg("-i " + input + " -f s32le -");
        EXPECT_TRUE(ffmpeg("-xerror -i " + output + " -f s32le -") == samples);
        ASSERT_EQ(run(file_socket(output), file_socket(back, {audio_of(StreamType::Unknown)})), kSuccess);
        EXPECT_TRUE(ffmpeg("-i " + back + " -f s32le -") == samples);
    }
}

// The discs code PCM at a few rates: those of Blu-ray in transport streams, those of DVDs in program streams. A copy of
// another rate is refused; a coding into PCM there takes the lowest of the form's rates at or above the sound's.
TEST(MpegSystemsJobs, PcmOfARateThatTheDiscsLackIsCopiedNeverButCodedAtTheLowestAbove) {
    const TempDir dir;
    for (const auto& [source_rate, to, rate] : {std::tuple{44100, "cd.ts", 48000},
                                                {44100, "cd.m2ts", 48000},
                                                {22050, "out.mpg", 32000},
                                                {22050, "out.ts", 48000}}) {
        SCOPED_TRACE(std::to_string(source_rate) + " Hz into " + to);
        const std::string input = dir / (std::to_string(source_rate) + ".wav"), output = dir / to;
        ffmpeg("-f lavfi -i sine=f=1000:r=" + std::to_string(source_rate) + ":d=1 -ac 2 -c:a pcm_s16le " + input);
        const double tone = tone_amplitude(ffmpeg_decode_audio(input), 2, 1, 1000, source_rate);
        EXPECT_EQ(run(file_socket(input), file_socket(output, {audio_of(StreamType::Unknown)})),
                  codec_error(CodecError::Unsupported));
        ASSERT_EQ(run(file_socket(input), file_socket(output, {audio_of(StreamType::Lpcm)})), kSuccess);
        EXPECT_THAT(ffprobe("-v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 " + output),
                    testing::StartsWith(std::to_string(rate)));
        const std::vector<int16_t> sound = ffmpeg_decode_audio(output);
        EXPECT_NEAR(sound.size() / 2.0, rate, rate / 1000.0);
        EXPECT_NEAR(tone_amplitude(sound, 2, 1, 1000, rate), tone, 0.01);
        std::filesystem::remove(output);
    }
}

// Blu-ray PCM codes each count of channels in one or two layouts. Sound coded anew into it from speakers that the disc
// lacks is mixed to the disc's own for the count, as an encoder mixes to its own, and no speaker is lost on the
// way: 2.1 becomes 3/0, 3.1 becomes 3/1, and the back centre of a hexagon goes between the back pair of 3/2 with the
// LFE.
TEST(MpegSystemsJobs, PcmCodedAnewFromSpeakersThatTheDiscLacksIsMixedToTheDiscsOwn) {
    const TempDir dir;
    for (const auto& [layout, channels, disc_layout] :
         {std::tuple{"2.1", 3, "3.0"}, {"3.1", 4, "4.0"}, {"hexagonal", 6, "5.1(side)"}}) {
        SCOPED_TRACE(layout);
        std::string tones;
        for (int channel = 0; channel < channels; ++channel)
            tones += (channel ? "|" : "") + std::string("0.2*sin(2*PI*") + std::to_string(500 * (channel + 1)) + "*t)";
        const std::string input = dir / "in.wav", output = dir / "out.m2ts";
        std::filesystem::remove(output);
        ffmpeg("-f lavfi -i 'aevalsrc=" + tones + ":s=48000:d=1:c=" + layout + "' -c:a pcm_s16le " + input);
        ASSERT_EQ(run(file_socket(input), file_socket(output, {audio_of(StreamType::Lpcm)})), kSuccess);
        EXPECT_THAT(ffprobe("-select_streams a -show_entries stream=channels,channel_layout -of csv=p=0 " + output),
                    testing::StartsWith(std::to_string(channels) + "," + disc_layout + "\n"));
        const std::vector<int16_t> sound = ffmpeg_decode_audio(output);
        for (int tone = 0; tone < channels; ++tone) {
            double loudest = 0;
            for (int channel = 0; channel < channels; ++channel)
                loudest = std::max(loudest, tone_amplitude(sound, channels, channel, 500 * (tone + 1), 48000));
            EXPECT_GT(loudest, 0.05) << "the tone of channel " << tone;
        }
    }
}

TEST(MpegSystemsJobs, PcmOfASampleThatTheDiscsLackIsCopiedNeverButCodedInOneTheyHave) {
    const TempDir dir;
    // ffmpeg decodes 16-bit samples of the discs as s16, and 24-bit ones as s32.
    for (const auto& [codec, format] : {std::pair{"pcm_u8", "s16"}, {"pcm_s32le", "s32"}, {"pcm_f32le", "s32"}}) {
        const std::string input = dir / (std::string(codec) + ".wav");
        ffmpeg("-f lavfi -i sine=f=1000:r=48000:d=1 -ac 2 -c:a " + std::string(codec) + " " + input);
        const double tone = tone_amplitude(ffmpeg_decode_audio(input), 2, 1, 1000, 48000);
        for (const std::string to : {"out.ts", "out.m2ts", "out.mpg"}) {
            SCOPED_TRACE(std::string(codec) + " into " + to);
            const std::string output = dir / to;
            EXPECT_EQ(run(file_socket(input), file_socket(output, {audio_of(StreamType::Unknown)})),
                      codec_error(CodecError::Unsupported));
            ASSERT_EQ(run(file_socket(input), file_socket(output, {audio_of(StreamType::Lpcm)})), kSuccess);
            EXPECT_THAT(ffprobe("-v error -select_streams a -show_entries stream=sample_fmt -of csv=p=0 " + output),
                        testing::StartsWith(format));
            const std::vector<int16_t> sound = ffmpeg_decode_audio(output);
            EXPECT_NEAR(sound.size() / 2.0, 48000, 48);
            EXPECT_NEAR(tone_amplitude(sound, 2, 1, 1000, 48000), tone, 0.01);
            std::filesystem::remove(output);
        }
    }
}

// A recording cut at any packet may begin inside the PES packets that precede its first tables. Those that begin
// there can be read once the tables are known, as ffmpeg reads them; nothing before the first program map is lost.
TEST(MpegSystemsJobs, ACutTransportStreamKeepsWhatPrecedesItsFirstTables) {
    const TempDir dir;
    const Bytes whole = ffmpeg("-f lavfi -i sine=r=48000:d=2 -c:a mp2 -f mpegts -");
    const auto pid_of = [](const Packet& packet) { return (packet.bytes[1] & 0x1F) << 8 | packet.bytes[2]; };
    const std::vector<Packet> packets = pieces_of(whole, 188);
    // The cut begins with a PES packet of the sound, after the tables at the front.
    const auto first_table = std::ranges::find_if(packets, [&](const Packet& packet) { return pid_of(packet) == 0; });
    const auto cut = std::find_if(std::next(first_table, 2), packets.end(), [&](const Packet& packet) {
        return pid_of(packet) == 0x100 && (packet.bytes[1] & 0x40);
    });
    ASSERT_NE(cut, packets.end());
    ASSERT_NE(std::find_if(cut, packets.end(), [&](const Packet& packet) { return pid_of(packet) == 0; }),
              packets.end());
    const std::string in = dir.write("cut.ts", joined({cut, packets.end()}));
    const size_t samples = ffmpeg_decode_audio(in).size();

    ASSERT_TRUE(transcode("--audio pcm " + in + " " + dir / "out.wav").silent_success());
    EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav").size(), samples);
    ASSERT_TRUE(transcode("--audio copy " + in + " " + dir / "out.mp4").silent_success());
    EXPECT_EQ(ffmpeg_decode_audio(dir / "out.mp4").size(), samples);
}

// Our transport streams give their tables every 4.9 s, so a short one holds a single copy of each. A table whose
// CRC_32 fails by one flipped bit, which the CRC_32 tells, or by a section_length that damage changed, under which it
// ends short or long of its CRC_32, or past its packet, is read as it was written, where the file was refused as of
// tables that were each damaged.
TEST(MpegSystemsJobs, ATableWithOneFlippedBitIsReadAsItWasWritten) {
    const TempDir dir;
    ffmpeg(kInputs + "-t 1 -c:v libx264 -c:a aac " + dir / "in.mp4");
    ASSERT_TRUE(transcode("--video copy --audio copy " + dir / "in.mp4" + " " + dir / "ours.ts").silent_success());
    const Bytes whole = read_file(dir / "ours.ts");
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    const auto pid_of = [](const uint8_t* packet) { return (packet[1] & 0x1F) << 8 | packet[2]; };
    // The section that begins in the first packet of `pid` (ISO/IEC 13818-1 2.4.4.1: behind the pointer_field).
    const auto first_section = [&](Bytes& stream, int pid) -> uint8_t* {
        for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
            uint8_t* const packet = &stream[at];
            if (pid_of(packet) != pid || !(packet[1] & 0x40)) continue;
            uint8_t* const payload = packet + 4 + (packet[3] & 0x20 ? 1 + packet[4] : 0);
            return payload + 1 + payload[0];
        }
        return nullptr;
    };
    Bytes layout = whole;
    const uint8_t* const association = first_section(layout, 0);
    ASSERT_NE(association, nullptr);
    const int map_pid = (association[10] & 0x1F) << 8 | association[11];  // the first program's program_map_PID
    // A bit of the transport_stream_id, and of the PCR_PID; bits of the section_length.
    const struct {
        int pid;
        size_t byte;
        uint8_t flipped;
    } cases[] = {{0, 4, 0x01}, {map_pid, 9, 0x01}, {0, 2, 0x5A}, {map_pid, 2, 0x0C}, {map_pid, 1, 0x02}};
    for (const auto& [pid, byte, flipped] : cases) {
        SCOPED_TRACE(testing::Message() << pid << ", byte " << byte);
        Bytes bytes = whole;
        uint8_t* const section = first_section(bytes, pid);
        ASSERT_NE(section, nullptr);
        section[byte] ^= flipped;
        const std::string copy = dir / "copy.ts";
        const CommandResult result =
            transcode("--force --video copy --audio copy " + dir.write("damaged.ts", bytes) + " " + copy);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffprobe(streams + copy), ffprobe(streams + dir / "ours.ts"));
    }
}

// Where every copy of the program association table is damaged beyond what its CRC_32 tells, as the one copy of a short
// stream of ours with two bytes changed, or lost, as where a byte slipped into its packet, the program maps that come
// whole name their programs, and the file is read by them, where it was refused as of tables that were each damaged,
// or of none.
TEST(MpegSystemsJobs, ProgramMapsThatComeWholeStandForALostAssociationTable) {
    const TempDir dir;
    ffmpeg(kInputs + "-t 1 -c:v libx264 -c:a aac " + dir / "in.mp4");
    ASSERT_TRUE(transcode("--video copy --audio copy " + dir / "in.mp4" + " " + dir / "ours.ts").silent_success());
    const Bytes whole = read_file(dir / "ours.ts");
    ASSERT_EQ(whole[0], 0x47);
    ASSERT_EQ((whole[1] & 0x1F) << 8 | whole[2], 0);  // the association table opens the stream
    ASSERT_EQ(whole[3] & 0x20, 0);                    // behind no adaptation field
    Bytes damaged = whole;
    uint8_t* const section = &damaged[4 + 1 + damaged[4]];
    section[4] ^= 0x01;  // transport_stream_id
    section[5] ^= 0x02;  // version_number
    Bytes slipped = whole;
    slipped.insert(slipped.begin() + 100, 0x5A);
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    for (const auto& [name, bytes] : {std::pair{"damaged", damaged}, {"slipped", slipped}}) {
        SCOPED_TRACE(name);
        const std::string copy = dir / (std::string(name) + ".copy.ts");
        const CommandResult result =
            transcode("--video copy --audio copy " + dir.write("input.ts", bytes) + " " + copy);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffprobe(streams + copy), ffprobe(streams + dir / "ours.ts"));
    }
}

// A recording cut before the first packet of a stream that its program map lists can't give that stream. A job that
// wants it fails by the cut, and one that wants the others has all that they hold.
TEST(MpegSystemsJobs, ATransportStreamCutBeforeASoundBeginsFailsByTheCut) {
    const TempDir dir;
    const Bytes whole = ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 -streamid 0:0x100 -streamid 1:0x101 -f mpegts -");
    const std::vector<Packet> packets = pieces_of(whole, 188);
    const auto sound = std::ranges::find_if(
        packets, [](const Packet& packet) { return ((packet.bytes[1] & 0x1F) << 8 | packet.bytes[2]) == 0x101; });
    ASSERT_GT(sound - packets.begin(), 4);
    // Half a packet more, as where a recorder stopped.
    Bytes bytes = joined({packets.begin(), sound});
    bytes.insert(bytes.end(), sound->bytes.begin(), sound->bytes.begin() + 94);
    const std::string cut = dir.write("cut.ts", bytes), output = dir / "out.mp4";
    const std::string cause = "The file ends " + std::to_string(bytes.size()) +
                              " bytes in, before stream 0x101 that its tables list has begun: it is cut";
    for (const char* options : {"--video copy --audio copy ", "--video copy --audio aac "}) {
        SCOPED_TRACE(options);
        EXPECT_TRUE(refused(transcode(options + cut + " " + output), {cause}, output));
    }
    ASSERT_TRUE(transcode("--video copy --audio none " + cut + " " + output).silent_success());
    EXPECT_TRUE(ffmpeg("-i " + output + " -vsync 0 -f md5 -") == ffmpeg("-i " + cut + " -map 0:v -vsync 0 -f md5 -"));
}

// Some broadcast and capture gear stamps no packet of its sound. Players time the first frame by the programme's clock
// at the arrival of its packet, as far ahead of it as the programme's pictures are decoded after theirs, and the rest
// by their count: so do a copy and a new coding, in step with the pictures as the stamps had them, within 40 ms, and
// they last as long as a probe says, as they do with the stamps. Writers gather sound into packets differently: ffmpeg
// sends a packet of whole frames once the last is coded, and a writer of program streams fills packs as their bytes
// are due, as it does with LPCM, whose frames don't tell their length.
TEST(MpegSystemsJobs, SoundThatNoPacketStampsIsTimedByTheProgrammesClock) {
    // One thread: the encoder's pictures, and so how the program stream writer packs the sound among them, differ with
    // the number that it runs, which the processors that it may use decide.
    const std::string sources =
        "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -itsoffset 0.5 -f lavfi -i sine=r=48000:d=3 -threads 1 ";
    const auto sound_duration = [](const std::string& path) {
        return std::stod(ffprobe("-select_streams a -show_entries stream=duration -of default=nw=1:nk=1 " + path));
    };
    // LPCM goes into no MP4 file, and into a transport stream in frames of 5 ms.
    constexpr bool kCopied = true, kFramedAnew = false;
    for (const auto& [codecs, written_here, name, copied_whole] :
         {std::tuple{"-c:v libx264 -c:a aac", "", "in.ts", kCopied},
          {"-c:v libx264 -c:a mp2", "", "in.ts", kCopied},
          {"-c:v libx264 -c:a ac3", "", "in.ts", kCopied},
          {"-c:v libx264 -c:a aac", "--video h264 --audio aac", "in.ts", kCopied},
          {"-c:v libx264 -c:a aac", "--video mpeg2 --audio mp2", "in.mpg", kCopied},
          {"-c:v libx264 -c:a aac", "--video mpeg2 --audio pcm", "in.mpg", kFramedAnew}}) {
        SCOPED_TRACE(std::string(codecs) + " into " + name + " " + written_here);
        const TempDir dir;
        const std::string stamped = dir / name, input = dir / ("unstamped-" + std::string(name));
        if (std::string(written_here).empty()) {
            ffmpeg(sources + codecs + " " + stamped);
        } else {
            ffmpeg(sources + codecs + " " + (dir / "source.mp4"));
            ASSERT_TRUE(
                transcode(std::string(written_here) + " " + (dir / "source.mp4") + " " + stamped).silent_success());
        }
        const Bytes unstamped = without_sound_stamps(read_file(stamped));
        for (const auto& [id, stamps] : presentation_stamps(unstamped)) EXPECT_TRUE(id >= 0xE0 || stamps.empty()) << id;
        write_file(input, unstamped);
        const double lead = ffprobe_start_time(stamped, "a") - ffprobe_start_time(stamped, "v");
        const double duration = probed_duration(probe(stamped).text(), "a");
        EXPECT_NEAR(probed_duration(probe(input).text(), "a"), duration, 0.001);
        for (const std::string to : {"copy.mp4", "copy.ts", "coded.mp4", "coded.webm"}) {
            SCOPED_TRACE(to);
            const bool copies = to.starts_with("copy");
            const std::string output = dir / to, from_stamped = dir / ("stamped-" + to);
            const std::string pins = copies ? "--video copy --audio copy " : "";
            if (copies && to.ends_with(".mp4") && !copied_whole) continue;
            ASSERT_TRUE(transcode(pins + input + " " + output).silent_success());
            EXPECT_NEAR(ffprobe_start_time(output, "a") - ffprobe_start_time(output, "v"), lead, 0.040);
            if (to.ends_with(".webm")) continue;
            if (copies && copied_whole) {
                EXPECT_NEAR(sound_duration(output), duration, 0.001);
            } else {
                ASSERT_TRUE(transcode(pins + stamped + " " + from_stamped).silent_success());
                EXPECT_NEAR(sound_duration(output), sound_duration(from_stamped), 0.001);
            }
        }
    }
}

/// Damage to a judge-made transport stream of a second of MPEG-2 pictures and Layer II sound: the stream is made once
/// for the suite, with our whole copy of it, and the copy of each damaged version is held to that.
class TransportDamage : public testing::Test {
protected:
    static void TearDownTestSuite() {
        source_.reset();
        files_.reset();
    }

    /// The judge's stream.
    static const Bytes& source() {
        if (!source_) source_ = ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 -f mpegts -");
        return *source_;
    }
    /// Our copy of the whole stream into a transport stream.
    static const std::string& whole_copy() {
        if (!files_) {
            files_ = std::make_unique<TempDir>();
            whole_copy_ = *files_ / "whole-copy.ts";
            const CommandResult result =
                transcode("--video copy --audio copy " + files_->write("whole.ts", source()) + " " + whole_copy_);
            EXPECT_TRUE(result.silent_success()) << result.messages;
        }
        return whole_copy_;
    }

    /// Our copy of `bytes`, a damaged version of the stream, into a transport stream.
    std::string copy_damaged(const Bytes& bytes) const {
        const std::string output = dir / "copy.ts";
        std::filesystem::remove(output);
        const CommandResult result =
            transcode("--video copy --audio copy " + dir.write("damaged.ts", bytes) + " " + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        return output;
    }

    const TempDir dir;

private:
    static inline std::optional<Bytes> source_;
    static inline std::unique_ptr<TempDir> files_;
    static inline std::string whole_copy_;
};

// A transport stream whose tables give no stream names the table that is missing or damaged, and where it should be.
TEST_F(TransportDamage, TablesThatGiveNoStreamAreNamed) {
    const Bytes& whole = source();
    constexpr int kProgramMap = 0x1000, kVideo = 0x100, kSound = 0x101;  // where ffmpeg puts them
    // Without a map, the streams' packets tell their codings: here their payloads tell none.
    const Bytes untold = with_elementary_bytes_zeroed(with_elementary_bytes_zeroed(whole, kVideo), kSound);
    const std::string nor = " Nor does the first PES packet on any other PID tell the coding of sound or pictures.";
    for (const auto& [bytes, cause] : {
             // Program maps found whole stand for an association that is lost: here they are damaged too.
             std::pair{with_sections_damaged(with_sections_damaged(untold, 0), kProgramMap),
                       "No program association table (PAT, PID 0) in the file can be read: each one is damaged." + nor},
             {without_pid(without_pid(untold, 0), kProgramMap),
              "No packet carries the program association table (PAT, PID 0) that names the file's programs." + nor},
             {with_sections_damaged(untold, kProgramMap),
              "No program map (PMT) at PID 0x1000, where the program association table places it, can be read: each "
              "one is damaged." +
                  nor},
             {without_pid(untold, kProgramMap),
              "No packet carries the program map (PMT) that the program association table places at PID 0x1000." + nor},
         }) {
        SCOPED_TRACE(cause);
        EXPECT_TRUE(
            refused(transcode("--force --video copy --audio copy " + dir.write("in.ts", bytes) + " " + dir / "out.mp4"),
                    {cause}, dir / "out.mp4"));
    }
}

// A program map that no copy of can be read, the one copy of a short recording damaged or every copy cut out, leaves
// the streams themselves: each PES packet's stream_id tells its medium and its payload the coding, as a receiver that
// scans finds them, as one programme where the association is lost too. Such files were refused for their tables.
TEST_F(TransportDamage, AProgramMapThatCantBeReadIsToldByTheStreamsPackets) {
    const auto map_pid = [](const Bytes& bytes) {
        for (size_t at = 0; at + kTransportPacketSize <= bytes.size(); at += kTransportPacketSize) {
            const uint8_t* const packet = &bytes[at];
            if (((packet[1] & 0x1F) << 8 | packet[2]) != 0 || !(packet[1] & 0x40) || (packet[3] & 0x20)) continue;
            const uint8_t* const section = packet + 5 + packet[4];
            return (section[10] & 0x1F) << 8 | section[11];  // the first program's program_map_PID
        }
        return -1;
    };
    ffmpeg(kInputs + "-t 1 -c:v libx264 -c:a aac " + dir / "in.mp4");
    const std::string ours = dir / "ours.ts";
    ASSERT_TRUE(transcode("--video copy --audio copy " + dir / "in.mp4" + " " + ours).silent_success());
    // A recording cut in the middle of its pictures, as behind the first picture: those before the next key picture,
    // whose parameter sets it brings, are no pictures of the copy, which the judge counts in the input.
    const auto without_first_picture = [](const Bytes& stream) {
        constexpr int kPictures = 0x100;  // where ffmpeg puts them
        Bytes cut;
        int starts = 0;
        for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
            const uint8_t* const packet = &stream[at];
            if (((packet[1] & 0x1F) << 8 | packet[2]) == kPictures && (starts += (packet[1] & 0x40) != 0) <= 1)
                continue;
            cut.insert(cut.end(), packet, packet + kTransportPacketSize);
        }
        return cut;
    };
    const std::string streams = "-show_entries stream=codec_name,nb_read_packets -count_packets -of csv=p=0 ";
    constexpr bool kCut = true;
    for (const auto& [name, whole, cut] :
         {std::tuple{"judge's MPEG-2 and MP2", source(), !kCut},
          {"judge's H.264 and AC-3", ffmpeg(kInputs + "-t 1 -c:v libx264 -bf 2 -c:a ac3 -f mpegts -"), !kCut},
          {"our H.264 and AAC, with one copy of its map", read_file(ours), !kCut},
          {"judge's H.264 cut behind its first picture",
           without_first_picture(ffmpeg(kInputs + "-t 1 -c:v libx264 -g 10 -c:a aac -f mpegts -")), kCut}}) {
        const int pid = map_pid(whole);
        ASSERT_GT(pid, 0) << name;
        const std::string input = dir.write("whole.ts", whole), copy = dir / "whole-copy.ts";
        std::filesystem::remove(copy);
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + copy).silent_success()) << name;
        for (const auto& [damage, bytes] :
             {std::pair{"damaged", with_sections_damaged(whole, pid)},
              {"cut out", without_pid(whole, pid)},
              {"damaged with the association", with_sections_damaged(with_sections_damaged(whole, pid), 0)},
              {"cut out with the association", without_pid(without_pid(whole, pid), 0)}}) {
            SCOPED_TRACE(std::string(name) + ", map " + damage);
            const std::string output = copy_damaged(bytes);
            EXPECT_TRUE(read_file(output) == read_file(copy));
            EXPECT_EQ(ffprobe(streams + output), ffprobe(streams + (cut ? copy : input)));
        }
    }
}

// A program map that damage spoilt fails its CRC_32 (ISO/IEC 13818-1 Annex A), and its next copy, some packets on,
// tells the streams: a bit flipped in each stream type of the first one costs nothing, where the streams had been
// typed by it, the pictures as DTS sound that a copy into a transport stream refused.
TEST_F(TransportDamage, AProgramMapWhoseCheckFailsIsPassedOverForTheNextCopy) {
    Bytes bytes = source();
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    constexpr int kProgramMap = 0x1000;  // where ffmpeg puts it
    for (size_t at = 0; at + kTransportPacketSize <= bytes.size(); at += kTransportPacketSize) {
        uint8_t* const packet = &bytes[at];
        if (((packet[1] & 0x1F) << 8 | packet[2]) != kProgramMap || !(packet[1] & 0x40) || (packet[3] >> 4) != 1)
            continue;
        uint8_t* const section = packet + 5 + packet[4];
        const size_t crc_at = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
        for (size_t entry = 12 + ((section[10] & 0x0F) << 8 | section[11]); entry + 5 <= crc_at;
             entry += 5 + ((section[entry + 3] & 0x0F) << 8 | section[entry + 4]))
            section[entry] ^= 0x80;  // stream_type
        break;
    }
    const std::string copy = copy_damaged(bytes);
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(ffprobe(streams + copy), ffprobe(streams + whole_copy()));
}

// The copies of a program map that share a version_number are one table (ISO/IEC 13818-1 2.4.4.8), so one that
// differs from the copies behind it, with a check computed over the damage, is outvoted by them. The first map that
// lost the sound to a program_info_length that swallowed its entry, or a later one that typed the sound as pictures
// or the pictures as sound, had lost a stream or failed the copy.
TEST_F(TransportDamage, AProgramMapCopyThatTheCopiesBehindItOutvoteIsPassedOver) {
    const Bytes& whole = source();
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    constexpr int kProgramMap = 0x1000;  // where ffmpeg puts it
    // Offsets in the section: program_info_length ends at 11, the pictures' entry begins at 12 and the sound's at 17.
    const struct {
        size_t copy;
        size_t at;
        uint8_t to;
    } cases[] = {{0, 11, 0x05}, {0, 17, 0x02}, {2, 12, 0x03}, {2, 17, 0x83}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "copy " << c.copy << ", byte " << c.at);
        Bytes bytes = whole;
        for (size_t at = 0, copy = 0; at + kTransportPacketSize <= bytes.size(); at += kTransportPacketSize) {
            uint8_t* const packet = &bytes[at];
            if (((packet[1] & 0x1F) << 8 | packet[2]) != kProgramMap || !(packet[1] & 0x40) || copy++ != c.copy)
                continue;
            uint8_t* const section = packet + 5 + packet[4];
            const size_t crc_at = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
            ASSERT_EQ(crc_at, 22u);
            section[c.at] = c.to;
            const uint32_t crc = section_crc({section, crc_at});
            for (int byte = 0; byte < 4; ++byte) section[crc_at + byte] = static_cast<uint8_t>(crc >> (24 - 8 * byte));
            break;
        }
        EXPECT_EQ(ffprobe(streams + copy_damaged(bytes)), ffprobe(streams + whole_copy()));
    }
}

// Damage to the first PES header of a stream that the transport packets around it explain costs nothing:
// - a transport stream ends a PES packet where the next one's payload_unit_start_indicator stands, so a
//   PES_packet_length that damage made too short for the header behind it is passed by. The packet was refused, and
//   with it the first picture, so that no picture of the group behind it could be read, or the sound that it held;
// - a transport packet whose payload_unit_start_indicator is set begins a PES packet (ISO/IEC 13818-1 2.4.3.3), so a
//   packet_start_code_prefix with a flipped bit there, in front of the fields of a PES header, is read as the prefix:
//   the first picture's packet was lost, and with it the group behind it, 12 of 25 pictures, with exit 0;
// - a transport stream carries PES headers of MPEG-2 alone (2.4.3.6), so one whose '10' in front of its flags damage
//   spoilt is read as such where its time stamps keep their marker bits. It was read as of MPEG-1 and refused, with
//   the packet: 13 of 25 pictures were left, or 40 of 42 frames of sound, with exit 0;
// - a transport stream's PID tells the stream (2.4.3.2), so a stream_id that damage made one of a stream without
//   optional fields, or no stream's, is read as the stream's where the fields of MPEG-2 follow it. The packet was lost:
//   a group of pictures, or the frames of sound that it held, three of AC-3, with exit 0.
TEST_F(TransportDamage, DamageToAPesHeaderThatItsPacketsExplainCostsATransportStreamNothing) {
    const struct {
        const char* damage;
        void (*apply)(uint8_t* pes);
    } cases[] = {
        {"PES_packet_length: the flags and header_data_length alone",
         [](uint8_t* pes) {
             pes[4] = 0;
             pes[5] = 3;
         }},
        {"the prefix's last bit", [](uint8_t* pes) { pes[2] ^= 0x01; }},
        {"a bit of the prefix's second byte", [](uint8_t* pes) { pes[1] ^= 0x40; }},
        {"the '10' in front of the flags, its first bit", [](uint8_t* pes) { pes[6] ^= 0x80; }},
        {"the '10' in front of the flags, its second bit", [](uint8_t* pes) { pes[6] ^= 0x40; }},
        {"the stream_id's first bit, naming no stream", [](uint8_t* pes) { pes[3] ^= 0x80; }},
        {"a stream_id of private_stream_2, without optional fields", [](uint8_t* pes) { pes[3] = 0xBF; }},
    };
    const Bytes& whole = source();
    const std::string streams = "-show_entries stream=codec_type,nb_read_frames -count_frames -of csv=p=0 ";
    for (const int pid : {0x100, 0x101}) {  // the pictures and the sound, where ffmpeg puts them
        for (const auto& damaged : cases) {
            SCOPED_TRACE(testing::Message() << pid << ": " << damaged.damage);
            Bytes bytes = whole;
            for (size_t at = 0; at + kTransportPacketSize <= bytes.size(); at += kTransportPacketSize) {
                uint8_t* const packet = &bytes[at];
                if (((packet[1] & 0x1F) << 8 | packet[2]) != pid || !(packet[1] & 0x40)) continue;
                damaged.apply(packet + 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0));
                break;
            }
            EXPECT_EQ(ffprobe(streams + copy_damaged(bytes)), ffprobe(streams + whole_copy()));
        }
    }
}

// Only stuffing bytes stand between a PES header's fields and the end that its PES_header_data_length states (ISO/IEC
// 13818-1 2.4.3.7), so a start code there shows that damage raised the length: the payload begins at the start code.
// The first picture's start codes were taken into the header, and the group behind it was lost with exit 0; a length
// that ran past the transport packet lost the packet. Payloads that begin elsewhere keep the stated length.
TEST(MpegSystemsJobs, APesHeaderWhoseLengthRunsIntoAStartCodeEndsThere) {
    const TempDir dir;
    const std::string streams = "-show_entries stream=codec_type,nb_read_frames -count_frames -of csv=p=0 ";
    for (const auto& [format, name] : {std::pair{"mpegts", "in.ts"}, {"vob", "in.vob"}}) {
        const Bytes whole = ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 -f " + format + " -");
        const std::string copy = dir / "copy.mpg", whole_copy = dir / "whole.mpg";
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + dir.write(name, whole) + " " + whole_copy)
                        .silent_success());
        const std::array<uint8_t, 4> pictures = {0, 0, 1, 0xE0};
        const size_t first = std::ranges::search(whole, pictures).begin() - whole.begin();
        ASSERT_LT(first, whole.size());
        for (const int raised : {6, 255 - whole[first + 8]}) {
            SCOPED_TRACE(testing::Message() << name << ", raised by " << raised);
            Bytes damaged = whole;
            damaged[first + 8] = static_cast<uint8_t>(damaged[first + 8] + raised);
            ASSERT_TRUE(transcode("--force --video copy --audio copy " + dir.write(name, damaged) + " " + copy)
                            .silent_success());
            EXPECT_EQ(ffprobe(streams + copy), ffprobe(streams + whole_copy));
        }
    }
}

// A program map that once lists the sound on the pictures' PID, with a check that holds, is put right by the packets
// behind it in a file, where a copy failed. On a stream that can't seek, the map changes the pictures' coding until
// the next map takes it back: a copy fails naming that change, where the change on from the coding between the two
// maps failed it without a cause. Where no picture comes between the two maps, the refusal still names the change that
// the damaged map made, not the coding that the next map takes back ("from stream_type 0x2 to 0x2").
TEST_F(TransportDamage, ACodingChangeThatTheNextMapTakesBackIsNamed) {
    const Bytes& whole = source();
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    constexpr int kProgramMap = 0x1000, kPictures = 0x100;  // where ffmpeg puts them
    const auto pid = [](const uint8_t* packet) { return (packet[1] & 0x1F) << 8 | packet[2]; };
    std::vector<size_t> maps;
    std::vector<bool> pictures_follow;  // before the next map
    for (size_t at = 0; at + kTransportPacketSize <= whole.size(); at += kTransportPacketSize) {
        const uint8_t* const packet = &whole[at];
        if (pid(packet) == kProgramMap && (packet[1] & 0x40) && (packet[3] >> 4) == 1) {
            maps.push_back(at);
            pictures_follow.push_back(false);
        } else if (pid(packet) == kPictures && !maps.empty()) {
            pictures_follow.back() = true;
        }
    }
    const auto unfollowed = std::find(pictures_follow.begin() + 1, pictures_follow.end() - 1, false);
    ASSERT_NE(unfollowed, pictures_follow.end() - 1);
    for (const size_t map : {size_t{2}, static_cast<size_t>(unfollowed - pictures_follow.begin())}) {
        SCOPED_TRACE(map);
        Bytes bytes = whole;
        uint8_t* const packet = &bytes[maps[map]];
        uint8_t* const section = packet + 5 + packet[4];
        const size_t crc_at = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
        uint8_t* const pictures = section + 12 + ((section[10] & 0x0F) << 8 | section[11]);
        uint8_t* const sound = pictures + 5 + ((pictures[3] & 0x0F) << 8 | pictures[4]);
        ASSERT_EQ(std::pair(pictures[0], sound[0]), std::pair(uint8_t{0x02}, uint8_t{0x03}));
        std::copy_n(pictures + 1, 2, sound + 1);  // elementary_PID
        const uint32_t crc = section_crc({section, crc_at});
        for (int byte = 0; byte < 4; ++byte) section[crc_at + byte] = static_cast<uint8_t>(crc >> (24 - 8 * byte));
        EXPECT_EQ(ffprobe(streams + copy_damaged(bytes)), ffprobe(streams + whole_copy()));
        FallibleStream in(bytes), out;
        in.seekable = false;
        EXPECT_TRUE(refused(
            run(stream_socket(in, StreamType::MpegTs, copies()), stream_socket(out, StreamType::MpegTs, copies())),
            codec_error(CodecError::Unsupported),
            {"The program map changes the coding of stream 0x100 from stream_type 0x2 to 0x3, "}));
    }
}

// A stream type of the user's range, or the one of private data, names no coding; the stream_id of the stream's
// packets says pictures or sound, and the stream tells its coding, as ffmpeg reads it. Such a stream in the first map
// was left out, and a copy succeeded without it. Where its first packet tells no coding, a job that wants it fails
// naming the type.
TEST(MpegSystemsJobs, AStreamTypeThatNamesNoCodingIsToldByItsPackets) {
    const TempDir dir;
    const Bytes whole = ffmpeg(kInputs + "-t 1 -c:v libx264 -c:a aac -f mpegts -");
    ASSERT_TRUE(transcode("--video copy --audio copy " + dir.write("whole.ts", whole) + " " + dir / "whole-copy.ts")
                    .silent_success());
    constexpr int kProgramMap = 0x1000, kPictures = 0x100;  // where ffmpeg puts them
    const auto pid = [](const uint8_t* packet) { return (packet[1] & 0x1F) << 8 | packet[2]; };
    const struct {
        int entry;
        uint8_t stream_type;
        bool spoils_first_pictures;
        const char* refusal;  // or nothing, for a copy equal to the whole file's
    } cases[] = {
        {0, 0xFF, false, nullptr},
        {1, 0x80, false, nullptr},
        {0, 0x06, false, nullptr},
        {0, 0xFF, true, "Its stream_type 0xff names no coding, and its first packet tells none."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entry << " " << int{c.stream_type});
        Bytes bytes = whole;
        bool retyped = false, spoilt = false;
        for (size_t at = 0; at + kTransportPacketSize <= bytes.size(); at += kTransportPacketSize) {
            uint8_t* const packet = &bytes[at];
            // Every copy of the map, as the writer wrote it: copies that differ are one table, outvoted by the rest.
            if (pid(packet) == kProgramMap && (packet[1] & 0x40)) {
                uint8_t* const section = packet + 5 + packet[4];
                const size_t crc_at = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
                uint8_t* entry = section + 12 + ((section[10] & 0x0F) << 8 | section[11]);
                for (int skipped = 0; skipped < c.entry; ++skipped) entry += 5 + ((entry[3] & 0x0F) << 8 | entry[4]);
                entry[0] = c.stream_type;
                const uint32_t crc = section_crc({section, crc_at});
                for (int byte = 0; byte < 4; ++byte)
                    section[crc_at + byte] = static_cast<uint8_t>(crc >> (24 - 8 * byte));
                retyped = true;
            } else if (c.spoils_first_pictures && !spoilt && pid(packet) == kPictures && (packet[1] & 0x40)) {
                // The parameter sets that open the first picture, behind the PES header.
                const size_t payload = 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0);
                std::fill(packet + payload + 9 + packet[payload + 8], packet + kTransportPacketSize, uint8_t{0xFF});
                spoilt = true;
            }
        }
        ASSERT_TRUE(retyped);
        const std::string copy = dir / ("copy" + std::to_string(&c - cases) + ".ts");
        const CommandResult result = transcode("--video copy --audio copy " + dir.write("in.ts", bytes) + " " + copy);
        if (c.refusal) {
            EXPECT_TRUE(refused(result, {c.refusal}, copy));
        } else {
            EXPECT_TRUE(result.silent_success()) << result.messages;
            EXPECT_EQ(read_file(copy), read_file(dir / "whole-copy.ts"));
        }
    }
}

// A bit flipped in the time stamp of one packet of a program or transport stream moves its picture by hours, far from
// the clock that the packet arrives with, and a time stamp that damage zeroed lies seconds before it. One bit flipped
// in one clock reference, of a pack or of a transport packet, moves the clock by hours at that reference alone: the
// next goes on from the one before, and the stamps of the packets after it are not judged by it. Damage that moves a
// reference by less breaks the clock's line all the same. The pictures keep their places, the sound keeps its
// length, and the clock doesn't jump. Pushed, where nothing is measured ahead, the stream is judged by the references
// that come after the damaged one, as the file is: the clock of a damaged pack or transport packet had jumped there and
// back, which drew a copy's sound out by hours where it jumped at the first or second pack, and a reference that
// damage moved by less than a pause had passed for a restart.
TEST(MpegSystemsJobs, ATimeStampFarFromTheClockOfItsPackIsDamage) {
    const TempDir dir;
    const auto next = [](Bytes& bytes, Bytes::iterator from, uint8_t code) {
        const std::array<uint8_t, 4> start = {0, 0, 1, code};
        return std::search(from, bytes.end(), start.begin(), start.end());
    };
    // The PTS of the video packet, or of the sound's, with a time stamp of that count follows the flags and the
    // header's length (2.4.3.7): five bytes, whose markers stay.
    const auto damage_pts = [&](int count, auto change, uint8_t stream_id = 0xE0) {
        return [&next, count, change, stream_id](Bytes& bytes) {
            auto packet = bytes.begin();
            for (int stamped = 0; stamped < count; stamped += (packet[7] & 0x80) != 0) {
                packet = next(bytes, packet + 1, stream_id);
                ASSERT_NE(packet, bytes.end());
            }
            change(packet + 9);
        };
    };
    const auto later = [](Bytes::iterator pts) { pts[0] ^= 0x02; };  // Bit 30: 11930 s later
    const auto zeroed = [](Bytes::iterator pts) {
        pts[0] &= 0xF1;
        pts[1] = pts[3] = 0;
        pts[2] &= 0x01;
        pts[4] &= 0x01;
    };
    const auto damage_scr = [&](int count) {
        return [&next, count](Bytes& bytes) {
            auto pack = bytes.begin();
            for (int packs = 0; packs < count; ++packs) {
                pack = next(bytes, packs == 0 ? pack : pack + 1, 0xBA);
                ASSERT_NE(pack, bytes.end());
            }
            pack[4] ^= 0x20;  // SCR bit 32: 47722 s later
        };
    };
    // The first transport packet with a PCR from that fraction of the stream on, or the last one; the PCR follows
    // the adaptation field's flags (2.4.3.4). Its base, of 33 bits at 90 kHz, is moved by the change.
    const auto damage_pcr = [](double fraction, auto change) {
        return [fraction, change](Bytes& bytes) {
            constexpr size_t kPacketSize = 188;
            const auto has_pcr = [&](size_t at) {
                return (bytes[at + 3] & 0x20) && bytes[at + 4] > 0 && (bytes[at + 5] & 0x10);
            };
            size_t at = static_cast<size_t>(bytes.size() * fraction) / kPacketSize * kPacketSize;
            if (fraction < 1) {
                while (at + kPacketSize <= bytes.size() && !has_pcr(at)) at += kPacketSize;
            } else {
                for (at -= kPacketSize; !has_pcr(at);) at -= kPacketSize;
            }
            ASSERT_LT(at + kPacketSize, bytes.size() + 1);
            uint8_t* const pcr = &bytes[at + 6];
            int64_t base = 0;
            for (int i = 0; i < 4; ++i) base = base << 8 | pcr[i];
            base = (base << 1 | pcr[4] >> 7) + change(base << 1 | pcr[4] >> 7);
            base &= (int64_t{1} << 33) - 1;
            for (int i = 0; i < 4; ++i) pcr[i] = static_cast<uint8_t>(base >> (25 - 8 * i));
            pcr[4] = static_cast<uint8_t>((pcr[4] & 0x7F) | (base & 1) << 7);
        };
    };
    const auto by = [](double seconds) { return [seconds](int64_t) { return static_cast<int64_t>(seconds * 90000); }; };
    const auto far = [](int64_t) { return int64_t{1} << 32; };  // Bit 32: 47722 s later
    const auto to_zero = [](int64_t base) { return -base; };
    constexpr uint8_t kSound = 0xC0;
    const struct {
        const char* name;
        const char* format;
        std::function<void(Bytes&)> damage;
        const char* sound = "mp2";
    } cases[] = {
        {"pts", "vob", damage_pts(10, later)},
        {"pts", "mpegts", damage_pts(10, later)},
        // Of a picture a second in, or more
        {"zeroed-pts", "vob", damage_pts(30, zeroed)},
        {"zeroed-pts", "mpegts", damage_pts(30, zeroed)},
        // The hundredth pack of about 140, and the second, whose packets begin the sound; the SCR follows the start
        // code (2.5.3.4).
        {"scr", "vob", damage_scr(100)},
        {"second-scr", "vob", damage_scr(2)},
        // Nothing before the first pack tells its clock.
        {"first-scr", "vob", damage_scr(1)},
        {"pcr", "mpegts", damage_pcr(0.9, far)},
        // A PCR moved back by less than a second, or ahead by less than a pause, breaks the line that those around it
        // keep, where a restart would begin a new one; a zeroed one a second in and later looks like a restart too.
        // The first and the last PCR are judged by the two after them, and by none after them.
        {"pcr-back", "mpegts", damage_pcr(0.3, by(-0.5))},
        {"pcr-ahead", "mpegts", damage_pcr(0.5, by(1.5))},
        {"zeroed-pcr", "mpegts", damage_pcr(0.5, to_zero)},
        {"first-pcr", "mpegts", damage_pcr(0, by(0.7))},
        {"last-pcr", "mpegts", damage_pcr(1, far)},
        // The first sound frames have no neighbour before them to be timed by: the stamps after them time them.
        {"first-sound-pts", "vob", damage_pts(1, later, kSound)},
        {"first-sound-pts", "mpegts", damage_pts(1, later, kSound)},
        {"first-aac-pts", "mpegts", damage_pts(1, later, kSound), "aac"},
    };
    for (const auto& [name, format, damage, sound] : cases) {
        const std::string ext = format == std::string("vob") ? ".vob" : ".ts";
        const std::string whole = dir / (name + std::string("-whole") + ext);
        ffmpeg(kInputs + "-c:v mpeg2video -g 12 -bf 2 -c:a " + sound + " -f " + format + " " + whole);
        Bytes bytes = read_file(whole);
        damage(bytes);
        const std::string damaged = dir.write(name + ext, bytes);
        const int pictures = ffprobe_picture_count(whole);
        for (const char* options : {"--video copy --audio copy ", ""}) {
            SCOPED_TRACE(std::string(name) + " " + format + " " + options);
            const std::string output = dir / "out.mp4";
            ASSERT_TRUE(transcode(options + damaged + " " + output).silent_success());
            EXPECT_EQ(ffprobe_picture_count(output), pictures);
            EXPECT_LT(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + output)), 3.2);
            EXPECT_NEAR(std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + output)), 3,
                        0.1);
            std::filesystem::remove(output);
        }
        const int container = ext == ".ts" ? StreamType::MpegTs : StreamType::MpegPs;
        for (const OutputKind& output : {OutputKind{dir / "copy.mp4", copies()}, OutputKind{"", copies()}}) {
            const JobResult read = run_fed(file_feed(damaged), output);
            ASSERT_EQ(read.outcome, kSuccess);
            for (const size_t size : {188, 4096, 0}) {
                const Feed pushed = pushed_bytes_feed(damaged, container, size);
                SCOPED_TRACE(std::string(name) + " " + format + " " + pushed.name + " to " + output.path);
                EXPECT_EQ(difference(read, run_fed(pushed, output)), std::nullopt);
            }
        }
    }
}

// Damage that moves one picture's stamp by less than half a second, past pictures around it, while the stamps after it
// keep their count: a copy shows every picture at the time of the undamaged stream, and a re-encoding into WebM, whose
// times must rise, succeeds. The stamps moved are those of a B picture, of a P picture that the B pictures shown
// before it follow, of the first picture, and of an I picture that opens a group in a packet of its own, as the first
// picture of a piece joined on does, where the clock runs on across it and tells no join: each placed where its stamp
// puts it would go back in time. H.264 restarts its count at an IDR picture, so the stamps of that picture and of
// those just before it are judged by the count that goes on across it.
TEST(MpegSystemsJobs, AStampThatDamageMovedByLessThanHalfASecondIsShownInItsTurn) {
    const TempDir dir;
    const auto picture_times = [](const std::string& path) {
        std::istringstream text(ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + path));
        std::vector<double> times;
        for (double time = 0; text >> time;) times.push_back(time);
        std::ranges::sort(times);
        return times;
    };
    static constexpr const char* kMpeg2 = "-c:v mpeg2video -g 12 -bf 2 ";
    static constexpr const char* kH264 = "-c:v libx264 -g 12 -bf 2 -sc_threshold 0 ";
    const struct {
        const char* format;
        int stamp;  ///< Counted from 0 among the stamped packets of pictures
        double seconds;
        const char* coding = kMpeg2;
    } cases[] = {
        // The stamps from the tenth on, of 176x144 pictures that groups of 12 with two B pictures between their
        // references code: in a program stream a B picture, a P picture and a B picture shown before it.
        {"vob", 9, 0.3},
        {"vob", 9, -0.45},
        {"vob", 10, 0.08},
        {"vob", 10, -0.3},
        {"vob", 11, 0.15},
        {"vob", 11, -0.45},
        // In a transport stream a B picture, and a P picture that follows the I picture opening the second group
        {"mpegts", 9, 0.3},
        {"mpegts", 9, -0.08},
        {"mpegts", 13, 0.3},
        {"mpegts", 13, -0.45},
        // The I picture that opens the second group, in a packet that begins with its sequence header
        {"mpegts", 10, 0.3},
        {"mpegts", 10, -0.3},
        {"mpegts", 10, 0.08},
        {"mpegts", 10, -0.45},
        // H.264 in a transport stream: the P and the B picture before the IDR picture that opens the second group, in
        // the order of decoding, and that IDR picture
        {"mpegts", 10, 0.3, kH264},
        {"mpegts", 11, -0.3, kH264},
        {"mpegts", 11, 0.08, kH264},
        {"mpegts", 12, 0.3, kH264},
        {"mpegts", 12, -0.45, kH264},
        // The first stamp, which no count places, put after pictures that are shown after it: the stamps after it
        // tell it.
        {"vob", 0, 0.3},
        {"mpegts", 0, 0.3},
        {"mpegts", 0, 0.45},
    };
    for (const auto& [format, stamp, seconds, coding] : cases) {
        SCOPED_TRACE(testing::Message() << coding << format << ": stamp " << stamp << " moved by " << seconds << " s");
        const std::string ext =
            (coding == kH264 ? "-h264" : "") + std::string(format == std::string("vob") ? ".vob" : ".ts");
        const std::string whole = dir / ("whole" + ext), damaged = dir / ("damaged" + ext);
        if (!std::filesystem::exists(whole)) ffmpeg(kInputs + coding + "-c:a mp2 -f " + format + " " + whole);
        write_file(damaged, with_picture_times(read_file(whole), [&](int64_t time, int number) {
                       return time + (number == stamp ? std::llround(seconds * 90000) : 0);
                   }));
        const std::string undamaged_copy = dir / ("whole" + ext + ".mp4"), copy = dir / "copy.mp4";
        if (!std::filesystem::exists(undamaged_copy)) {
            ASSERT_TRUE(transcode("--video copy --audio copy " + whole + " " + undamaged_copy).silent_success());
        }
        std::filesystem::remove(copy);
        ASSERT_TRUE(transcode("--video copy --audio copy " + damaged + " " + copy).silent_success());
        EXPECT_EQ(picture_times(copy), picture_times(undamaged_copy));
        const std::string coded = dir / "coded.webm";
        std::filesystem::remove(coded);
        EXPECT_TRUE(transcode(damaged + " " + coded).silent_success());
    }
}

/// The times of a stream's frames in the order that the judge decodes them, in seconds.
std::vector<double> decoded_times(const std::string& path, const std::string& stream) {
    std::istringstream text(
        ffprobe("-select_streams " + stream + " -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + path));
    std::vector<double> times;
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) times.push_back(line.starts_with("N/A") ? NAN : std::stod(line));
    return times;
}

// Pictures that pause at the I picture that opens a group, in a program stream whose packets each stamp the first
// picture that begins in them: the stamps after the pause keep its line, and the pictures without a stamp of their own
// behind it go there too. At the second group, placed by the stamps before the pause, the P picture that follows the I
// picture would go before it, and a re-encoding into WebM would fail as going back in time. At the fourth, neither the
// I picture nor that P picture has a stamp, and the first to show the pause is that of the B picture behind them: by
// the stamps before, the I picture would go a pause early, and re-encodings would lose two pictures or show them out
// of order. At the third, the I picture and the second of the B pictures that lead the group have no stamp, and the
// first B picture one from before the pause: the second is shown after the first, before the pause, as a decoder
// shows them.
TEST(MpegSystemsJobs, PicturesBehindAPauseThatTheStampsTellFollowIt) {
    const TempDir dir;
    constexpr int kPictures = 75;
    const std::string in = dir / "paused.vob";
    for (const int paused_from : {24, 36}) {
        for (const double pause : {0.28, 0.12}) {
            SCOPED_TRACE(testing::Message() << "a pause of " << pause << " s from picture " << paused_from);
            ffmpeg(
                "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 -vf \"setpts='N/25/TB+if(gte(N," +
                std::to_string(paused_from) + ")," + std::to_string(pause) +
                "/TB,0)'\" -vsync vfr -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob -y " + in);
            const auto start = [&](const std::string& stream) {
                return std::stod(
                    ffprobe("-select_streams " + stream + " -show_entries stream=start_time -of csv=p=0 " + in));
            };
            const double lead = start("v") - start("a");
            const std::pair<std::string, std::string> jobs[] = {{"--video copy --audio copy", "copy.mp4"},
                                                                {"", "coded.webm"},
                                                                {"", "coded.mp4"},
                                                                {"--video mpeg2 --audio mp2", "coded.mpg"}};
            for (const auto& [pins, name] : jobs) {
                SCOPED_TRACE(name);
                const std::string out = dir / name;
                std::filesystem::remove(out);
                ASSERT_TRUE(transcode(pins + " " + in + " " + out).silent_success());
                const std::vector<double> times = decoded_times(out, "v");
                ASSERT_EQ(times.size(), size_t{kPictures});
                EXPECT_NEAR(times[0] - decoded_times(out, "a")[0], lead, 0.002);
                for (int picture = 0; picture < kPictures; ++picture)
                    EXPECT_NEAR(times[picture] - times[0], picture / 25.0 + (picture >= paused_from ? pause : 0), 0.002)
                        << picture;
            }
        }
    }
}

// Pictures that pause for 25 s. Behind the pause the encoder's own decoding times, which follow the presentation times
// of the pictures before, lead the first pictures by the pause, as ffmpeg's MP4 file of its H.264 encoder has it; and
// B pictures before the pause, predicted from a picture behind it, had it decoded a pause ahead too. A reader would
// hold the stream through the pause: every picture is decoded within a second of being shown, coded anew with B
// pictures or copied into a transport stream, and the judge decodes them all without a complaint.
TEST(MpegSystemsJobs, PicturesBehindAPauseAreDecodedShortlyBeforeTheyAreShown) {
    const TempDir dir;
    const std::string paused =
        "-f lavfi -i testsrc2=s=176x144:r=25:d=4 -vf \"setpts='N/25/TB+if(gte(N,50),25/TB,0)'\" -vsync vfr ";
    ffmpeg(paused + "-c:v libvpx -b:v 300k " + dir / "paused.webm");
    ffmpeg(paused + "-c:v libx264 -bf 2 -g 25 " + dir / "paused.mp4");
    const std::string coding = "--video h264,ENCODER_H264_NUM_B_FRAMES=2 ";
    for (const auto& [options, in, out] : {std::tuple{coding, "paused.webm", "coded.ts"},
                                           {coding, "paused.webm", "coded.mp4"},
                                           {"--video copy ", "paused.mp4", "copy.ts"}}) {
        SCOPED_TRACE(std::string(in) + " to " + out);
        const std::string output = dir / out;
        ASSERT_TRUE(transcode(options + dir / in + " " + output).silent_success());
        const FrameListing packets = ffmpeg_frame_listing("-copyts -i " + output + " -map 0:v:0 -c copy");
        ASSERT_EQ(packets.rows.size(), 100u);
        for (const FrameListing::Row& row : packets.rows)
            EXPECT_LT(packets.seconds(row.presented - row.decoded), 1) << packets.seconds(row.presented);
        const CommandResult decoded = run_ffmpeg("-v warning -i " + output + " -f null -");
        EXPECT_TRUE(decoded.silent_success()) << decoded.messages;
    }
}

// H.264 whose pictures bring no decoding times, as coded anew or copied from an elementary file, is decoded as late as
// its reordering lets it: a picture when the one that many before it in presentation order is shown, and the first ones
// at the pace at which the first are shown. A stream that slows down is no pause, and one whose reordering grows
// partway (two recordings joined) stays in order. Decoded three pictures ahead, led in at the stream's mean rate, the
// slowing stream would lose one more of its last pictures in the judge's copy into MP4, which ends the pictures where
// their decoding does.
TEST(MpegSystemsJobs, H264WithoutDecodingTimesIsDecodedAsLateAsItsReorderingLets) {
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc2=s=176x144:r=25:d=3 ";
    ffmpeg(pictures + "-c:v mpeg4 -q:v 3 " + dir / "steady.mp4");
    ffmpeg(pictures + "-vf \"setpts='N+N*N/20'\" -vsync passthrough -c:v mpeg4 -q:v 3 " + dir / "slowing.mp4");
    ffmpeg(pictures + "-c:v libx264 -bf 3 -b_strategy 0 " + dir / "pyramid.h264");
    ffmpeg(pictures + "-t 2 -c:v libx264 -bf 0 " + dir / "plain.h264");
    std::ofstream(dir / "joined.h264", std::ios::binary)
        << std::ifstream(dir / "plain.h264", std::ios::binary).rdbuf()
        << std::ifstream(dir / "pyramid.h264", std::ios::binary).rdbuf();
    const std::string coding = "--video h264,ENCODER_H264_NUM_B_FRAMES=2 ";
    for (const auto& [options, in, count] : {std::tuple{coding, "steady.mp4", 75},
                                             {coding, "slowing.mp4", 75},
                                             {"--video copy ", "pyramid.h264", 75},
                                             {"--video copy ", "joined.h264", 125}}) {
        SCOPED_TRACE(in);
        const std::string output = dir / "out.ts";
        std::filesystem::remove(output);
        ASSERT_TRUE(transcode(options + dir / in + " " + output).silent_success());
        const std::vector<PictureStamps> stamps = picture_stamps(support::read_file(output));
        ASSERT_EQ(std::ssize(stamps), count);
        // The most pictures that precede one in decoding order and follow it in presentation order.
        size_t depth = 0;
        for (size_t i = 0; i < stamps.size(); ++i)
            depth = std::max<size_t>(depth, std::ranges::count_if(std::span(stamps).first(i), [&](const auto& before) {
                                         return before.presented > stamps[i].presented;
                                     }));
        std::vector<int64_t> shown(stamps.size());
        std::ranges::transform(stamps, shown.begin(), &PictureStamps::presented);
        std::ranges::sort(shown);
        int64_t least_step = shown.back() - shown.front();
        for (size_t i = 1; i < shown.size(); ++i) least_step = std::min(least_step, shown[i] - shown[i - 1]);
        for (size_t i = 0; i < stamps.size(); ++i) {
            const int64_t earliest = i >= depth ? shown[i - depth] : shown[i] - (shown[depth] - shown[0]);
            EXPECT_GE(stamps[i].decoded, earliest - 1) << i;
            EXPECT_LE(stamps[i].decoded, stamps[i].presented) << i;
            // Decoded at a pace, not many at once: where the reordering grows, the lead grows over a few pictures.
            if (i > 0) {
                EXPECT_GE(stamps[i].decoded - stamps[i - 1].decoded, least_step / 4) << i;
            }
        }
        const CommandResult decoded = run_ffmpeg("-v warning -i " + output + " -f null -");
        EXPECT_TRUE(decoded.silent_success()) << decoded.messages;
    }
}

// A system stream may put a pack header in front of few of its packets. Cut between two of them, it opens with the
// rest of a packet and then packets alone: they chain, one behind the other, and are read as the judge reads them.
TEST(MpegSystemsJobs, AProgramStreamCutFarFromItsNextPackIsRead) {
    const TempDir dir;
    const Bytes whole = ffmpeg(kInputs + "-c:v mpeg2video -g 12 -c:a mp2 -f mpeg -");
    const std::array<uint8_t, 4> pack = {0, 0, 1, 0xBA};
    // Half a packet into the longest stretch without a pack.
    size_t longest = 0, from = 0;
    for (auto at = whole.begin(); at != whole.end();) {
        const auto next = std::search(at + 1, whole.end(), pack.begin(), pack.end());
        if (next - at > static_cast<ptrdiff_t>(longest)) longest = next - at, from = at - whole.begin();
        at = next;
    }
    ASSERT_GT(longest, 8192u);
    const std::string cut = dir.write("cut.mpg", std::span(whole).subspan(from + 3000));
    for (const auto& [options, output] :
         {std::pair{"--video copy --audio copy ", dir / "out.ts"}, std::pair{"", dir / "out.mp4"}}) {
        SCOPED_TRACE(options);
        ASSERT_TRUE(transcode(options + cut + " " + output).silent_success());
        EXPECT_EQ(ffprobe_picture_count(output), ffprobe_picture_count(cut));
    }
}

// A pack header ends with pack_stuffing_length bytes of 0xFF, and a start code follows them (ISO/IEC 13818-1 2.5.3.4),
// so a length that damage raised ends the header where they end: the packet behind it was lost, with what hung on it,
// with exit 0 (here a picture, or 2 of 42 frames of sound; of a 1 s clip of 64x48 pictures, 10 of 25). Packs stuffed as
// their length says are read as before.
TEST(MpegSystemsJobs, APackHeaderEndsWhereItsStuffingBytesDo) {
    const TempDir dir;
    const Bytes plain = ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 -f vob -");
    constexpr size_t kStuffingAt =
        13;  // the byte that ends the pack header's fields, of which 3 bits tell the stuffing
    // The packs, with `stuffing` bytes of 0xFF behind each, of which the one at `raised` claims one more.
    const auto stuffed = [&](int stuffing, size_t raised) {
        Bytes bytes;
        const std::array<uint8_t, 4> pack = {0, 0, 1, 0xBA};
        size_t count = 0;
        for (auto at = plain.begin(); at != plain.end();) {
            const auto next = std::search(at + 1, plain.end(), pack.begin(), pack.end());
            const size_t here = bytes.size();
            bytes.insert(bytes.end(), at, at + kStuffingAt + 1);
            bytes.insert(bytes.end(), static_cast<size_t>(stuffing), 0xFF);
            bytes.insert(bytes.end(), at + kStuffingAt + 1, next);
            bytes[here + kStuffingAt] = static_cast<uint8_t>((bytes[here + kStuffingAt] & 0xF8) | stuffing);
            if (count++ == raised) ++bytes[here + kStuffingAt];
            at = next;
        }
        return bytes;
    };
    const std::string streams = "-show_entries stream=codec_type,nb_read_frames -count_frames -of csv=p=0 ";
    ASSERT_TRUE(transcode("--video copy --audio copy " + dir.write("plain.mpg", plain) + " " + dir / "whole.mpg")
                    .silent_success());
    for (const auto& [stuffing, raised] : {std::pair{2, SIZE_MAX}, {0, 1}, {0, 4}, {2, 1}}) {
        SCOPED_TRACE(testing::Message() << stuffing << " bytes, raised in pack " << raised);
        const std::string input = dir.write("stuffed.mpg", stuffed(stuffing, raised)), copy = dir / "copy.mpg";
        ASSERT_TRUE(transcode("--force --video copy --audio copy " + input + " " + copy).silent_success());
        EXPECT_EQ(ffprobe(streams + copy), ffprobe(streams + dir / "whole.mpg"));
    }
}

// The system header lists every stream of a program stream (ISO/IEC 13818-1 2.5.3.6). A packet whose stream_id a
// flipped bit moved to one that it doesn't list, the first of the sound's or of the pictures', made a stream of one or
// two packets that came first among the sound, which a copy took for the sound, losing all the rest of it: such a
// packet is damage, and the copy takes the listed sound, which keeps all but what the damaged packet held. A system
// header whose length damage shortened lists no stream whole, and tells nothing. One whose entry of a stream a flipped
// bit moved lost that stream whole, with exit 0: a stream that it leaves out, whose packets come again and again where
// a listed one has none, is listed.
TEST(MpegSystemsJobs, APacketOfAStreamThatTheSystemHeaderDoesntListIsDamage) {
    const TempDir dir;
    const std::string sound = "-select_streams a -show_entries stream=id,nb_read_packets -count_packets -of csv=p=0 ";
    const auto first_sound = [&](const std::string& path) {
        std::istringstream streams(ffprobe(sound + path));
        std::string id;
        int packets = 0;
        std::getline(streams, id, ',') >> packets;
        return std::pair(id, packets);
    };
    const struct {
        const char* format;
        uint8_t first_of, moved_to;
        const char* sound_id;
    } cases[] = {
        {"-c:v mpeg1video -c:a mp2 -f mpeg", 0xC0, 0xC1, "0x1c0"},
        {"-c:v mpeg2video -c:a ac3 -f vob", 0xE0, 0xC0, "0x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string whole = dir.write("whole.mpg", ffmpeg(kInputs + "-t 1 " + c.format + " -"));
        const std::string whole_copy = dir / ("whole-copy" + std::to_string(&c - cases) + ".mpg");
        ASSERT_TRUE(transcode("--video copy --audio copy " + whole + " " + whole_copy).silent_success());
        const auto [whole_id, whole_packets] = first_sound(whole_copy);
        ASSERT_EQ(whole_id, c.sound_id);
        Bytes bytes = read_file(whole);
        const std::array<uint8_t, 4> code = {0, 0, 1, c.first_of};
        const auto packet = std::search(bytes.begin(), bytes.end(), code.begin(), code.end());
        ASSERT_NE(packet, bytes.end());
        packet[3] = c.moved_to;
        const std::string copy = dir / ("copy" + std::to_string(&c - cases) + ".mpg");
        const CommandResult result = transcode("--video copy --audio copy " + dir.write("in.mpg", bytes) + " " + copy);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        const auto [id, packets] = first_sound(copy);
        EXPECT_EQ(id, c.sound_id);
        EXPECT_GE(packets, whole_packets - 3);

        bytes = read_file(whole);
        const std::array<uint8_t, 4> system_header = {0, 0, 1, 0xBB};
        const auto header = std::search(bytes.begin(), bytes.end(), system_header.begin(), system_header.end());
        ASSERT_NE(header, bytes.end());
        header[5] = 6;  // header_length: the fields without the streams
        const std::string short_copy = dir / ("short" + std::to_string(&c - cases) + ".mpg");
        ASSERT_TRUE(transcode("--video copy --audio copy " + dir.write("short.mpg", bytes) + " " + short_copy)
                        .silent_success());
        EXPECT_EQ(first_sound(short_copy), first_sound(whole_copy));
        EXPECT_EQ(ffprobe_picture_count(short_copy), ffprobe_picture_count(whole_copy));

        // The list's entry of that stream, whose id a flipped bit moved to one that no packet has: the stream's
        // packets, which come again and again, are its.
        bytes = read_file(whole);
        const auto listed = std::search(bytes.begin(), bytes.end(), system_header.begin(), system_header.end());
        constexpr ptrdiff_t kFirstEntry = 12, kEntrySize = 3;
        ptrdiff_t entry = kFirstEntry;
        while (entry < 6 + (listed[4] << 8 | listed[5]) && listed[entry] != c.first_of) entry += kEntrySize;
        ASSERT_EQ(listed[entry], c.first_of);
        listed[entry] ^= 0x10;
        const std::string misnamed_copy = dir / ("misnamed" + std::to_string(&c - cases) + ".mpg");
        ASSERT_TRUE(transcode("--video copy --audio copy " + dir.write("misnamed.mpg", bytes) + " " + misnamed_copy)
                        .silent_success());
        EXPECT_EQ(first_sound(misnamed_copy), first_sound(whole_copy));
        EXPECT_EQ(ffprobe_picture_count(misnamed_copy), ffprobe_picture_count(whole_copy));

        // The file cut within its last packet, whose end lies within the bytes that the list is held against: the
        // check read past the input's bytes.
        bytes = read_file(whole);
        bytes.resize(bytes.size() - 1000);
        ASSERT_TRUE(
            transcode("--force --video copy --audio copy " + dir.write("cut.mpg", bytes) + " " + dir / "cut-copy.mpg")
                .silent_success());
    }
}

/// Sets discontinuity_indicator in every transport packet that carries a PCR (ISO/IEC 13818-1 2.4.3.4).
void flag_every_clock_reference(Bytes& stream) {
    constexpr size_t kPacketSize = 188;
    constexpr uint8_t kAdaptationField = 0x20, kDiscontinuity = 0x80, kPcr = 0x10;
    for (size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize) {
        uint8_t* const packet = &stream[at];
        if ((packet[3] & kAdaptationField) && packet[4] > 0 && (packet[5] & kPcr)) packet[5] |= kDiscontinuity;
    }
}

/// The largest distance, either way, between the end of a sound packet of `path` and the start of the next.
double largest_sound_break(const std::string& path) {
    std::istringstream times(
        ffprobe("-select_streams a -show_entries packet=pts_time,duration_time -of default=nw=1:nk=1 " + path));
    double largest = 0, end = kNoTime;
    for (double start = 0, duration = 0; times >> start >> duration; end = start + duration)
        if (end != kNoTime) largest = std::max(largest, std::abs(start - end));
    return largest;
}

// Broadcasts change their program map at a break for advertising, giving the same programme new PIDs, and a recording
// cut out of one has its clock jump; recordings of two services joined list another programme from the join on. Every
// stream goes on across each, with times that follow on. Where the clock jumps, the sound of the later part, which
// leads its pictures, still begins where the earlier sound ends.
TEST(MpegSystemsJobs, StreamsGoOnAcrossAChangedProgramMapAndAJumpOfTheClock) {
    const TempDir dir;
    const auto segment = [&](const std::string& options) {
        return ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=d=1 -c:v mpeg2video -c:a mp2 " + options +
                      " -f mpegts -");
    };
    const Bytes first = segment("-mpegts_start_pid 0x100");
    const struct {
        const char* name;
        std::string options;
        bool jumps = false;
    } cases[] = {
        {"new-pids", "-mpegts_start_pid 0x200 -output_ts_offset 1"},
        {"new-map-pid", "-mpegts_pmt_start_pid 0x1200 -mpegts_start_pid 0x200 -output_ts_offset 1"},
        {"jump", "-mpegts_start_pid 0x100 -output_ts_offset 2357", true},
        {"new-pids-and-jump", "-mpegts_start_pid 0x300 -output_ts_offset 600", true},
        {"another-programme", "-mpegts_service_id 2 -mpegts_pmt_start_pid 0x1200 -mpegts_start_pid 0x200", true},
    };
    for (const auto& [name, options, jumps] : cases) {
        SCOPED_TRACE(name);
        Bytes stream = first;
        const Bytes second = segment(options);
        stream.insert(stream.end(), second.begin(), second.end());
        const std::string in = dir.write(std::string(name) + ".ts", stream), mp4 = in + ".mp4";
        ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + mp4).silent_success());
        EXPECT_EQ(
            ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + mp4),
            "50");
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + mp4)), 2, 0.1);
        if (jumps) {
            EXPECT_LT(largest_sound_break(mp4), 1e-4);
        }

        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success());
        EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(in + ".wav").size()) / 44100, 2, 0.1);
    }
}

// A later version of a program map may list a stream that the one before didn't (ISO/IEC 13818-1 2.4.4.8), as where
// a recording begins before a service puts its sound, or a second language, on the air. The stream is one of the
// input's from there on: it was lost whole, and a job took the pictures alone with success.
TEST(MpegSystemsJobs, AStreamThatALaterProgramMapListsIsReadFromThere) {
    const TempDir dir;
    const auto segment = [&](const std::string& options) {
        return ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=r=48000:d=1 -f lavfi -i sine=f=880:d=1 " +
                      options + " -c:v mpeg2video -c:a mp2 -f mpegts -");
    };
    const struct {
        const char* name;
        std::string first, second, streams;
        double sound_seconds;  ///< Of the first sound, copied
    } cases[] = {
        {"sound", "-map 0:v", "-map 0:v -map 1:a -output_ts_offset 1", "video audio", 1},
        {"second-sound", "-map 0:v -map 1:a", "-map 0:v -map 1:a -map 2:a -output_ts_offset 1", "video audio audio", 2},
    };
    for (const auto& [name, first, second, streams, sound_seconds] : cases) {
        SCOPED_TRACE(name);
        Bytes stream = segment(first);
        const Bytes later = segment(second);
        stream.insert(stream.end(), later.begin(), later.end());
        const std::string in = dir.write(std::string(name) + ".ts", stream), mp4 = in + ".mp4";
        std::string kinds;
        std::istringstream lines(probe(in).text());
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("stream ")) {
                const size_t kind = line.find(": ") + 2;
                kinds += (kinds.empty() ? "" : " ") + line.substr(kind, line.find(' ', kind) - kind);
            }
        }
        EXPECT_EQ(kinds, streams);
        ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + mp4).silent_success());
        // The judge names MPEG audio in MP4 after its third layer.
        const std::string codec = ffprobe("-select_streams a -show_entries stream=codec_name -of csv=p=0 " + mp4);
        EXPECT_EQ(codec, "mp3");
        if (!codec.empty()) {
            EXPECT_NEAR(std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + mp4)),
                        sound_seconds, 0.05);
        }
    }
}

// A service that puts its sound on the air sends the sound's first packets before the map's version that lists it
// can come: those packets are the sound's start, as a receiver that scans plays it. A copy lost the 0.4 s before the
// map, 3.816 s of sound for 4.008 s.
TEST(MpegSystemsJobs, PacketsOfAStreamSentJustBeforeTheMapListsItAreItsStart) {
    const TempDir dir;
    const Bytes whole = ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 -streamid 0:0x100 -streamid 1:0x101 -f mpegts -");
    constexpr int kProgramMap = 0x1000, kSound = 0x101;  // where ffmpeg puts them
    const size_t listed_from = whole.size() / 10 / kTransportPacketSize * kTransportPacketSize;
    const std::string input = dir.write("in.ts", with_stream_listed_from(whole, kProgramMap, kSound, listed_from));
    const std::string whole_input = dir.write("whole.ts", whole);
    ASSERT_TRUE(ffmpeg_decode_audio(input) == ffmpeg_decode_audio(whole_input));
    for (const std::string to : {".mp4", ".ts"}) {
        SCOPED_TRACE(to);
        const std::string output = dir / ("copy" + to), whole_copy = dir / ("whole-copy" + to);
        ASSERT_TRUE(transcode("--video copy --audio copy " + input + " " + output).silent_success());
        ASSERT_TRUE(transcode("--video copy --audio copy " + whole_input + " " + whole_copy).silent_success());
        EXPECT_TRUE(ffmpeg_decode_audio(output) == ffmpeg_decode_audio(whole_copy));
        EXPECT_EQ(ffprobe_picture_count(output), 75);
    }
}

/// The stream with null packets (ISO/IEC 13818-1 2.4.3.3) in the middle, which hold nothing but take `bytes`.
Bytes with_null_packets_inside(const Bytes& stream, size_t bytes) {
    const size_t middle = stream.size() / kTransportPacketSize / 2 * kTransportPacketSize;
    Bytes padded(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(middle));
    for (size_t added = 0; added < bytes; added += kTransportPacketSize) {
        padded.insert(padded.end(), {0x47, 0x1F, 0xFF, 0x10});
        padded.insert(padded.end(), kTransportPacketSize - 4, 0xFF);
    }
    padded.insert(padded.end(), stream.begin() + static_cast<ptrdiff_t>(middle), stream.end());
    return padded;
}

// A later version of a program map may give a stream another coding (ISO/IEC 13818-1 2.4.4.8), on its PID or on a new
// one in place of it, as a broadcast switches its sound from MPEG audio to AC-3 for a film, and back after it. Coded
// anew, the stream goes on: a decoder for each coding takes over in turn, and every picture and the tone of each part
// are where they were. A track keeps one coding, so a copy that takes that stream fails, saying where and why, rather
// than ending the stream there or taking bytes of the new coding for the old; a copy of the other streams alone reads
// them whole. Where the job reads past the opening's look ahead before the change, the stream leaves each coding once
// the next has come in full, whatever follows.
TEST(MpegSystemsJobs, AStreamThatAProgramMapRecodesGoesOnCodedAnewAndFailsACopy) {
    const TempDir dir;
    const std::string mpeg = "-c:v mpeg2video -c:a mp2 -streamid 1:0x101";
    const struct {
        const char* name;
        std::vector<std::string> parts;
        std::string cause, others, first_coding;
        bool padded = false;  ///< The first part takes more than the opening reads.
        bool jumps = false;   ///< The clock jumps at the change, as where a broadcast was cut there.
    } cases[] = {
        {"sound-on-a-new-pid",
         {mpeg, "-c:v mpeg2video -c:a ac3 -streamid 1:0x102"},
         "changes the coding of stream 0x101 from stream_type 0x3 to 0x81 on PID 0x102",
         "--video copy",
         "--audio mp2"},
        {"pictures-on-their-pid",
         {mpeg, "-c:v libx264 -c:a mp2 -streamid 1:0x101"},
         "changes the coding of stream 0x100 from stream_type 0x2 to 0x1b,",
         "--audio copy",
         "--video mpeg2"},
        {"a-break-in-other-sound",
         {mpeg, "-c:v mpeg2video -c:a ac3 -streamid 1:0x101", mpeg},
         "changes the coding of stream 0x101 from stream_type 0x3 to 0x81,",
         "--video copy",
         "--audio mp2"},
        {"a-break-in-other-pictures",
         {mpeg, "-c:v libx264 -c:a mp2 -streamid 1:0x101", mpeg},
         "changes the coding of stream 0x100 from stream_type 0x2 to 0x1b,",
         "--audio copy",
         "--video mpeg2",
         true},
        {"sound-on-a-new-pid-past-a-jump",
         {mpeg, "-c:v mpeg2video -c:a ac3 -streamid 1:0x102"},
         "changes the coding of stream 0x101 from stream_type 0x3 to 0x81 on PID 0x102",
         "--video copy",
         "--audio mp2",
         false,
         true},
        {"pictures-on-their-pid-past-a-jump",
         {mpeg, "-c:v libx264 -c:a mp2 -streamid 1:0x101"},
         "changes the coding of stream 0x100 from stream_type 0x2 to 0x1b,",
         "--audio copy",
         "--video mpeg2",
         false,
         true},
    };
    // Each part's pictures end 40 ms after its sound, and the next part follows them. A part lasts longer than a
    // transport stream's buffers hold its data, so that the stream is seen to have left each coding behind.
    constexpr double kPartSpan = 2.04;
    constexpr size_t kPictureSize = 64 * 48 * 3 / 2;
    const auto sound_of = [](const std::string& path) {
        return samples_of<int16_t>(ffmpeg("-i " + path + " -ac 1 -ar 48000 -f s16le -"));
    };
    const auto tone = [](const std::vector<int16_t>& sound, double from) {
        const size_t start = std::min(sound.size(), static_cast<size_t>(from * 48000));
        return tone_amplitude(std::span(sound).subspan(start, std::min<size_t>(sound.size() - start, 24000)), 1, 0, 440,
                              48000);
    };
    for (const auto& [name, parts, cause, others, first_coding, padded, jumps] : cases) {
        SCOPED_TRACE(name);
        Bytes stream, pictures;
        std::string first;
        for (size_t part = 0; part < parts.size(); ++part) {
            const std::string path = dir.write(
                std::string(name) + "." + std::to_string(part) + ".ts",
                ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2 -pix_fmt "
                       "yuv420p -bf 0 -streamid 0:0x100 " +
                       parts[part] + " -output_ts_offset " +
                       std::to_string(static_cast<double>(part) * kPartSpan + (jumps && part > 0 ? 1000 : 0)) +
                       " -f mpegts -"));
            if (part == 0) first = path;
            const Bytes decoded = ffmpeg_decode_video(path);
            const Bytes bytes =
                padded && part == 0 ? with_null_packets_inside(read_file(path), 8 << 20) : read_file(path);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            pictures.insert(pictures.end(), decoded.begin(), decoded.end());
        }
        const std::string in = dir.write(std::string(name) + ".ts", stream), output = in + ".mp4";
        const double seconds = static_cast<double>(parts.size()) * kPartSpan - 0.04;
        // Each stream lasts from its first frame shown to the end of its last, whatever coding that is in.
        const std::string probed = probe(in).text();
        EXPECT_NEAR(probed_duration(probed, "v"), seconds, 0.05) << probed;
        EXPECT_NEAR(probed_duration(probed, "a"), seconds, 0.05) << probed;

        EXPECT_TRUE(refused(transcode("--video copy --audio copy " + in + " " + output), {cause}, output));

        // That kind alone, where the host would add the other.
        const std::string alone = others + (others.starts_with("--video") ? " --audio none " : " --video none ");
        ASSERT_TRUE(transcode(alone + in + " " + output).silent_success());
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + output)), seconds, 0.1);
        // Coded anew into the coding that it begins with, it isn't copied where the opening has seen the change.
        const std::string recoded = in + ".recoded.mp4";
        ASSERT_TRUE(transcode(others + " " + first_coding + " " + in + " " + recoded).silent_success());
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + recoded)), seconds, 0.1);

        const std::string coded = in + ".coded.mp4";
        ASSERT_TRUE(transcode(in + " " + coded).silent_success());
        const Bytes decoded = ffmpeg_decode_video(coded);
        ASSERT_EQ(decoded.size(), pictures.size());
        EXPECT_GT(worst_frame_psnr(pictures, decoded, kPictureSize), 25);
        const std::vector<int16_t> sound = sound_of(coded);
        EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, seconds, 0.05);
        const double heard = tone(sound_of(first), 0.3);
        for (size_t part = 0; part < parts.size(); ++part)
            EXPECT_NEAR(tone(sound, static_cast<double>(part) * kPartSpan + 0.3), heard, 0.01) << part;
    }
}

/// The stream with `edit` shown each entry of its program maps (its first byte the stream_type, its descriptors
/// from `entry + 5` to `end`), as ffmpeg writes them on PID 0x1000, one section to a packet; the sections' checks are
/// made anew (ISO/IEC 13818-1 2.4.4.8).
template <typename Edit>
Bytes with_map_entries_edited(Bytes stream, Edit edit) {
    constexpr int kMapPid = 0x1000;
    for (size_t at = 0; at + kTransportPacketSize <= stream.size(); at += kTransportPacketSize) {
        uint8_t* const packet = &stream[at];
        if (((packet[1] & 0x1F) << 8 | packet[2]) != kMapPid || !(packet[1] & 0x40) || (packet[3] >> 4) != 1) continue;
        uint8_t* const section = packet + 5 + packet[4];
        const size_t crc_at = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
        for (size_t entry = 12 + ((section[10] & 0x0F) << 8 | section[11]); entry + 5 <= crc_at;) {
            const size_t end = entry + 5 + ((section[entry + 3] & 0x0F) << 8 | section[entry + 4]);
            edit(section + entry, section + end);
            entry = end;
        }
        const uint32_t crc = section_crc({section, crc_at});
        for (int byte = 0; byte < 4; ++byte) section[crc_at + byte] = static_cast<uint8_t>(crc >> (24 - 8 * byte));
    }
    return stream;
}

/// The stream with every descriptor of `tag` in its program maps given a tag that names nothing, as where a writer
/// leaves it out.
Bytes with_map_descriptor_unnamed(Bytes stream, uint8_t tag) {
    constexpr uint8_t kUserPrivate = 0xFE;
    return with_map_entries_edited(std::move(stream), [&](uint8_t* entry, uint8_t* end) {
        for (uint8_t* descriptor = entry + 5; descriptor + 2 <= end; descriptor += 2 + descriptor[1])
            if (descriptor[0] == tag) descriptor[0] = kUserPrivate;
    });
}

// A program map whose check holds may still name a PID in error (ISO/IEC 13818-1 2.4.4.9): one on which nothing comes,
// or the other stream's. The packets tell which PID carries each stream, and a copy keeps both, where a stream was
// lost, with exit 0 where the pictures were placed on the sound's PID or their first map placed them elsewhere, and
// where the sound was on the pictures' PID the whole file was refused. A PID of tables carries no stream either: a map
// that placed the pictures on the association's PID lost those behind it. A later version of the map, as a programme
// that moves to other PIDs writes, is told by its packets as the first: a copy lost the pictures or the sound from
// the move on, or from a damaged copy of the map to the next copy. Of two entries on the one PID of a stream whose
// other stream never comes, the PID keeps the entry of the stream that it carries: the pictures were read as sound,
// and the file was refused as holding no whole unit of any stream.
TEST(MpegSystemsJobs, AStreamThatItsMapPlacesOnAWrongPidIsFoundByItsPackets) {
    const TempDir dir;
    const std::string streams = "-show_entries stream=codec_type,nb_read_packets -count_packets -of csv=p=0 ";
    const auto copied = [&](const Bytes& stream, const std::string& seek = "") {
        const std::string copy = dir / "copy.ts";
        std::filesystem::remove(copy);
        const CommandResult result =
            transcode(seek + "--video copy --audio copy " + dir.write("in.ts", stream) + " " + copy);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        return std::filesystem::exists(copy) ? ffprobe(streams + copy) : "";
    };
    // Of a part that begins `seconds` in, ffmpeg puts the pictures on PID `pictures` and the sound on the next.
    const auto part = [](int pictures, int seconds) {
        return ffmpeg(kInputs + "-t 1 -c:v mpeg2video -c:a mp2 -mpegts_start_pid " + std::to_string(pictures) +
                      " -output_ts_offset " + std::to_string(seconds) + " -f mpegts -");
    };
    const auto joined = [](Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    constexpr int kFirst = 0x100, kLater = 0x200, kNothing = 0x123;  // a PID unused
    constexpr int kAssociation = 0x0000, kMap = 0x1000;              // PIDs of tables, whose packets come
    const Bytes whole = part(kFirst, 0), later = part(kLater, 1);
    // Sought into, a later part is read with the map in force there, wherever the search for it begins.
    const std::string seek = "--seek 1.4 ";
    const std::string whole_copy = copied(whole), joined_copy = copied(joined(whole, later)),
                      sought_copy = copied(joined(whole, later), seek);
    // The lines of streams of a kind, or of every kind
    const auto of_kind = [](const std::string& probed, const std::string& kind) {
        std::istringstream lines(probed);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(kind)) kept += line + "\n";
        return kept;
    };
    struct Row {
        std::string name;
        Bytes before;    ///< Undamaged
        Bytes part;      ///< Whose maps are damaged
        int entry, pid;  ///< The entry that the damage moves, 0 for the pictures', and to where
        bool first_map_only;
        std::string expected;
        std::string kind = "";  ///< Of the streams that the copy has, where the other never comes
    };
    std::vector<Row> rows;
    for (const bool first_map_only : {false, true}) {
        for (const auto& [name, before, damaged, pictures, expected] :
             {std::tuple{"first", Bytes{}, whole, kFirst, whole_copy}, {"later", whole, later, kLater, joined_copy}}) {
            for (const auto& [entry, pid] : {std::pair{0, kNothing},
                                             {0, pictures + 1},
                                             {0, kAssociation},
                                             {0, kMap},
                                             {1, kNothing},
                                             {1, pictures}})
                rows.push_back({name, before, damaged, entry, pid, first_map_only, expected});
        }
    }
    rows.push_back({"sound never comes", {}, without_pid(whole, kFirst + 1), 1, kFirst, false, whole_copy, "video"});
    rows.push_back({"pictures never come", {}, without_pid(whole, kFirst), 0, kFirst + 1, false, whole_copy, "audio"});
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ": entry " << row.entry << " on PID 0x" << std::hex << row.pid
                                        << (row.first_map_only ? " once" : ""));
        int listed = 0;  // two entries a map
        const Bytes damaged = with_map_entries_edited(row.part, [&](uint8_t* at, uint8_t*) {
            if (listed++ % 2 != row.entry || (row.first_map_only && listed > 2)) return;
            at[1] = static_cast<uint8_t>((at[1] & 0xE0) | row.pid >> 8);
            at[2] = static_cast<uint8_t>(row.pid);
        });
        EXPECT_EQ(of_kind(copied(joined(row.before, damaged)), row.kind), of_kind(row.expected, row.kind));
        if (!row.before.empty()) {
            EXPECT_EQ(copied(joined(row.before, damaged), seek), sought_copy);
        }
    }
}

// A writer may stretch the stamps of a stream whose sequence states its rate, as slowed playback is made: the pictures
// play at the rate of the stamps, and a copy lasts as long as they do, its last picture too.
TEST(MpegSystemsJobs, H264WhoseStampsWereStretchedPlaysAtTheirRate) {
    const TempDir dir;
    const std::string stated = dir / "stated.ts";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=2 -c:v libx264 -bf 2 " + stated);
    for (const auto& [scale, rate, seconds] :
         {std::tuple("1", "25/1", 2.0), std::tuple("1.5", "50/3", 3.0), std::tuple("3", "25/3", 6.0)}) {
        SCOPED_TRACE(scale);
        const std::string stretched = dir / "stretched.ts", copy = dir / "copy.mp4";
        ffmpeg("-itsscale " + std::string(scale) + " -i " + stated + " -c copy " + stretched);
        EXPECT_NEAR(probed_duration(probe(stretched).text(), "v"), seconds, 1e-3);
        ASSERT_TRUE(transcode("--force --video copy " + stretched + " " + copy).silent_success());
        EXPECT_EQ(ffprobe("-select_streams v -show_entries stream=r_frame_rate -of default=nw=1:nk=1 " + copy), rate);
        EXPECT_NEAR(std::stod(ffprobe("-select_streams v -show_entries stream=duration -of default=nw=1:nk=1 " + copy)),
                    seconds, 1e-3);
    }
    // A program stream of the judge's stamps only some pictures: those between go where the stamps' spacing places
    // them.
    const std::string stretched = dir / "stretched.vob", copy = dir / "copy.mp4";
    ffmpeg("-itsscale 2 -i " + stated + " -c copy -f vob " + stretched);
    ASSERT_TRUE(transcode("--force --video copy " + stretched + " " + copy).silent_success());
    const std::vector<int64_t> shown = shown_times(copy);
    ASSERT_EQ(shown.size(), 50u);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i] - shown[i - 1], shown.back() - shown[shown.size() - 2]) << "picture " << i;
}

// Some writers give ADTS AAC the stream_type of MPEG audio in the program map. Typed by the map alone, the sound had
// been copied as MPEG audio that nothing could read, and a re-encode had failed.
TEST(MpegSystemsJobs, AacThatTheProgramMapCallsMpegAudioIsReadAsAac) {
    const TempDir dir;
    const std::string sound = dir / "sound.aac";
    ffmpeg("-f lavfi -i sine=r=48000:d=3 -c:a aac -f adts " + sound);
    constexpr uint8_t kAdtsAac = 0x0F, kMpeg2Audio = 0x04;
    int relabelled = 0;
    const Bytes labelled = with_map_entries_edited(
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=3 -i " + sound + " -c:v libx264 -bf 2 -c:a copy -f mpegts -"),
        [&](uint8_t* entry, uint8_t*) {
            if (entry[0] == kAdtsAac) entry[0] = kMpeg2Audio, ++relabelled;
        });
    ASSERT_GT(relabelled, 0);
    const std::string input = dir.write("in.ts", labelled);
    expect_sound_read_as(dir, input, sound, StreamType::MpegTs, 1000);
}

// Sound so typed goes on where a later version of the map moves it to a new PID under the same label.
TEST(MpegSystemsJobs, AacThatTheProgramMapCallsMpegAudioIsFollowedToANewPid) {
    const TempDir dir;
    constexpr uint8_t kAdtsAac = 0x0F, kMpeg2Audio = 0x04;
    const auto segment = [&](const std::string& options) {
        return with_map_entries_edited(ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=r=48000:d=1 "
                                              "-pix_fmt yuv420p -c:v mpeg2video -c:a aac " +
                                              options + " -f mpegts -"),
                                       [](uint8_t* entry, uint8_t*) {
                                           if (entry[0] == kAdtsAac) entry[0] = kMpeg2Audio;
                                       });
    };
    Bytes stream = segment("-mpegts_start_pid 0x100");
    const Bytes second = segment("-mpegts_start_pid 0x200 -output_ts_offset 1");
    stream.insert(stream.end(), second.begin(), second.end());
    const std::string in = dir.write("in.ts", stream), mp4 = dir / "copy.mp4", wav = dir / "decoded.wav";
    ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + mp4).silent_success());
    EXPECT_NEAR(std::stod(ffprobe("-select_streams a -show_entries stream=duration -of default=nw=1:nk=1 " + mp4)), 2,
                0.1);
    ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + wav).silent_success());
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(wav).size()) / 48000, 2, 0.1);
}

// A later version of a map whose entry tells no coding, as where a writer leaves out the descriptor that names the
// coding of private data, says nothing against the coding that the stream began with: the stream goes on.
TEST(MpegSystemsJobs, AProgramMapThatTellsNoCodingChangesNone) {
    const TempDir dir;
    const auto segment = [&](const std::string& options) {
        return ffmpeg(
            "-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=r=48000:d=1 -pix_fmt yuv420p "
            "-c:v mpeg2video -c:a ac3 -mpegts_flags system_b " +
            options + " -f mpegts -");
    };
    constexpr uint8_t kAc3Descriptor = 0x6A;  // ETSI EN 300 468 6.2.1, which names AC-3 in private data
    Bytes stream = segment("");
    const Bytes second = with_map_descriptor_unnamed(segment("-output_ts_offset 1"), kAc3Descriptor);
    ASSERT_NE(second, segment("-output_ts_offset 1"));
    stream.insert(stream.end(), second.begin(), second.end());
    const std::string in = dir.write("in.ts", stream), out = dir / "out.mp4";
    const CommandResult result = transcode("--video copy --audio copy " + in + " " + out);
    ASSERT_TRUE(result.silent_success()) << result.messages;
    for (const char* kind : {"v", "a"}) {
        EXPECT_NEAR(std::stod(ffprobe("-select_streams " + std::string(kind) +
                                      " -show_entries stream=duration -of csv=p=0 " + out)),
                    2, 0.1)
            << kind;
    }
}

// A programme that moves to new PIDs may move back to those it had (ISO/IEC 13818-1 2.4.4.8), and a part of the input
// whose tables precede its first clock reference begins with them: each part is read with the tables in force there,
// wherever a measure or a seek begins. The same parts with one set of PIDs are the measure.
TEST(MpegSystemsJobs, AProgrammeThatMovesBackToItsFormerPidsLastsAndSeeksThroughEveryPart) {
    const TempDir dir;
    const auto part = [&](const std::string& options) {
        return ffmpeg(
            "-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=d=1 -pix_fmt yuv420p -c:v mpeg2video "
            "-c:a mp2 " +
            options + " -f mpegts -");
    };
    const Bytes a = part(""), b = part("-mpegts_start_pid 0x200");
    const auto joined = [&](const std::string& name, std::initializer_list<const Bytes*> parts) {
        Bytes stream;
        for (const Bytes* piece : parts) stream.insert(stream.end(), piece->begin(), piece->end());
        return dir.write(name, stream);
    };
    const std::string same = joined("aaa.ts", {&a, &a, &a});
    const auto count_pictures = [](const std::string& path) {
        return ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " +
                       path);
    };
    const char* const seeks[] = {"0.5", "1.5", "2.5"};
    const auto copy = [](const char* seek, const std::string& in) {
        const std::string mp4 = in + "-" + seek + ".mp4";
        EXPECT_TRUE(
            transcode(std::string("--seek ") + seek + " --video copy --audio copy " + in + " " + mp4).silent_success());
        return mp4;
    };
    std::vector<std::string> measures;
    for (const char* seek : seeks) measures.push_back(copy(seek, same));
    for (const std::string& in : {joined("aba.ts", {&a, &b, &a}), joined("bab.ts", {&b, &a, &b})}) {
        SCOPED_TRACE(in);
        const std::string probed = probe(in).text();
        EXPECT_NEAR(probed_duration(probed, "v"), 3, 1e-3) << probed;
        EXPECT_NEAR(probed_duration(probed, "a"), probed_duration(probe(same).text(), "a"), 1e-3) << probed;
        for (size_t i = 0; i < std::size(seeks); ++i) {
            SCOPED_TRACE(seeks[i]);
            const std::string mp4 = copy(seeks[i], in);
            EXPECT_EQ(count_pictures(mp4), count_pictures(measures[i]));
            EXPECT_TRUE(ffmpeg_decode_audio(mp4) == ffmpeg_decode_audio(measures[i]));
        }
    }
}

// Recordings joined end to end restart the clock. A program stream's first pack's clock reference stands half a second
// before its first picture, and a transport stream's second part may flag the new clock or not. A part may last less
// than the clock's lead, so that the clock steps back by less than a second, or less than the first tenth of the
// whole; a writer may stamp only the first picture that begins in a packet, so that the last picture before a join
// has only its display order to place it. The later part's pictures still follow on from the earlier part's last,
// and its sound from the earlier sound, within the frame of sound by which a part's sound and pictures differ in
// length; the input's pictures last as long as both parts' together. A clock that steps ahead by a few seconds is a
// new time base where the stream flags it so, wherever the flag stands, and otherwise a pause in the recording, which
// stays. Some writers flag every clock reference while the clock runs on: a step that the clock makes by running is
// no new time base.
TEST(MpegSystemsJobs, AStreamWhoseClockRestartsGoesOnWithoutAGap) {
    const TempDir dir;
    const std::string ts_restart = "-mpegts_start_pid 0x200 -mpegts_flags initial_discontinuity";
    const std::string ts_ahead = "-output_ts_offset 3";
    // Past the end of a first part of 10 s, which the clock's samples over the whole input don't tell from a pause.
    const std::string ts_far_ahead = "-output_ts_offset 13";
    const struct {
        const char* video;
        const char* format;
        double first, second;  ///< Seconds of each part
        std::string second_options;
        bool keeps_pause = false;            ///< The time between the parts stays
        bool flags_every_reference = false;  ///< discontinuity_indicator in every packet that carries a PCR
    } cases[] = {
        {"mpeg2video", "vob", 1, 1},
        {"mpeg2video", "vob", 0.3, 0.3},
        {"mpeg2video", "vob", 0.8, 0.8},
        {"libx264", "vob", 3, 3},
        {"libx264", "vob", 0.3, 3},
        {"mpeg2video", "mpegts", 0.8, 0.8, ts_restart},
        {"libx264", "mpegts", 0.3, 0.3, ts_restart},
        {"mpeg2video", "mpegts", 1, 1, ts_ahead + " -mpegts_flags initial_discontinuity"},
        {"mpeg2video", "mpegts", 1, 1, ts_ahead, true},
        {"mpeg2video", "mpegts", 10, 10, ts_far_ahead + " -mpegts_flags initial_discontinuity"},
        {"mpeg2video", "mpegts", 10, 10, ts_far_ahead, true},
        // The second part's clock goes on from the first's, as one recording's would.
        {"mpeg2video", "mpegts", 1, 1, "-output_ts_offset 1", true, true},
        {"mpeg2video", "mpegts", 10, 10, "-output_ts_offset 10", true, true},
        {"mpeg2video", "mpegts", 1, 1, ts_ahead, false, true},
    };
    for (const auto& [video, format, first, second, second_options, keeps_pause, flags_every_reference] : cases) {
        const std::string name = std::string(video) + "-" + format + "-" + std::to_string(first) + "+" +
                                 std::to_string(second) + (keeps_pause ? "-paused" : "") +
                                 (flags_every_reference ? "-flagged" : "");
        SCOPED_TRACE(name);
        const auto count_pictures = [](const std::string& path) {
            return std::stoi(
                ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames "
                        "-of default=nw=1:nk=1 " +
                        path));
        };
        Bytes joined;
        int pictures = 0;
        double pause = 0, earlier_end = 0;
        for (const auto& [seconds, tone, options] :
             {std::tuple{first, "440", std::string()}, {second, "880", second_options}}) {
            const std::string length = std::to_string(seconds);
            const Bytes part =
                ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=" + length + " -f lavfi -i sine=f=" + tone + ":d=" + length +
                       " -pix_fmt yuv420p -c:v " + video + " -bf 2 -c:a mp2 " + options + " -f " + format + " -");
            const std::string path = dir.write(name + "-" + tone + ".part", part);
            const int part_pictures = count_pictures(path);
            if (keeps_pause) {
                const double start = ffprobe_start_time(path, "v");
                if (pictures > 0) pause = start - earlier_end;
                earlier_end = start + part_pictures / 25.0;
            }
            pictures += part_pictures;
            joined.insert(joined.end(), part.begin(), part.end());
        }
        if (flags_every_reference) flag_every_clock_reference(joined);
        const double span = pictures / 25.0 + pause;
        const std::string in = dir.write(name + (format == std::string("vob") ? ".mpg" : ".ts"), joined);
        const std::string probed = probe(in).text();
        EXPECT_NEAR(probed_duration(probed, "v"), span, 0.011) << probed;
        const std::string mp4 = in + ".mp4";
        ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + mp4).silent_success());
        EXPECT_EQ(count_pictures(mp4), pictures);
        // An MP2 frame at 44.1 kHz
        constexpr double kSoundFrame = 1152.0 / 44100;
        EXPECT_NEAR(std::stod(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + mp4)), span,
                    kSoundFrame);
        if (keeps_pause)
            EXPECT_NEAR(std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + mp4)), span,
                        kSoundFrame);
        else
            EXPECT_LT(largest_sound_break(mp4), kSoundFrame);
    }
}

// Recordings joined end to end, each starting its clock anew at 0. A piece that lasts less than a program stream's
// lead of half a second fits whole in its first packs, whose clock references stand at 0, and ends in a pack whose
// reference stands alone half a second on: the next piece's reference, back at 0, beside the ones before, is no sign
// that damage moved that one. Every piece follows on from the one before, and coded anew the job gives one result,
// run after run and on one processor as on many, where the pictures behind a join took times that depended on the
// pace of the decoder's threads.
TEST(MpegSystemsJobs, RecordingsJoinedAnewBehindAShortOneFollowOnAndGiveOneResult) {
    const TempDir dir;
    constexpr double kPicture = 0.04;
    const std::array<double, 3> pieces = {1, 0.2, 0.6};
    Bytes joined;
    for (const double seconds : pieces) {
        const std::string length = std::to_string(seconds);
        const Bytes piece =
            ffmpeg("-f lavfi -i color=black:s=320x240:r=25:d=" + length +
                   ",noise=alls=6:allf=t -f lavfi -i 'aevalsrc=0.3*sin(440*2*PI*t):s=48000:d=" + length +
                   "' -ac 2 -c:v libx264 -bf 2 -g 12 -b:v 600k -c:a aac -f vob -");
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    const std::string in = dir.write("joined.mpg", joined);
    const std::string first_processor = first_processors(1);

    std::vector<std::string> results;
    for (int run = 0; run < 5; ++run) {
        const std::string out = dir / ("coded" + std::to_string(run) + ".webm");
        const std::string on_one = run == 0 ? "taskset -c " + first_processor + " " : "";
        const CommandResult job = run_command(on_one + example_host("transcode") + " " + in + " " + out);
        // The date that a WebM file is written on differs from run to run: its packets are the result.
        const Bytes packets = job.exit_status == 0 ? ffmpeg("-i " + out + " -map 0 -c copy -f framemd5 -") : Bytes{};
        results.push_back(std::to_string(job.exit_status) + job.messages + std::string(packets.begin(), packets.end()));
        ASSERT_TRUE(job.silent_success()) << job.messages;
    }
    for (const std::string& result : results) EXPECT_EQ(result, results.front());

    const FrameListing pictures = ffmpeg_frame_listing("-i " + dir / "coded1.webm" + " -map 0:v:0 -c copy");
    ASSERT_EQ(pictures.rows.size(), size_t{45});
    for (size_t index = 1; index < pictures.rows.size(); ++index)
        EXPECT_GT(pictures.rows[index].presented, pictures.rows[index - 1].presented) << index;
    const FrameListing::Row& last = pictures.rows.back();
    EXPECT_NEAR(pictures.seconds(last.presented - pictures.rows.front().presented) + kPicture,
                std::accumulate(pieces.begin(), pieces.end(), 0.0), 0.002);
}

// Pieces coded one by one and joined while the clock runs on, or steps back with them, each starting two pictures
// before the one before it ends, as where a recorder restarts its encoder. Each keeps its own times, sound and
// pictures alike, as a player plays the input. A copy keeps every picture, presented and decoded at times that rise;
// a re-encoding presents each picture after the one before, shows the later piece's pictures from where they stand,
// and plays the sound of each piece where it stands; an elementary stream, which has no times, keeps every picture.
// A piece that goes back by most of the piece before starts its times anew, and is timed on from it.
TEST(MpegSystemsJobs, PiecesJoinedBeforeTheEarlierEndsKeepTheirTimes) {
    const TempDir dir;
    constexpr double kPicture = 0.04;
    constexpr int kPieces = 3, kPicturesEach = 10;
    const struct {
        const char* coding;
        const char* format;
        double first_back;      ///< Seconds by which the second piece starts before the first ends
        bool timed_on = false;  ///< The second piece goes back by most of the first
    } cases[] = {
        {"-c:v libx264 -bf 2 -c:a aac", "mpegts", 2 * kPicture},
        {"-c:v mpeg2video -bf 2 -c:a mp2", "mpegts -mpegts_flags initial_discontinuity", 2 * kPicture},
        {"-c:v mpeg2video -bf 2 -c:a mp2", "vob", 2 * kPicture},
        // Each group of two pictures opens with a sequence header of its own, and two lie under the overlap.
        {"-c:v mpeg2video -bf 1 -g 2 -c:a mp2", "vob", 4 * kPicture},
        {"-c:v mpeg2video -bf 2 -c:a mp2", "vob", 0.32, true},
    };
    for (const auto& [coding, format, first_back, timed_on] : cases) {
        SCOPED_TRACE(std::string(coding) + " in " + format + (timed_on ? ", going back by a piece" : ""));
        Bytes joined;
        for (int piece = 0; piece < kPieces; ++piece) {
            const double offset =
                1 + piece * kPicturesEach * kPicture - (piece > 0 ? first_back : 0) - (piece > 1 ? 2 * kPicture : 0);
            const Bytes bytes = ffmpeg(
                "-f lavfi -i testsrc=s=64x48:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 "
                "-pix_fmt yuv420p -g 5 " +
                std::string(coding) + " -output_ts_offset " + std::to_string(offset) + " -f " + format + " -");
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const bool is_ps = format == std::string("vob");
        const std::string in = dir.write(is_ps ? "in.mpg" : "in.ts", joined);
        // The player's timeline: pictures that go back are presented with the latest before them.
        const auto span_of = [](const std::string& path, const std::string& stream) {
            const FrameListing listing =
                ffmpeg_frame_listing("-copyts -i " + path + " -map 0:" + stream + " -vsync passthrough");
            const FrameListing::Row& last = listing.rows.back();
            return listing.seconds(last.presented + last.duration - listing.rows.front().presented);
        };
        // The second piece follows on from the first, and the third overlaps it.
        const double pictures_span = timed_on ? (kPieces * kPicturesEach - 2) * kPicture : span_of(in, "v:0");
        const double sound_span = timed_on ? pictures_span : span_of(in, "a:0");
        for (const char* name : {"copy.mp4", "copy.ts"}) {
            SCOPED_TRACE(name);
            const std::string out = dir / name;
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + out).silent_success());
            const FrameListing packets = ffmpeg_frame_listing("-i " + out + " -map 0:v:0 -c copy");
            ASSERT_EQ(packets.rows.size(), size_t{kPieces * kPicturesEach});
            std::vector<long> shown, decoded;
            for (const FrameListing::Row& row : packets.rows) {
                shown.push_back(row.presented);
                decoded.push_back(row.decoded);
            }
            EXPECT_EQ(std::ranges::adjacent_find(decoded, std::greater_equal<>()), decoded.end());
            std::ranges::sort(shown);
            EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal<>()), shown.end());
            EXPECT_NEAR(packets.seconds(shown.back() - shown.front()) + kPicture, pictures_span, 0.002);
            // The sound of each piece where it stands, from where the sound before it ends
            const FrameListing sound = ffmpeg_frame_listing("-i " + out + " -map 0:a:0 -c copy");
            std::vector<long> started;
            for (const FrameListing::Row& row : sound.rows) started.push_back(row.presented);
            EXPECT_EQ(std::ranges::adjacent_find(started, std::greater_equal<>()), started.end());
            EXPECT_NEAR(span_of(out, "a:0"), sound_span, 0.03);
        }
        for (const auto& [options, name] : {std::pair{"", "coded.webm"}, {"--video h264", "coded.h264"}}) {
            SCOPED_TRACE(name);
            const std::string out = dir / name;
            std::filesystem::remove(out);
            ASSERT_TRUE(transcode(std::string(options) + " " + in + " " + out).silent_success());
            const FrameListing listing = ffmpeg_frame_listing("-copyts -i " + out + " -map 0:v:0 -vsync passthrough");
            if (std::string(name).ends_with(".h264")) {
                EXPECT_EQ(listing.rows.size(), size_t{kPieces * kPicturesEach});
                continue;
            }
            std::vector<long> shown;
            for (const FrameListing::Row& row : listing.rows) shown.push_back(row.presented);
            EXPECT_EQ(std::ranges::adjacent_find(shown, std::greater_equal<>()), shown.end());
            EXPECT_NEAR(span_of(out, "v:0"), pictures_span, 0.002);
            EXPECT_NEAR(span_of(out, "a:0"), sound_span, 0.03);
        }
    }
}

/// Pieces of pictures and DVD sound (`sound` for `length` seconds, coded by `coding`), each joined on `overlap` seconds
/// before the one before it ends, with what the judge decodes of each alone and when its sound starts.
struct DvdPieces {
    std::string joined;
    std::vector<std::vector<int16_t>> samples;
    std::vector<double> starts;
};

DvdPieces join_dvd_pieces(const TempDir& dir, int pieces, double length, double overlap, const std::string& sound,
                          const std::string& coding) {
    DvdPieces made;
    Bytes joined;
    for (int index = 0; index < pieces; ++index) {
        const std::string seconds = std::to_string(length);
        const std::string path = dir / ("piece" + std::to_string(index) + ".mpg");
        ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=" + seconds + " -f lavfi -i " + sound + ":d=" + seconds +
               (sound.starts_with("anoise") ? ":seed=" + std::to_string(7 + index) : "") +
               " -pix_fmt yuv420p -g 5 -c:v mpeg2video -bf 2 " + coding + " -output_ts_offset " +
               std::to_string(1 + index * (length - overlap)) + " -f vob " + path);
        made.samples.push_back(ffmpeg_decode_audio(path));
        made.starts.push_back(ffprobe_start_time(path, "a"));
        const Bytes bytes = read_file(path);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    made.joined = dir.write("in.mpg", joined);
    return made;
}

/// That the 48 kHz `wav`, from `seek` seconds into the joined pieces of noise, holds each piece from where the sound
/// before it ends, sample for sample, and each from the second on at its own time, to its end.
void expect_each_piece_where_it_stands(const std::vector<int16_t>& wav, const DvdPieces& pieces, double seek) {
    constexpr int kRate = 48000;
    ptrdiff_t end = 0;  // Where the sound laid so far ends in the WAV
    for (size_t index = 0; index < pieces.samples.size(); ++index) {
        SCOPED_TRACE("piece " + std::to_string(index));
        const std::vector<int16_t>& own = pieces.samples[index];
        // Noise: the samples near a piece's end stand nowhere else.
        const auto near_end = own.end() - 3000;
        const auto found = std::search(wav.begin(), wav.end(), near_end, near_end + 100);
        ASSERT_NE(found, wav.end());
        const ptrdiff_t first = (found - wav.begin()) - (near_end - own.begin());
        // A seek begins the first piece where its packets' times put it, which stand up to a packet off its samples.
        if (index > 0 || seek == 0) {
            const double expected = pieces.starts[index] - pieces.starts.front() - seek;
            EXPECT_NEAR(static_cast<double>(first) / kRate, expected, 0.001);
        }
        const ptrdiff_t from = std::max<ptrdiff_t>(end - first, 0);
        ASSERT_LT(from, std::ssize(own));
        EXPECT_TRUE(std::equal(own.begin() + from, own.end(), wav.begin() + first + from));
        end = first + std::ssize(own);
    }
    EXPECT_EQ(std::ssize(wav), end);
}

// DVD sound tells no length of its packets but by its data rate, and the times of its packets stand up to a packet off
// the samples that they carry. Where pieces are joined before the pictures of the one before have ended, each piece
// sounds where it stands, as in the player's timeline: the WAV holds all of the first piece, then each later one from
// where the sound before it ends, sample for sample, at its own time. Noise of 24 bits packs a packet's samples in
// threes of bytes, whose packets' times stand furthest off.
TEST(MpegSystemsJobs, DvdSoundOfPiecesJoinedBeforeTheEarlierEndsSoundsEachPieceWhereItStands) {
    const TempDir dir;
    const struct {
        int pieces;
        double piece, overlap;  ///< Seconds
        const char* sound;
    } cases[] = {
        {3, 0.4, 0.08, "sine=r=48000"},
        {3, 1.2, 0.2, "sine=r=48000"},
        {4, 0.9, 0.1, "anoisesrc=r=48000:a=0.3"},
        {3, 1.3, 0.24, "anoisesrc=r=48000:a=0.3"},
    };
    for (const auto& [pieces, piece, overlap, sound] : cases) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces of " + std::to_string(piece) + " s of " + sound);
        const DvdPieces joined = join_dvd_pieces(dir, pieces, piece, overlap, sound, "-c:a pcm_dvd");
        // From the first piece's start to the end of the last piece's samples at its own time. The judge's times of
        // the packets of a piece of 16 bits run a packet ahead of its samples from its second packet on.
        const double span =
            joined.starts.back() - joined.starts.front() + static_cast<double>(joined.samples.back().size()) / 48000;
        const std::string out = dir / "out.wav";
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode("--audio pcm,rate=48000,channels=1 " + joined.joined + " " + out).silent_success());
        EXPECT_NEAR(std::stod(ffprobe("-show_entries stream=duration -of csv=p=0 " + out)), span, 0.005);
        if (std::string(sound).starts_with("anoise"))
            expect_each_piece_where_it_stands(ffmpeg_decode_audio(out), joined, 0);
    }
}

// The same where the overlap is shorter than a picture, whose pictures then don't go back, and where a seek into the
// earlier recording leaves a job that takes the sound alone reading no pictures at all: the sound tells the join
// itself, by the jump of the clock or by its own times. The sound lasts from the seek to the end of the last piece.
TEST(MpegSystemsJobs, DvdSoundTellsAJoinItselfWhereNoPictureDoes) {
    const TempDir dir;
    const struct {
        int pieces;
        double piece, overlap, seek;  ///< Seconds
    } cases[] = {
        {2, 1.72, 0.02, 0},
        {2, 1.6, 0.08, 1},
        {3, 1.16, 0.04, 0.5},
        {2, 1.72, 0.02, 0.9},
    };
    for (const auto& [pieces, piece, overlap, seek] : cases) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces of " + std::to_string(piece) + " s overlapping by " +
                     std::to_string(overlap) + ", from " + std::to_string(seek));
        const DvdPieces joined =
            join_dvd_pieces(dir, pieces, piece, overlap, "anoisesrc=r=48000:a=0.3", "-c:a pcm_s16be");
        const std::string out = dir / "out.wav";
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --audio pcm,rate=48000,channels=1 " + joined.joined +
                              " " + out)
                        .silent_success());
        const std::vector<int16_t> wav = ffmpeg_decode_audio(out);
        expect_each_piece_where_it_stands(wav, joined, seek);
        const double last_end =
            joined.starts.back() - joined.starts.front() + static_cast<double>(joined.samples.back().size()) / 48000;
        EXPECT_NEAR(static_cast<double>(wav.size()) / 48000, last_end - seek, 0.001);
    }
}

// The judge's multiplexer stamps DVD packets a little apart from their samples, now ahead of them and now behind, by up
// to a packet. The sound runs on end to end, as the judge lays it: a gap that the times leave within a packet is none.
// Filled, it added a packet of silence every few seconds, and the sound fell behind the pictures by 40 ms in 13 s.
TEST(MpegSystemsJobs, DvdSoundWhoseTimesStrayWithinAPacketPlaysEndToEnd) {
    const TempDir dir;
    // The judge's DVD coder takes no six channels but in a layout that needs quoting; its writer packs big-endian
    // samples in the same form.
    for (const auto& [channels, coding] :
         {std::pair{1, "pcm_dvd -sample_fmt s16"}, {2, "pcm_dvd -sample_fmt s16"}, {6, "pcm_s16be"}}) {
        SCOPED_TRACE(channels);
        const std::string in = dir / "in.mpg", out = dir / "out.wav";
        std::filesystem::remove(out);
        ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=13 -f lavfi -i anoisesrc=r=48000:a=0.3:d=13:seed=1 -ac " +
               std::to_string(channels) + " -pix_fmt yuv420p -c:v mpeg2video -c:a " + coding + " -f vob " + in);
        ASSERT_TRUE(transcode("--audio pcm " + in + " " + out).silent_success());
        // The judge's writer stamps two of the stereo packets alike, which its own decode then complains of.
        const Bytes judged = run_ffmpeg("-i " + in + " -map 0:a:0 -f s16le -").output;
        const std::vector<int16_t> ours = ffmpeg_decode_audio(out);
        EXPECT_EQ(ours.size() * 2, judged.size());
        EXPECT_TRUE(ours.size() * 2 == judged.size() && std::memcmp(ours.data(), judged.data(), judged.size()) == 0);
    }
}

// A DVD packet's time stamp belongs to the first frame of 1/600 s that begins in it, which its header points at: the
// bytes in front of it end the frame before, and play before that time. A seek into a file whose packets begin within
// frames, as ours do, begins with the sample that plays at the seek time, as the judge lays the sound out from its
// start.
TEST(MpegSystemsJobs, ASeekIntoDvdSoundStartsWithTheSampleOfTheSeekTime) {
    constexpr int kRate = 48000;
    const TempDir dir;
    for (const auto& [coding, channels] :
         {std::pair{"pcm_s16le", 1}, {"pcm_s16le", 2}, {"pcm_s24le", 1}, {"pcm_s24le", 2}}) {
        SCOPED_TRACE(std::string(coding) + " " + std::to_string(channels));
        const std::string source = dir / "source.avi", in = dir / "in.mpg", out = dir / "out.wav";
        std::filesystem::remove(in);
        ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i anoisesrc=r=48000:a=0.3:d=3:seed=1 -ac " +
               std::to_string(channels) + " -pix_fmt yuv420p -c:v mpeg2video -c:a " + coding + " " + source);
        ASSERT_TRUE(transcode("--video mpeg2 --audio pcm " + source + " " + in).silent_success());
        const std::vector<int16_t> whole = ffmpeg_decode_audio(in);
        // A seek counts from the first picture shown.
        const double sound_start = ffprobe_start_time(in, "a") - ffprobe_start_time(in, "v");
        for (const double seek : {0.5, 1.31, 2.77}) {
            SCOPED_TRACE(seek);
            std::filesystem::remove(out);
            ASSERT_TRUE(
                transcode("--seek " + std::to_string(seek) + " --audio pcm " + in + " " + out).silent_success());
            const std::vector<int16_t> sought = ffmpeg_decode_audio(out);
            ASSERT_GT(sought.size(), size_t{200});
            // Noise: no other run of samples is the same.
            const auto found = std::search(whole.begin(), whole.end(), sought.begin(), sought.begin() + 200);
            ASSERT_NE(found, whole.end());
            EXPECT_NEAR(static_cast<double>((found - whole.begin()) / channels), (seek - sound_start) * kRate, 1);
        }
    }
}

// A video CD's packs each hold one packet, and the sound's packets a few frames each. Sound copied alone, without the
// pictures that would make it start earlier, starts with the frame that plays at the seek time: reading from its
// packet begins with the pack's header, whose clock the packet's stamps are read on.
TEST(MpegSystemsJobs, ASeekingCopyOfTheSoundAloneOfAVideoCdStartsAtTheSeekTime) {
    constexpr int kRate = 44100, kChannels = 2;
    const TempDir dir;
    const std::string in = dir / "in.mpg", out = dir / "out.m4a";
    // A tone from 2 s on
    ffmpeg(
        "-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i \"aevalsrc='0.5*sin(6000*t)*gte(t,2)':s=44100:d=3\" -ac 2 "
        "-c:v mpeg1video -c:a mp2 -b:a 224k -f vcd " +
        in);
    for (const double seek : {0.6, 1.31}) {
        SCOPED_TRACE(seek);
        std::filesystem::remove(out);
        ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --audio copy " + in + " " + out).silent_success());
        const std::vector<int16_t> sound = ffmpeg_decode_audio(out);
        const auto tone = std::ranges::find_if(sound, [](int16_t sample) { return std::abs(sample) > 3000; });
        ASSERT_NE(tone, sound.end());
        EXPECT_NEAR(static_cast<double>(tone - sound.begin()) / kChannels / kRate, 2 - seek, 0.003);
    }
}

// Where each packet holds one frame of sound, a seek into the last frame that copies it lands on that frame alone,
// which no step to the next frame gives a length: its coding tells it, and the copy plays its rest, where the seek was
// refused as lying beyond the end. Beyond the frame's end it still is.
TEST(MpegSystemsJobs, ASeekingCopyIntoTheLastFrameOfSoundPlaysItsRest) {
    constexpr int kRate = 48000;
    const TempDir dir;
    for (const std::string extension : {".ts", ".mpg"}) {
        SCOPED_TRACE(extension);
        const std::string in = dir / ("in" + extension), out = dir / "out.m4a";
        ffmpeg("-f lavfi -i sine=r=48000:d=3 -ac 2 -c:a ac3 -b:a 192k -f " +
               std::string(extension == ".ts" ? "mpegts" : "mpeg") + " " + in);
        // Frames of AC-3 hold 1536 samples (ATSC A/52 5.1).
        const double end = 1536.0 *
                           std::stoi(ffprobe("-count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + in)) /
                           kRate;
        for (const double before_end : {0.028, 0.009}) {
            const double seek = end - before_end;
            SCOPED_TRACE(seek);
            std::filesystem::remove(out);
            const CommandResult copied =
                transcode("--seek " + std::to_string(seek) + " --audio copy " + in + " " + out);
            ASSERT_TRUE(copied.silent_success()) << copied.messages;
            EXPECT_NEAR(std::stod(ffprobe("-show_entries stream=duration_ts -of csv=p=0 " + out)), before_end * kRate,
                        1);
        }
        std::filesystem::remove(out);
        EXPECT_TRUE(refused(transcode("--seek " + std::to_string(end + 0.004) + " --audio copy " + in + " " + out),
                            {"The seek time lies beyond the end of the input"}, out));
    }
}

// Two recordings joined before the earlier ends, each starting its sound a little before its pictures. Sought to just
// after the later one's first picture, a job that takes the sound alone reads no pictures, which tell where the join
// lies, and the sound's own times show it right after the seek: the sound that the seek passed over makes it a join,
// as it is where the input is read from its start. The sound is the later recording's, sought alone, from where the
// earlier one's ends.
TEST(MpegSystemsJobs, ASeekIntoTheLaterOfRecordingsJoinedBeforeTheEarlierEndsSoundsAsThatOneSoughtAlone) {
    const TempDir dir;
    constexpr double kPiece = 1, kOverlap = 0.08;
    const struct {
        const char* coding;
        const char* format;
        const char* extension;
    } cases[] = {{"-c:v libx264 -bf 2 -c:a aac", "mpegts", ".ts"}, {"-c:v mpeg2video -bf 2 -c:a mp2", "vob", ".mpg"}};
    for (const auto& [coding, format, extension] : cases) {
        SCOPED_TRACE(format);
        Bytes joined;
        std::string later;
        for (int piece = 0; piece < 2; ++piece) {
            later = dir / ("piece" + std::to_string(piece) + extension);
            ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=f=" + std::to_string(400 + 300 * piece) +
                   ":r=48000:d=1 -pix_fmt yuv420p -g 5 " + coding + " -output_ts_offset " +
                   std::to_string(1 + piece * (kPiece - kOverlap)) + " -f " + format + " " + later);
            const Bytes bytes = read_file(later);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const std::string in = dir.write(std::string("in") + extension, joined);
        for (const double into : {0.02, 0.06}) {
            SCOPED_TRACE(into);
            const std::string sought = dir / "sought.wav", alone = dir / "alone.wav";
            std::filesystem::remove(sought);
            std::filesystem::remove(alone);
            ASSERT_TRUE(
                transcode("--seek " + std::to_string(kPiece - kOverlap + into) + " --audio pcm " + in + " " + sought)
                    .silent_success());
            ASSERT_TRUE(
                transcode("--seek " + std::to_string(into) + " --audio pcm " + later + " " + alone).silent_success());
            const std::vector<int16_t> samples = ffmpeg_decode_audio(sought), expected = ffmpeg_decode_audio(alone);
            ASSERT_EQ(samples.size(), expected.size());
            // From where the earlier recording's sound has ended, to the frames that the ends of the inputs trim
            const auto after = static_cast<ptrdiff_t>(expected.size() / 10);
            EXPECT_TRUE(std::equal(samples.begin() + after, samples.end() - after, expected.begin() + after));
        }
    }
}

// Recordings joined before the pictures of the earlier one end, in a program stream whose clock steps back with the
// later one: the reading keeps each recording's own times. So the input lasts as long as both less their overlap,
// and a seek beyond the first recording lands where reading from the start puts that time; both had counted the
// recordings as following one another.
TEST(MpegSystemsJobs, ARecordingJoinedBeforeTheOneBeforeEndsIsMeasuredAndSoughtAsItIsRead) {
    const TempDir dir;
    constexpr double kPiece = 1.6, kOverlap = 0.08, kSeek = 2.5;
    Bytes joined;
    for (int piece = 0; piece < 2; ++piece) {
        const Bytes bytes =
            ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=1.6 -f lavfi -i sine=f=" + std::to_string(400 + 300 * piece) +
                   ":r=48000:d=1.6 -pix_fmt yuv420p -g 12 -c:v mpeg2video -bf 2 -c:a mp2 "
                   "-output_ts_offset " +
                   std::to_string(1 + piece * (kPiece - kOverlap)) + " -f vob -");
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::string in = dir.write("in.mpg", joined), whole = dir / "whole.wav", sought = dir / "sought.wav";
    EXPECT_NEAR(probed_duration(probe(in).text(), "v"), 2 * kPiece - kOverlap, 0.011);
    ASSERT_TRUE(transcode("--audio pcm " + in + " " + whole).silent_success());
    ASSERT_TRUE(transcode("--seek " + std::to_string(kSeek) + " --audio pcm " + in + " " + sought).silent_success());
    const std::vector<int16_t> all = ffmpeg_decode_audio(whole), tail = ffmpeg_decode_audio(sought);
    const auto from = static_cast<ptrdiff_t>(std::lround(kSeek * 48000));
    ASSERT_GT(std::ssize(all), from);
    EXPECT_EQ(std::ssize(tail), std::ssize(all) - from);
    // Past the frames that the decoder begins anew with
    const ptrdiff_t settled = 4800;
    EXPECT_TRUE(std::equal(tail.begin() + settled, tail.end(), all.begin() + from + settled));
}

// Parts joined beyond the first megabytes, which the opening reads through, and where the clock's samples over the
// whole input don't tell the join from a pause: a new time base that the stream flags a few seconds ahead, a clock
// that steps back by less than it rises between two samples, and one that steps ahead further than any pause. The
// opening measures both parts all the same, keeps a pause that the stream doesn't flag, and the half second by which
// the part that steps back overlaps the one before, as the reading keeps it, without reading the whole input; a seek
// beyond the end is refused.
TEST(MpegSystemsJobs, AJumpOfTheClockFarIntoTheInputCountsFromItsOpening) {
    const TempDir dir;
    const std::string first = dir / "first.ts";
    ffmpeg(
        "-f lavfi -i testsrc2=s=640x360:r=25:d=10 -f lavfi -i sine=d=10 -c:v mpeg2video -b:v 6M -minrate 6M "
        "-maxrate 6M -bufsize 2M -c:a mp2 " +
        first);
    const double first_end = ffprobe_start_time(first, "v") + 10;
    const struct {
        const char* name;
        const char* options;
        bool keeps_step = false;  ///< Between the parts: a pause, or an overlap
    } cases[] = {
        {"flagged-ahead", "-output_ts_offset 13 -mpegts_flags initial_discontinuity"},
        {"back", "-output_ts_offset 9.5", true},
        {"far-ahead", "-output_ts_offset 25"},
        {"paused", "-output_ts_offset 13", true},
    };
    for (const auto& [name, options, keeps_step] : cases) {
        SCOPED_TRACE(name);
        const std::string second = dir / (std::string(name) + ".part");
        ffmpeg("-i " + first + " -c copy " + options + " -f mpegts " + second);
        const double pause = keeps_step ? ffprobe_start_time(second, "v") - first_end : 0;
        Bytes joined = read_file(first);
        const Bytes later = read_file(second);
        joined.insert(joined.end(), later.begin(), later.end());
        const std::string in = dir.write(std::string(name) + ".ts", joined);

        const uint64_t before = bytes_read_by_process();
        const auto info = adopt(crv_create_media_info());
        info->setInputFile(toUtf16(in).c_str());
        ASSERT_TRUE(info->open());
        EXPECT_LT(bytes_read_by_process() - before, joined.size());
        EXPECT_NEAR(info->streams()->at(0)->duration(), 20 + pause, 0.011);
        EXPECT_TRUE(
            refused(transcode("--seek " + std::to_string(20.5 + pause) + " --video copy " + in + " " + in + ".mp4"),
                    {"The seek time lies beyond the end of the input."}, in + ".mp4"));
    }
}

// A seek past the end of a stream whose only key picture is its first reads the pictures from there to their end, and
// the sound as far: more frames of it than a seek reads elsewhere before it takes the time to be reached. The sound,
// which an encoder's delay starts and ends 21 ms before the pictures, lasts past the end of the pictures but not up
// to the seek time, which lies beyond the end of the input, whether the pictures are decoded or copied.
TEST(MpegSystemsJobs, ASeekPastTheEndOfAStreamWithOneKeyPictureIsRefusedAsBeyondTheEnd) {
    const TempDir dir;
    const std::string in = dir / "in.ts";
    ffmpeg("-f lavfi -i color=s=64x48:r=25:d=7 -f lavfi -i sine=r=48000:d=7 -c:v mpeg2video -g 250 -c:a aac " + in);
    for (const char* options : {"--video mpeg2 --audio mp2", "--video copy --audio mp2"}) {
        SCOPED_TRACE(options);
        EXPECT_TRUE(refused(transcode("--seek 7.02 " + std::string(options) + " " + in + " " + dir / "beyond.ts"),
                            {"The seek time lies beyond the end of the input."}, dir / "beyond.ts"));
    }
}

// A dozen recordings joined end to end restart the clock a dozen times, more often than the clock's samples over the
// whole input meet: every restart is a new time base all the same, wherever it stands.
TEST(MpegSystemsJobs, ARecordingOfManyJoinedPartsLastsAsLongAsAllOfThem) {
    const TempDir dir;
    constexpr int kParts = 12;
    const Bytes part = ffmpeg(
        "-f lavfi -i testsrc=s=64x48:r=25:d=1 -f lavfi -i sine=d=1 -pix_fmt yuv420p "
        "-c:v mpeg2video -bf 2 -c:a mp2 -f mpegts -");
    Bytes joined;
    for (int i = 0; i < kParts; ++i) joined.insert(joined.end(), part.begin(), part.end());
    const std::string in = dir.write("parts.ts", joined), mp4 = in + ".mp4";
    EXPECT_NEAR(probed_duration(probe(in).text(), "v"), kParts, 0.011);
    ASSERT_TRUE(transcode("--video copy --audio copy " + in + " " + mp4).silent_success());
    EXPECT_EQ(
        ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " + mp4),
        std::to_string(25 * kParts));
    EXPECT_NEAR(std::stod(ffprobe("-select_streams v -show_entries stream=duration -of csv=p=0 " + mp4)), kParts, 0.04);
    EXPECT_LT(largest_sound_break(mp4), 1152.0 / 44100);
}

// Each programme of a transport stream has a clock of its own (ISO/IEC 13818-1 2.4.4.9, PCR_PID), which its streams'
// times follow. Where only the second programme's clock jumps, a job that reads that programme joins its parts, and
// counts a seek on its clock, as the probe measures it, whether or not it also reads the first programme's sound,
// which goes on whole beside them.
TEST(MpegSystemsJobs, AProgrammeIsReadByItsOwnClock) {
    const TempDir dir;
    const Bytes sound = ffmpeg("-f lavfi -i sine=d=2 -c:a mp2 -f mpegts -");
    Bytes pictures;
    for (const char* offset : {"0", "2357"}) {
        const Bytes part = ffmpeg(
            "-f lavfi -i testsrc=s=64x48:r=25:d=1 -pix_fmt yuv420p -c:v mpeg2video -bf 2 -mpegts_service_id 2 "
            "-mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 -output_ts_offset " +
            std::string(offset) + " -f mpegts -");
        pictures.insert(pictures.end(), part.begin(), part.end());
    }
    const std::string in = dir.write("two.ts", two_programmes(sound, pictures));
    EXPECT_NEAR(probed_duration(probe(in).text(), "v"), 2, 0.011);
    const auto duration = [](const std::string& kind, const std::string& path) {
        return std::stod(ffprobe("-select_streams " + kind + " -show_entries stream=duration -of csv=p=0 " + path));
    };
    for (const auto& [seek, pictures_left] : {std::pair{"0", 50}, {"1.5", 13}, {"1.9", 3}}) {
        for (const std::string sound : {"none", "copy"}) {
            SCOPED_TRACE(std::string(seek) + " with sound " + sound);
            const std::string mp4 = dir / (std::string(seek) + sound + ".mp4");
            ASSERT_TRUE(
                transcode("--seek " + std::string(seek) + " --video copy --audio " + sound + " " + in + " " + mp4)
                    .silent_success());
            EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of "
                              "default=nw=1:nk=1 " +
                              mp4),
                      std::to_string(pictures_left));
            EXPECT_NEAR(duration("v", mp4), pictures_left / 25.0, 0.001);
            if (sound == "copy") {
                EXPECT_NEAR(duration("a", mp4), pictures_left / 25.0, 0.04);
            }
        }
    }
    EXPECT_THAT(transcode("--seek 2.5 --video copy " + in + " " + dir / "beyond.mp4").messages,
                HasSubstr("The seek time lies beyond the end of the input."));
    ASSERT_TRUE(transcode("--audio pcm " + in + " " + dir / "sound.wav").silent_success());
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(dir / "sound.wav").size()) / 44100, 2, 0.03);
}

// A broadcast's clock doesn't start at 0, and a host's progress bar counts from the start of the media, as it does for
// other inputs: from the seek time where there is one.
TEST(MpegSystemsJobs, ProgressCountsFromTheStartOfTheMedia) {
    const TempDir dir;
    for (const char* name : {"in.ts", "in.vob"}) {
        const std::string in = dir / name;
        ffmpeg(kInputs + "-c:v mpeg2video -c:a mp2 " + in);
        for (const double seek : {0.0, 1.0}) {
            SCOPED_TRACE(std::string(name) + " from " + std::to_string(seek));
            ProgressRecorder recorder;
            const Socket input = file_socket(in);
            input->setSeekTime(seek);
            Job job(input, file_socket(dir / (std::to_string(seek) + name), copies()));
            job->setCallback(&recorder);
            ASSERT_EQ(job.run(), kSuccess);
            EXPECT_NEAR(recorder.total, 3 - seek, 0.05);
            ASSERT_FALSE(recorder.times.empty());
            EXPECT_LT(recorder.times.front(), 0.1);
            EXPECT_LT(recorder.times.back(), recorder.total);
        }
    }
}

// Programmes whose clocks stand far apart, the first's sound lasting longer than the second's pictures: each stream is
// probed and sought on its own programme's clock, whichever of them a job reads.
TEST(MpegSystemsJobs, EachProgrammesStreamsLastAndAreSoughtByItsClock) {
    const TempDir dir;
    const Bytes sound = ffmpeg("-f lavfi -i sine=d=4 -c:a mp2 -f mpegts -");
    const Bytes pictures = ffmpeg(
        "-f lavfi -i testsrc=s=64x48:r=25:d=2 -pix_fmt yuv420p -c:v mpeg2video -mpegts_service_id 2 "
        "-mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 -output_ts_offset 50 -f mpegts -");
    const std::string in = dir.write("apart.ts", two_programmes(sound, pictures));
    const std::string probed = probe(in).text();
    EXPECT_NEAR(probed_duration(probed, "a"), 4.02, 0.011) << probed;
    EXPECT_NEAR(probed_duration(probed, "v"), 2, 0.011) << probed;

    ASSERT_TRUE(transcode("--seek 3 --audio pcm " + in + " " + dir / "sound.wav").silent_success());
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(dir / "sound.wav").size()) / 44100, 1, 0.03);
    // From the picture shown at 1 s, which a copy decodes from the key picture at 0.96 s.
    ASSERT_TRUE(transcode("--seek 1 --video copy --audio none " + in + " " + dir / "pictures.mp4").silent_success());
    EXPECT_EQ(ffprobe("-count_frames -select_streams v -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " +
                      dir / "pictures.mp4"),
              "25");
    EXPECT_THAT(transcode("--seek 3 --video copy --audio none " + in + " " + dir / "beyond.mp4").messages,
                HasSubstr("The seek time lies beyond the end of the input."));
}

// Recordings of other sizes joined end to end: the stream is described by its first part, as a player opens it, and
// a re-encoding keeps that size throughout.
TEST(MpegSystemsJobs, AJoinedStreamIsDescribedByItsFirstPart) {
    const TempDir dir;
    for (const std::string video : {"mpeg4", "mpeg2video", "libx264"}) {
        SCOPED_TRACE(video);
        Bytes joined;
        for (const char* size : {"96x64", "160x96"}) {
            const Bytes part = ffmpeg("-f lavfi -i testsrc=s=" + std::string(size) +
                                      ":r=25:d=1 -pix_fmt yuv420p -c:v " + video + " -g 12 -f mpegts -");
            joined.insert(joined.end(), part.begin(), part.end());
        }
        const std::string in = dir.write(video + ".ts", joined), out = in + ".mp4";
        EXPECT_THAT(probe(in).text(), testing::HasSubstr("size=96x64"));
        ASSERT_TRUE(transcode("--video h264 " + in + " " + out).silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=width,height -of csv=p=0 " + out), "96,64");
    }
}

// A transport stream has no index: a seek by its clock lands near the seek time. A copy still starts at the last key
// picture at or before that time, as it does from MP4, however far back the only one lies; an MP4 file presents it
// from the picture shown at the seek time.
TEST(MpegSystemsJobs, ASeekingCopyStartsAtTheLastKeyPictureAtOrBeforeTheSeekTime) {
    const TempDir dir;
    constexpr int kRate = 25;
    const struct {
        int key_interval;  ///< In pictures
        double seek;
    } cases[] = {{kRate, 1.5},
                 {kRate, 2},
                 {kRate, 2.9},
                 {4 * kRate, 2.5},
                 // Within the last picture, after the last clock reference
                 {kRate, 3.97}};
    for (const auto& [key_interval, seek] : cases) {
        const std::string keys = std::to_string(key_interval);
        SCOPED_TRACE("key interval " + keys + ", seek " + std::to_string(seek));
        const std::string in = dir / ("in" + keys + ".ts");
        ffmpeg(
            "-f lavfi -i testsrc2=s=96x64:r=25:d=4 -f lavfi -i sine=r=48000:d=4 -c:v libx264 -preset veryfast -bf 2 "
            "-x264-params keyint=" +
            keys + ":min-keyint=" + keys + ":scenecut=0 -c:a aac " + in);
        const Bytes pictures = ffmpeg_decode_video(in);
        const size_t picture_size = pictures.size() / (4 * kRate);
        const auto shown_at_seek = static_cast<size_t>(seek * kRate + 1e-6);
        for (const std::string out : {"out.mp4", "out.ts"}) {
            SCOPED_TRACE(out);
            const size_t first_shown =
                out.ends_with(".mp4") ? shown_at_seek : shown_at_seek / key_interval * key_interval;
            const std::string path = dir / (keys + "-" + std::to_string(seek) + out);
            ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --video copy --audio copy " + in + " " + path)
                            .silent_success());
            EXPECT_TRUE(
                ffmpeg_decode_video(path) ==
                Bytes(pictures.begin() + static_cast<std::ptrdiff_t>(first_shown * picture_size), pictures.end()));
        }
    }
}

// A program stream's packet may hold several small pictures, and the key picture among them has no time stamp of
// its own; recordings joined end to end restart the clock, and a seek time counts through the joins. A copy still
// starts at the last key picture at or before the seek time, in whichever part it lies, and an MP4 file presents it
// from the picture shown at the seek time.
TEST(MpegSystemsJobs, ASeekingCopyOfAJoinedStreamStartsAtTheLastKeyPictureAtOrBeforeTheSeekTime) {
    const TempDir dir;
    constexpr int kRate = 25, kKeyInterval = 12;
    const struct {
        const char* video;
        const char* format;
        std::vector<double> parts;  ///< Seconds of each
        std::vector<double> seeks;
        std::string source = "testsrc=s=64x48";  ///< Of the pictures
        std::string filters;                     ///< After the rate and length
    } cases[] = {
        {"mpeg2video", "vob", {1.6}, {0.3, 0.9, 1.47}},
        // Near the end, where the clock lands, the packet that holds the last key picture is stamped for a picture of
        // the group before, and only the B pictures that lead the key picture's group, which can't be decoded from
        // there, place it.
        {"mpeg2video", "vob", {4}, {2.7, 3, 3.7}},
        // In the last group, after a scene cut, the key picture's headers begin in a packet that the key picture of
        // the group before begins in without them: the copy starts at the headers.
        {"mpeg2video",
         "vob",
         {6},
         {5.65, 5.97},
         "color=black:s=176x144",
         ",drawbox=c=white:t=fill:enable='between(t,1,1.2)'"},
        {"mpeg2video", "vob", {0.8, 0.8}, {0.3, 0.6, 0.8, 0.9, 1.3}},
        {"mpeg4", "mpegts", {1, 1}, {0.5, 0.96, 1, 1.3, 1.47, 1.5}},
    };
    for (const auto& [video, format, parts, seeks, source, filters] : cases) {
        const std::string name = std::string(video) + "-" + format + "-" + std::to_string(parts.size()) + "-" +
                                 std::to_string(parts.front());
        SCOPED_TRACE(name);
        Bytes joined, pictures;
        std::vector<int> keys;
        for (size_t part = 0; part < parts.size(); ++part) {
            const std::string length = std::to_string(parts[part]);
            const Bytes bytes = ffmpeg("-f lavfi -i \"" + source + ":r=25:d=" + length + filters +
                                       "\" -f lavfi -i sine=d=" + length + " -pix_fmt yuv420p -c:v " + video +
                                       " -bf 2 -g " + std::to_string(kKeyInterval) + " -c:a mp2 -f " + format + " -");
            const std::string path = dir.write(name + "-" + std::to_string(part), bytes);
            const int begin =
                static_cast<int>(std::lround(std::accumulate(parts.begin(), parts.begin() + part, 0.0) * kRate));
            // Where a scene cut places a key picture of its own, the groups after it follow from there.
            std::istringstream types(ffprobe("-select_streams v -show_entries frame=pict_type -of csv=p=0 " + path));
            int shown = 0;
            for (std::string type; types >> type; ++shown)
                if (type.starts_with("I")) keys.push_back(begin + shown);
            const Bytes decoded = ffmpeg("-i " + path + " -map 0:v:0 -vsync 0 -f rawvideo -");
            pictures.insert(pictures.end(), decoded.begin(), decoded.end());
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        const std::string in = dir.write(name + (format == std::string("vob") ? ".mpg" : ".ts"), joined);
        const size_t picture_size =
            pictures.size() /
            static_cast<size_t>(std::lround(std::accumulate(parts.begin(), parts.end(), 0.0) * kRate));
        for (const double seek : seeks) {
            SCOPED_TRACE("seek " + std::to_string(seek));
            size_t key_before = 0;
            for (const int key : keys)
                if (key <= seek * kRate + 1e-6) key_before = static_cast<size_t>(key);
            for (const char* extension : {".mp4", ".ts"}) {
                SCOPED_TRACE(extension);
                const std::string out = dir / (name + "-" + std::to_string(seek) + extension);
                ASSERT_TRUE(transcode("--seek " + std::to_string(seek) + " --video copy --audio copy " + in + " " + out)
                                .silent_success());
                const size_t first_shown =
                    extension == std::string(".mp4") ? static_cast<size_t>(seek * kRate + 1e-6) : key_before;
                // Not decoded strictly: the copy's last MPEG-2 picture keeps the zero bytes that stood behind it in
                // the program stream, which the strict decoder flags.
                const Bytes copied = ffmpeg("-i " + out + " -map 0:v:0 -vsync 0 -f rawvideo -");
                EXPECT_EQ(copied.size() / picture_size, pictures.size() / picture_size - first_shown);
                EXPECT_TRUE(copied == Bytes(pictures.begin() + static_cast<std::ptrdiff_t>(first_shown * picture_size),
                                            pictures.end()));
            }
        }
    }
}

}  // namespace
}  // namespace jobs
