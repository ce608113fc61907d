// A host that streams runs the same job as one that reads a file: pushing a container's bytes in pieces of any size,
// or its streams' packets, and pulling the output, gives what the file gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "jobs/support/host_feeds.h"
#include "jobs/support/sample_entries.h"
#include "jobs/support/transport_packets.h"
#include "support/quality.h"

namespace jobs {
namespace {

using testing::HasSubstr;

/// The output's file name, or "pulled", for traces.
std::string kind_of(const OutputKind& output) {
    return output.path.empty() ? "pulled" : output.path.substr(output.path.rfind('/') + 1);
}

/// A pushed run gives what the file's run gave. What a job that fails wrote before the failure depends on how far the
/// input was read, so of a failure the outcome and its text are held to the file's, but for the name of the file, which
/// a pushed input lacks ("Input #0 (in.ts)" reads "Input #0").
void expect_as_read(const JobResult& read, const JobResult& got) {
    if (read.outcome == kSuccess) {
        EXPECT_EQ(difference(read, got), std::nullopt);
        return;
    }
    EXPECT_EQ(got.outcome, read.outcome);
    EXPECT_EQ(got.outcome.text, std::regex_replace(read.outcome.text, std::regex(R"((Input #\d+) \([^)]*\))"), "$1"));
}

/// Small containers of our own making, from one clip of pictures and sound.
class PushedContainers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ffmpeg(
            "-f lavfi -i testsrc=s=96x64:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2 -c:v mjpeg -q:v 4 "
            "-pix_fmt yuvj420p -c:a pcm_s16le " +
            *dir_ / "clip.avi");
        const struct {
            const char* name;
            Pins pins;
        } made[] = {
            {"h264-aac.ts", {video_of(StreamType::H264), audio_of(StreamType::Aac)}},
            {"mpeg2-mp2.mpg", {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio)}},
            {"h264.h264", {video_of(StreamType::H264)}},
        };
        for (const auto& [name, pins] : made) {
            ASSERT_EQ(run(file_socket(*dir_ / "clip.avi"), file_socket(*dir_ / name, pins)), kSuccess) << name;
        }
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::string path(const std::string& name) { return *dir_ / name; }

    static TempDir* dir_;
};

TempDir* PushedContainers::dir_ = nullptr;

struct Source {
    const char* name;
    int container_type;
};

constexpr Source kSources[] = {
    {"h264-aac.ts", StreamType::MpegTs},
    {"mpeg2-mp2.mpg", StreamType::MpegPs},
    {"h264.h264", StreamType::H264},
};

/// A copy into a file, a re-encoding into another container, and a copy that the host pulls.
std::vector<OutputKind> outputs_in(const std::string& dir) {
    return {{dir + "/copy.mp4", copies()},
            {dir + "/coded.ts", {video_of(StreamType::H264), audio_of(StreamType::Aac)}},
            {"", copies()}};
}

std::vector<OutputKind> outputs_of(const std::string& dir, const std::string& source) {
    std::vector<OutputKind> outputs = outputs_in(dir);
    if (source.ends_with(".h264")) {
        for (OutputKind& output : outputs) output.pins.resize(1);
    }
    return outputs;
}

TEST_F(PushedContainers, GiveWhatTheFileGivesInPiecesOfAnySize) {
    const TempDir out;
    for (const auto& [name, type] : kSources) {
        for (const OutputKind& output : outputs_of(out.path(), name)) {
            const std::string kind = kind_of(output);
            const JobResult read = run_fed(file_feed(path(name)), output);
            ASSERT_EQ(read.outcome, kSuccess) << name << " to " << kind;
            std::vector<Feed> feeds;
            for (const size_t size : {1, 188, 4096, 65536, 0})
                feeds.push_back(pushed_bytes_feed(path(name), type, size));
            // With pins, a byte stream is pushed as pictures, not as pieces of one.
            if (type != StreamType::H264)
                feeds.push_back(with_probed_pins(pushed_bytes_feed(path(name), type, 4096), path(name)));
            for (const Feed& pushed : feeds) {
                SCOPED_TRACE(std::string(name) + " " + pushed.name + " to " + kind);
                expect_as_read(read, run_fed(pushed, output));
            }
        }
    }
}

// What is pushed is read from where the host begins, so a pushed input can't seek: it is refused by its seek time,
// where the job had written the whole input as though it had seeked.
TEST_F(PushedContainers, ThatAreToSeekAreRefusedByTheirSeekTime) {
    const TempDir out;
    const OutputKind copy{out / "copy.mp4", copies()};
    ASSERT_EQ(run_fed(file_feed(path("h264-aac.ts"), 1), copy).outcome, kSuccess);
    for (const Feed& pushed : {pushed_bytes_feed(path("h264-aac.ts"), StreamType::MpegTs, 4096, 1),
                               pushed_packets_feed(path("h264-aac.ts"), 1)}) {
        SCOPED_TRACE(pushed.name);
        const JobResult result = run_fed(pushed, copy);
        EXPECT_TRUE(refused(result.outcome, codec_error(CodecError::Unsupported),
                            {"Input #0 is pushed, and can't seek to 1 s"}));
        EXPECT_TRUE(result.file.empty());
    }
}

// A host's stream that can't seek, as a pipe, is read from where it stands too: a seek that its reader can't make by
// reading on, as that of headerless frames and samples does, is refused by its time and what to do instead, where a
// transport stream and a WAV file failed to seek with no cause, ADTS failed as an operation that isn't implemented,
// and the other readers named only their own need.
TEST(StreamsThatCantSeek, ThatAreToSeekAreRefusedByTheirSeekTime) {
    const std::string sound = "-f lavfi -i sine=r=44100:d=2 ", pictures = "-f lavfi -i testsrc2=s=96x64:r=25:d=2 ";
    const struct {
        std::string recipe;
        int type;
        Ref<StreamInfo> pin;
    } cases[] = {
        {pictures + sound + "-c:v mpeg2video -c:a mp2 -f mpegts", StreamType::MpegTs, video_of(StreamType::Mpeg2Video)},
        {pictures + "-c:v mpeg2video -f mpeg2video", StreamType::Mpeg2Video, video_of(StreamType::Mpeg2Video)},
        {sound + "-f wav", StreamType::Wave, audio_of(StreamType::Lpcm)},
        {sound + "-c:a aac -f adts", StreamType::Aac, audio_of(StreamType::Aac)},
        {sound + "-c:a mp2 -f mp2", StreamType::MpegAudio, audio_of(StreamType::MpegAudio)},
    };
    for (const auto& [recipe, type, pin] : cases) {
        SCOPED_TRACE(recipe);
        FallibleStream in(ffmpeg(recipe + " -")), out;
        in.seekable = false;
        const Socket input = stream_socket(in, type, {pin});
        input->setSeekTime(1);
        const bool is_video = pin->mediaType() == MediaType::Video;
        const Pins decoded = {is_video ? Ref<StreamInfo>(video_of(StreamType::UncompressedVideo))
                                       : Ref<StreamInfo>(audio_of(StreamType::Lpcm))};
        EXPECT_TRUE(refused(
            run(input, stream_socket(out, is_video ? StreamType::UncompressedVideo : StreamType::Wave, decoded)),
            codec_error(CodecError::Unsupported),
            {"Input #0 reads a host's stream that can't seek, and can't seek to 1 s"}));
        EXPECT_TRUE(out.bytes.empty());
    }
}

// A later program map may give a stream another coding (ISO/IEC 13818-1 2.4.4.8). Pushed, the job is the one that the
// file gives: coded anew the stream goes on in the new coding, a copy of it fails saying where, and a copy of the
// other streams, alone or beside that one coded anew, is whole. The job had ended the stream at the change with
// success.
TEST(PushedTransportStreams, WhoseProgramMapRecodesAStreamGiveWhatTheFileGives) {
    const TempDir dir;
    const std::string mpeg = "-c:v mpeg2video -c:a mp2 -streamid 1:0x101";
    const struct {
        const char* name;
        std::vector<std::string> parts;
        Pins others;  ///< A copy of the stream that stays, and the one that changes coded anew
        Pins alone;   ///< A copy of the stream that stays, alone
    } cases[] = {
        {"sound-on-a-new-pid",
         {mpeg, "-c:v mpeg2video -c:a ac3 -streamid 1:0x102"},
         {video_of(StreamType::Unknown), audio_of(StreamType::Aac)},
         {video_of(StreamType::Unknown)}},
        {"pictures-on-their-pid",
         {mpeg, "-c:v libx264 -c:a mp2 -streamid 1:0x101"},
         {video_of(StreamType::H264), audio_of(StreamType::Unknown)},
         {audio_of(StreamType::Unknown)}},
        {"a-break-in-the-sound",
         {mpeg, "-c:v mpeg2video -c:a ac3 -streamid 1:0x101", mpeg},
         {video_of(StreamType::Unknown), audio_of(StreamType::Aac)},
         {video_of(StreamType::Unknown)}},
    };
    for (const auto& [name, parts, others, alone] : cases) {
        Bytes stream;
        for (size_t part = 0; part < parts.size(); ++part) {
            const Bytes bytes = ffmpeg(
                "-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2 -pix_fmt yuv420p -bf 0 "
                "-streamid 0:0x100 " +
                parts[part] + " -output_ts_offset " + std::to_string(static_cast<double>(part) * 2.04) +
                " -f mpegts -");
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        const std::string in = dir.write(std::string(name) + ".ts", stream);
        const OutputKind outputs[] = {
            {dir / "copy.mp4", copies()},
            {"", copies()},
            {dir / "coded.ts", {video_of(StreamType::H264), audio_of(StreamType::Aac)}},
            {dir / "others.mp4", others},
            {dir / "alone.mp4", alone},
        };
        for (const OutputKind& output : outputs) {
            const std::string kind = kind_of(output);
            const JobResult read = run_fed(file_feed(in), output);
            ASSERT_EQ(read.outcome == kSuccess, kind != "copy.mp4" && kind != "pulled")
                << name << " to " << kind << ": " << read.outcome;
            std::vector<size_t> sizes = {188, 4096, 65536, 0};
            // Pieces of a byte take long, so one output has them.
            if (kind == "coded.ts") sizes.push_back(1);
            for (const size_t size : sizes) {
                const Feed pushed = pushed_bytes_feed(in, StreamType::MpegTs, size);
                SCOPED_TRACE(std::string(name) + " " + pushed.name + " to " + kind);
                expect_as_read(read, run_fed(pushed, output));
            }
        }
    }
}

// Asked for in the coding that it begins in, a stream is copied as long as it keeps to it. Pushed, the opening reads
// too little to see that a later program map gives it another coding: where it does, the stream goes on decoded and
// coded anew in the first, as the file's job codes it whole, so the track keeps one coding. The job had failed at the
// change. A copy that the host asks for still fails there, saying where. The sound coded anew begins where the copied
// sound ends: an encoder's lead-in had laid its first packet under the copy's last, whose times a player then saw go
// back.
TEST(PushedTransportStreams, WhoseSoundLeavesTheCodingAskedGoOnCodedAnewInIt) {
    const TempDir dir;
    constexpr double kPartSpan = 2.04;
    const std::string mp2 = "-c:a mp2 -ar 48000 -ac 2 -streamid 1:0x101",
                      aac = "-c:a aac -ar 44100 -ac 1 -streamid 1:0x101";
    const struct {
        const char* name;
        std::vector<std::string> parts;
        Ref<AudioStreamInfo> asked;
        const char* coding;
        int sample_rate, channels;
        std::vector<const char*> outputs;
        const char* refusal_of_copy;
    } cases[] = {
        {"sound-on-a-new-pid",
         {mp2, "-c:a ac3 -ar 48000 -ac 2 -streamid 1:0x102"},
         audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer2),
         "mp2",
         48000,
         2,
         {"ts"},
         "changes the coding of stream 0x101 from stream_type 0x3 to 0x81"},
        {"a-break-in-the-sound",
         {mp2, "-c:a ac3 -ar 48000 -ac 2 -streamid 1:0x101", mp2},
         audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer2),
         "mp2",
         48000,
         2,
         {"ts"},
         "changes the coding of stream 0x101 from stream_type 0x3 to 0x81"},
        {"a-break-in-aac",
         {aac, "-c:a ac3 -ar 44100 -ac 1 -streamid 1:0x101", aac},
         audio_of(StreamType::Aac),
         "aac",
         44100,
         1,
         {"ts", "mp4"},
         "changes the coding of stream 0x101 from stream_type 0xf to 0x81"},
    };
    // Each part has a tone of its own, so that each is heard where it belongs.
    const auto frequency = [](size_t part) { return 440.0 * static_cast<double>(part + 1); };
    for (const auto& [name, parts, asked, coding, rate, channels, outputs, refusal_of_copy] : cases) {
        Bytes stream;
        for (size_t part = 0; part < parts.size(); ++part) {
            const Bytes bytes =
                ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=r=" + std::to_string(rate) +
                       ":d=2:f=" + std::to_string(frequency(part)) +
                       " -pix_fmt yuv420p -c:v mpeg2video -bf 0 -streamid 0:0x100 " + parts[part] +
                       " -output_ts_offset " + std::to_string(static_cast<double>(part) * kPartSpan) + " -f mpegts -");
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        const std::string in = dir.write(std::string(name) + ".ts", stream);
        const auto codings = [](const std::string& path) {
            return ffprobe("-select_streams a -show_entries stream=codec_name -of csv=p=0 " + path);
        };
        const auto seconds_of = [&](const std::vector<int16_t>& sound) {
            return static_cast<double>(sound.size()) / channels / rate;
        };
        for (const char* extension : outputs) {
            const OutputKind first_coding{dir / (std::string("out.") + extension),
                                          {video_of(StreamType::Unknown), asked}};
            const JobResult read = run_fed(file_feed(in), first_coding);
            ASSERT_EQ(read.outcome, kSuccess) << name << " " << extension;
            const std::string read_path = dir.write(std::string("read.") + extension, read.file),
                              read_codings = codings(read_path);
            EXPECT_THAT(read_codings, testing::AllOf(HasSubstr(coding), testing::Not(HasSubstr("ac3"))));
            const double read_seconds = seconds_of(ffmpeg_decode_audio(read_path));
            EXPECT_NEAR(read_seconds, static_cast<double>(parts.size()) * kPartSpan - 0.04, 0.05);
            for (const size_t size : {188, 4096, 65536, 0}) {
                const Feed pushed = pushed_bytes_feed(in, StreamType::MpegTs, size);
                SCOPED_TRACE(std::string(name) + " " + extension + " " + pushed.name);
                const JobResult got = run_fed(pushed, first_coding);
                ASSERT_EQ(got.outcome, kSuccess) << got.outcome;
                const std::string out = dir.write(std::string("pushed.") + extension, got.file);
                EXPECT_EQ(codings(out), read_codings);
                // Times that go back, or sound laid over sound, are what a player warns of.
                EXPECT_EQ(run_ffmpeg("-v warning -i " + out + " -map 0:a -f null -").messages, "");
                const std::vector<int16_t> sound = ffmpeg_decode_audio(out);
                // As long as the file's job makes it, within a frame.
                EXPECT_NEAR(seconds_of(sound), read_seconds, 0.024);
                for (size_t part = 0; part < parts.size(); ++part) {
                    const size_t from =
                        std::min(sound.size(),
                                 channels * static_cast<size_t>((static_cast<double>(part) * kPartSpan + 0.5) * rate));
                    const std::span<const int16_t> middle =
                        std::span(sound).subspan(from, std::min<size_t>(sound.size() - from, channels * rate));
                    // The judge's sine has a peak of an eighth of full scale.
                    EXPECT_GT(tone_amplitude(middle, channels, 0, frequency(part), rate), 0.05) << part;
                    EXPECT_LT(tone_amplitude(middle, channels, 0, frequency(part == 0 ? 1 : 0), rate), 0.01) << part;
                }
            }
        }
        const JobResult copy = run_fed(pushed_bytes_feed(in, StreamType::MpegTs, 4096), {dir / "copy.ts", copies()});
        EXPECT_TRUE(refused(copy.outcome, codec_error(CodecError::Unsupported), {refusal_of_copy}));
    }
}

// Where a copy goes on coded anew at a change, the encoder's parameter sets are not the copy's, which an MP4 track's
// record holds: they go in band with the first picture coded anew, in MP4 as in a transport stream, and every picture
// decodes against its own. The encoder keeps the pictures' rate, which the opening has read enough of them to tell:
// it had taken the rate of a description made from the first picture alone, and made 171 pictures of 150. Sound coded
// anew in another configuration goes on in an MP4 track under a sample entry of its own, as the frames of a transport
// stream each carry their own.
TEST(PushedTransportStreams, WhoseStreamGoesOnCodedAnewDecodeWhole) {
    const TempDir dir;
    const std::string h264 = "-c:v libx264 -bf 0 -profile:v high -c:a mp2", aac = "-c:v mpeg2video -c:a aac";
    const struct {
        const char* name;
        std::vector<std::string> parts;
        Pins asked;
        std::vector<std::string> outputs = {"mp4", "ts"};
    } cases[] = {
        {"pictures",
         {h264, "-c:v mpeg2video -c:a mp2", h264},
         {video_of(StreamType::H264), audio_of(StreamType::Unknown)}},
        // Of a rate that only the steps between the pictures' times tell: coded anew, they keep it.
        {"mpeg4-pictures",
         {"-c:v mpeg4 -c:a mp2", "-c:v mpeg2video -c:a mp2", "-c:v mpeg4 -c:a mp2"},
         {video_of(StreamType::Mpeg4Video), audio_of(StreamType::Unknown)},
         {"mp4"}},
        // The judge's encoder writes the main profile, ours the low complexity one.
        {"sound",
         {aac + " -profile:a aac_main", "-c:v mpeg2video -c:a ac3", aac + " -profile:a aac_main"},
         {video_of(StreamType::Unknown), audio_of(StreamType::Aac)}},
    };
    const std::string pictures = "testsrc=s=96x64:r=25:d=2";
    Bytes shown;
    for (int part = 0; part < 3; ++part) {
        const Bytes frames = ffmpeg("-f lavfi -i " + pictures + " -pix_fmt yuv420p -f rawvideo -");
        shown.insert(shown.end(), frames.begin(), frames.end());
    }
    for (const auto& [name, parts, asked, outputs] : cases) {
        Bytes stream;
        for (size_t part = 0; part < parts.size(); ++part) {
            const Bytes bytes = ffmpeg("-f lavfi -i " + pictures +
                                       " -f lavfi -i sine=r=44100:d=2 -ac 1 -pix_fmt yuv420p -streamid 0:0x100 "
                                       "-streamid 1:0x101 " +
                                       parts[part] + " -output_ts_offset " +
                                       std::to_string(static_cast<double>(part) * 2.04) + " -f mpegts -");
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        const std::string in = dir.write(std::string(name) + ".ts", stream);
        for (const std::string& extension : outputs) {
            const OutputKind output{dir / ("out." + extension), asked};
            for (const size_t size : {4096, 0}) {
                const Feed pushed = pushed_bytes_feed(in, StreamType::MpegTs, size);
                SCOPED_TRACE(std::string(name) + " " + pushed.name + " to " + extension);
                const JobResult got = run_fed(pushed, output);
                ASSERT_EQ(got.outcome, kSuccess) << got.outcome;
                const std::string out = dir.write("pushed." + extension, got.file);
                const bool of_pictures = asked[0]->streamType() != StreamType::Unknown;
                EXPECT_EQ(run_ffmpeg("-v warning -i " + out + (of_pictures ? " -map 0:v" : " -map 0:a") + " -f null -")
                              .messages,
                          "");
                if (!of_pictures) {
                    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(out).size()) / 44100, 3 * 2.04 - 0.04, 0.05);
                    continue;
                }
                EXPECT_EQ(ffprobe_picture_count(out), 150);
                EXPECT_GT(worst_frame_psnr(shown, ffmpeg_decode_video(out), 96 * 64 * 3 / 2), 35);
            }
        }
    }
}

// A broadcast that joins programmes coded otherwise, pictures of another size with parameter sets of their own and
// sound of another rate and channels, goes on in an MP4 copy under a second sample entry in each track, read or
// pushed; the sample where the parameter sets change keeps them in band as well. The judge decodes each picture and
// each frame of sound in the coding of its part, and our own reader decodes the copy as it decodes the broadcast.
TEST(TransportStreams, WhoseProgrammesChangeTheirCodingGoOnInMp4UnderSampleEntriesOfTheirOwn) {
    const TempDir dir;
    const std::string parts[] = {"-f lavfi -i testsrc=s=96x64:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2",
                                 "-f lavfi -i testsrc=s=128x96:r=25:d=2 -f lavfi -i sine=f=880:r=44100:d=2 -ac 1"};
    Bytes broadcast;
    std::string sound_of_parts;
    for (size_t part = 0; part < std::size(parts); ++part) {
        const Bytes bytes =
            ffmpeg(parts[part] + " -pix_fmt yuv420p -c:v libx264 -bf 0 -c:a aac -streamid 0:0x100 " +
                   "-streamid 1:0x101 -output_ts_offset " + std::to_string(2.04 * part) + " -f mpegts -");
        broadcast.insert(broadcast.end(), bytes.begin(), bytes.end());
        sound_of_parts += ffprobe("-v error -select_streams a -show_entries frame=sample_rate,channels -of csv=p=0 " +
                                  dir.write("part" + std::to_string(part) + ".ts", bytes)) +
                          "\n";
    }
    const std::string in = dir.write("broadcast.ts", broadcast);
    const auto decoded_by_us = [&](const std::string& path, const std::string& extension) {
        const std::string out = dir / ("ours." + extension);
        const CommandResult result =
            transcode("--force " + std::string(extension == "wav" ? "" : "--video raw ") + path + " " + out);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        return read_file(out);
    };
    const Bytes shown = ffmpeg("-i " + in + " -an -vsync 0 -f rawvideo -"), heard = decoded_by_us(in, "wav"),
                yuv = decoded_by_us(in, "yuv");
    for (const Feed& feed : {file_feed(in), pushed_bytes_feed(in, StreamType::MpegTs, 4096),
                             pushed_bytes_feed(in, StreamType::MpegTs, 0)}) {
        SCOPED_TRACE(feed.name);
        const JobResult copy = run_fed(feed, {dir / "copy.mp4", copies()});
        ASSERT_EQ(copy.outcome, kSuccess) << copy.outcome;
        EXPECT_EQ(sample_entries(copy.file),
                  (std::vector<std::vector<std::string>>{{"avc1 96x64", "avc1 128x96"}, {"mp4a", "mp4a"}}));
        std::filesystem::remove(dir / "judged.mp4");
        const std::string out = dir.write("judged.mp4", copy.file);
        EXPECT_TRUE(ffmpeg("-v error -ignore_editlist 1 -i " + out + " -an -vsync 0 -f rawvideo -") == shown);
        EXPECT_EQ(
            ffprobe("-v error -show_entries frame=sample_rate,channels -of csv=p=0 -select_streams a " + out) + "\n",
            sound_of_parts);
        EXPECT_TRUE(decoded_by_us(out, "wav") == heard);
        EXPECT_TRUE(decoded_by_us(out, "yuv") == yuv);
    }
}

// A picture that lasts ten minutes in a pushed transport stream, coded anew at a fixed rate, is repeated in steps of
// their own, between which the host hears of the time shown and may stop the job, as where the file is read. With B
// pictures the decoder holds pictures back, and the first is shown ten minutes after the first read: the time shown
// counts from there, where the stop had come with the first picture and left a second of it.
TEST(PushedContainer, APictureThatLastsLongRepeatedAtAFixedRateStopsWhereTheHostSays) {
    struct StopAt final : ProgressRecorder {
        bool onContinue(double current_time) override { return current_time < 8; }
    };
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=25 -frames:v 12 -pix_fmt yuv420p -f rawvideo " + dir / "in.yuv");
    for (const auto& [b_frames, name] : {std::pair{"0", "in.ts"}, {"2", "in.mp4"}}) {
        ASSERT_TRUE(transcode("--input-video raw,size=64x48,rate=0.0016666666667,format=yuv420 "
                              "--video h264,ENCODER_H264_NUM_B_FRAMES=" +
                              std::string(b_frames) + " " + dir / "in.yuv " + dir / name)
                        .silent_success());
    }
    const Ref<VideoStreamInfo> h264 = video_of(StreamType::H264);
    h264->setFrameRate(25);
    const std::pair<std::string, Feed> feeds[] = {
        {"in.ts", file_feed(dir / "in.ts")},
        {"in.ts", pushed_bytes_feed(dir / "in.ts", StreamType::MpegTs, 4096)},
        {"in.mp4", file_feed(dir / "in.mp4")},
    };
    for (const auto& [source, feed] : feeds) {
        SCOPED_TRACE(source + " " + feed.name);
        StopAt host;
        const JobResult result = run_fed(feed, {dir / "out.ts", {h264}}, &host);
        EXPECT_EQ(result.outcome, kSuccess);
        const std::string judged = dir / (std::to_string(host.times.size()) + ".ts");
        write_file(judged, result.file);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + judged)), 8.5, 1);
        EXPECT_GT(host.times.size(), 10u);
    }
}

// A host that pulls a copy of an H.264 byte stream, which has no times of its own, is given the presentation time of
// each picture, as from any container and as a copy into one writes it: it had none, while MPEG-2 video had them.
TEST(PulledCopies, OfAnH264ByteStreamHaveThePresentationTimesOfItsPictures) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=96x64:r=25:d=1 -pix_fmt yuv420p -c:v libx264 -bf 2 " + dir / "in.mp4");
    ffmpeg("-i " + dir / "in.mp4 -c copy " + dir / "in.h264");
    std::vector<double> presented;
    for (std::istringstream times(ffprobe("-show_entries packet=pts_time -of csv=p=0 " + dir / "in.mp4"));;) {
        double time = 0;
        if (!(times >> time)) break;
        presented.push_back(time);
    }
    ASSERT_EQ(presented.size(), 25u);
    ASSERT_NE(presented[1], 0.04);
    for (const Feed& feed : {file_feed(dir / "in.h264"), pushed_bytes_feed(dir / "in.h264", StreamType::H264, 4096)}) {
        SCOPED_TRACE(feed.name);
        const JobResult result = run_fed(feed, {"", {video_of(StreamType::Unknown)}});
        ASSERT_EQ(result.outcome, kSuccess);
        ASSERT_EQ(result.packets.size(), presented.size());
        for (size_t index = 0; index < presented.size(); ++index)
            EXPECT_NEAR(result.packets[index].start_time, presented[index], 1e-6) << index;
    }
}

// A host that pulls a copy of AAC from an MP4 file is given ADTS frames, which carry the configuration that the file
// kept apart. Pushed again with the pin that the probe gives, which says that the units are bare, they are framed
// once, where a second header went in front of each, and an MP4 copy stored one of them in every sample.
TEST(PushedPackets, OfAacThatComeInAdtsFramesAreFramedOnce) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 2 -c:a aac " + dir / "in.m4a");
    const auto sample_sizes = [](const std::string& path) {
        std::string sizes = ffprobe("-show_entries packet=size -of csv=p=0 " + path);
        std::ranges::replace_if(
            sizes, [](char letter) { return !std::isdigit(letter); }, ' ');
        std::vector<int> numbers;
        std::istringstream in(sizes);
        for (int size = 0; in >> size;) numbers.push_back(size);
        return numbers;
    };
    const Feed pushed = pushed_packets_feed(dir / "in.m4a", 0, Framing::AsProbed);
    ASSERT_FALSE(pushed.pushed.empty());
    ASSERT_EQ(pushed.pushed[0].bytes[0], 0xFF);

    const JobResult copied = run_fed(pushed, {dir / "copy.mp4", {audio_of(StreamType::Unknown)}});
    ASSERT_EQ(copied.outcome, kSuccess);
    write_file(dir / "judged.mp4", copied.file);
    EXPECT_EQ(sample_sizes(dir / "judged.mp4"), sample_sizes(dir / "in.m4a"));

    const OutputKind adts{dir / "copy.aac", {audio_of(StreamType::Unknown)}};
    EXPECT_EQ(difference(run_fed(file_feed(dir / "in.m4a"), adts),
                         run_fed(pushed_packets_feed(dir / "in.m4a", 0, Framing::AsProbed), adts)),
              std::nullopt);
}

// A program stream's system header and a transport stream's program map tell which streams it holds. Pushed, one
// whose sound begins seconds after its pictures is read until the sound has come, as a file is, whether many small
// pictures or megabytes of them come first: the job had found only the pictures and wrote no sound with success, or
// failed to code the sound anew for the rate it didn't know.
TEST(PushedSystemStreams, WhoseSoundBeginsLateGiveItAsTheFileDoes) {
    const TempDir dir;
    const struct {
        const char* name;
        int type;
        const char* pictures;
        int sound_after;
    } cases[] = {
        {"small-pictures.mpg", StreamType::MpegPs, "testsrc=s=96x64:r=25:d=8", 6},
        {"large-pictures.mpg", StreamType::MpegPs, "testsrc=s=352x288:r=25:d=4,noise=alls=100:allf=t", 3},
        {"small-pictures.ts", StreamType::MpegTs, "testsrc=s=96x64:r=25:d=8", 6},
        {"large-pictures.ts", StreamType::MpegTs, "testsrc=s=352x288:r=25:d=4,noise=alls=100:allf=t", 3},
    };
    for (const auto& [name, type, pictures, sound_after] : cases) {
        const std::string in = dir / name;
        ffmpeg("-f lavfi -i " + std::string(pictures) +
               " -f lavfi -i sine=r=48000:d=1 -filter_complex [1:a]asetpts=PTS+" + std::to_string(sound_after) +
               "/TB[a] -map 0:v -map [a] -ac 2 -c:v mpeg2video -g 1 -q:v 1 -c:a mp2 -f " +
               (type == StreamType::MpegPs ? "vob " : "mpegts ") + in);
        for (const OutputKind& output : outputs_in(dir.path())) {
            const std::string kind = kind_of(output);
            const JobResult read = run_fed(file_feed(in), output);
            ASSERT_EQ(read.outcome, kSuccess) << name << " to " << kind;
            for (const size_t size : {4096, 0}) {
                const Feed pushed = pushed_bytes_feed(in, type, size);
                SCOPED_TRACE(std::string(name) + " " + pushed.name + " to " + kind);
                EXPECT_EQ(difference(read, run_fed(pushed, output)), std::nullopt);
            }
        }
    }
}

// A broadcast may list a sound that stays off the air for longer than an opening reads ahead, in its program map or its
// system header. A file is searched on for it, so coded anew it begins at its own time against the pictures, as where
// it begins within the opening: the job had failed for a rate that no frame told, or for sound that it didn't find,
// with no word of why. Pushed, which can't be searched ahead, the job fails at its opening by that cause, and a copy
// takes the sound as the file's does where the tables list it, or fails where it begins unlisted. A stream that never
// begins is refused by the end's refusal, pushed or not, where the file's job had failed for an output stream that
// received no sample.
TEST(SystemStreams, WhoseSoundBeginsBeyondTheOpeningAreSearchedOnOrRefusedByTheCause) {
    const TempDir dir;
    // Intra pictures of noise at the finest scale come to some 8.5 MB a second.
    const auto made = [&](const std::string& name, int seconds, double sound_after) {
        const std::string format = name.ends_with(".ts") ? "mpegts" : "vob";
        ffmpeg("-f lavfi -i testsrc=s=720x576:r=25:d=" + std::to_string(seconds) +
               ",noise=alls=100:allf=t -f lavfi -i sine=r=48000:d=0.5 -filter_complex [1:a]asetpts=PTS+" +
               std::to_string(sound_after) + "/TB[a] -map 0:v -map [a] -ac 2 -c:v mpeg2video -g 1 -q:v 1 -c:a mp2 -f " +
               format + " " + dir / name);
        return dir / name;
    };
    const OutputKind coded{dir / "coded.ts", {video_of(StreamType::Unknown), audio_of(StreamType::Aac)}},
        copied{dir / "copy.mp4", copies()};
    const auto sound_after_pictures = [&](const Bytes& file) {
        const std::string judged = dir.write("judged.ts", file);
        const auto first = [&](const char* kind) {
            std::istringstream times(ffprobe("-select_streams " + std::string(kind) +
                                             " -show_entries packet=pts_time -of csv=p=0 " + judged));
            double earliest = 1e9;
            for (double time = 0; times >> time;) earliest = std::min(earliest, time);
            return earliest;
        };
        return first("a") - first("v");
    };
    // A program stream's multiplexer lays the sound some megabytes ahead of the pictures of its time.
    for (const auto& [near, late, later_by] : {std::tuple{made("near.ts", 3, 2.5), made("late.ts", 7, 6.5), 4.0},
                                               {made("near.mpg", 3, 2.5), made("late.mpg", 9, 8.5), 6.0}}) {
        SCOPED_TRACE(late);
        const JobResult within = run_fed(file_feed(near), coded), beyond = run_fed(file_feed(late), coded);
        ASSERT_EQ(within.outcome, kSuccess);
        ASSERT_EQ(beyond.outcome, kSuccess) << beyond.outcome;
        EXPECT_NEAR(sound_after_pictures(beyond.file) - later_by, sound_after_pictures(within.file), 1e-3);
    }

    const std::string late = dir / "late.ts";
    const std::string never = dir.write("never.ts", without_pid(read_file(late), 0x101));
    const JobResult file_copy = run_fed(file_feed(late), copied);
    ASSERT_EQ(file_copy.outcome, kSuccess);

    EXPECT_THAT(run_fed(pushed_bytes_feed(late, StreamType::MpegTs, 0), coded).outcome.text,
                HasSubstr("Input #0 stream #1 (audio MPEG_Audio) is listed by the input's tables but has not begun "
                          "within the first 48 MiB, as far as a pushed input is read ahead: its sample rate isn't "
                          "known when the job opens."));
    EXPECT_THAT(run_fed(pushed_bytes_feed(dir / "late.mpg", StreamType::MpegPs, 0), coded).outcome.text,
                HasSubstr("Input #0: Its system header tells of a stream that has not begun within the first 48 MiB, "
                          "as far as a pushed input is read ahead."));
    // Nothing but that promise tells of the program stream's sound at the opening, so a copy that takes sound where
    // the input has it opens without, and can't take it once it begins: it had answered true for pictures alone.
    EXPECT_THAT(run_fed(pushed_bytes_feed(dir / "late.mpg", StreamType::MpegPs, 4096), copied).outcome.text,
                HasSubstr("Input #0 stream #1 (audio MPEG_Audio) began after the opening had read as far as a pushed "
                          "input is read ahead, and the job had opened without it: Output #0 stream #1, which takes "
                          "it where the input has one, can't have it."));
    // The MP4 copy states the rate in the sound's sample entry (ISO/IEC 14496-12 12.2.3) whether it was known at the
    // opening or not. Only the bit rate, which a pushed input tells no sooner than its end, may differ.
    const JobResult pushed_copy = run_fed(pushed_bytes_feed(late, StreamType::MpegTs, 4096), copied);
    ASSERT_EQ(pushed_copy.outcome, kSuccess);
    const auto described = [&](const Bytes& file) {
        // The index follows the pictures and sound.
        const auto entry = std::ranges::find_end(file, std::string_view("mp4a")).begin();
        EXPECT_NE(entry, file.end());
        const std::string judged = dir.write("judged.mp4", file);
        return std::pair{(entry[20] << 8 | entry[21]) * 100000 + (entry[28] << 8 | entry[29]),
                         ffprobe("-select_streams a -show_entries packet=pts_time,size -of csv=p=0 " + judged)};
    };
    EXPECT_EQ(described(file_copy.file).first, 2 * 100000 + 48000);
    EXPECT_EQ(described(pushed_copy.file), described(file_copy.file));

    const JobResult never_read = run_fed(file_feed(never), copied);
    EXPECT_THAT(never_read.outcome.text, HasSubstr("before stream 0x101 that its tables list has begun"));
    expect_as_read(never_read, run_fed(pushed_bytes_feed(never, StreamType::MpegTs, 4096), copied));
    EXPECT_EQ(run_fed(file_feed(never), coded).outcome.text, never_read.outcome.text);
}

/// The program stream without the packets of one stream, its packs and system header as they stand (ISO/IEC 13818-1
/// 2.5.3): an MPEG-2 pack header is 14 bytes and its stuffing, every other unit is 6 bytes and its length.
Bytes without_stream_id(const Bytes& stream, uint8_t dropped) {
    constexpr uint8_t kPack = 0xBA, kEnd = 0xB9;
    Bytes kept;
    for (size_t at = 0; at + 6 <= stream.size();) {
        const uint8_t id = stream[at + 3];
        const size_t size = id == kPack  ? 14 + (stream[at + 13] & 7)
                            : id == kEnd ? 4
                                         : 6 + (stream[at + 4] << 8 | stream[at + 5]);
        if (id != dropped)
            kept.insert(kept.end(), stream.begin() + at, stream.begin() + std::min(at + size, stream.size()));
        at += size;
    }
    return kept;
}

// A pushed input that fails names what failed and why: nothing pushed, bytes of no container read here, a stream cut
// before its sound begins, a program stream whose system header tells of sound that never comes, and a stream whose
// coding changes where a copy can't follow. Where no streams are found, the message gives the reason; where the system
// header's sound never comes, it names that sound and where the input ends, whether a file or pushed.
TEST(PushedInputs, ThatFailSayWhatFailedAndWhy) {
    const TempDir dir;
    const std::string sources =
        "-f lavfi -i testsrc=s=96x64:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2 "
        "-pix_fmt yuv420p -c:v mpeg2video -streamid 0:0x100 -streamid 1:0x101 ";
    const Bytes ts = ffmpeg(sources + "-c:a mp2 -f mpegts -");
    Bytes changed = ts;
    const Bytes later = ffmpeg(sources + "-c:a ac3 -output_ts_offset 2.04 -f mpegts -");
    changed.insert(changed.end(), later.begin(), later.end());
    const Bytes silent = without_stream_id(ffmpeg(sources + "-c:a mp2 -f vob -"), 0xC0);
    Bytes noise(20000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 >> 3);
    const std::string mp4 = dir / "in.mp4";
    ffmpeg("-f lavfi -i testsrc=s=96x64:r=25:d=1 -pix_fmt yuv420p -c:v libx264 " + mp4);

    const OutputKind coded{dir / "coded.ts", {video_of(StreamType::H264), audio_of(StreamType::Aac)}},
        copied{dir / "copy.mp4", copies()};
    const std::string none_found = "No streams were found in what was pushed to input #0. ";
    const std::string unknown_kind =
        "Its first bytes begin no transport stream, program stream or elementary stream of a kind that is read here.";
    const struct {
        const char* name;
        Bytes bytes;
        int type;
        const OutputKind* output;
        std::string cause;
    } cases[] = {
        {"nothing", {}, StreamType::MpegTs, &copied, none_found + "Nothing came before its end."},
        {"noise", noise, StreamType::MpegTs, &copied, none_found + unknown_kind},
        {"an MP4 file", read_file(mp4), StreamType::MpegPs, &coded, none_found + unknown_kind},
        {"cut before its sound", Bytes(ts.begin(), ts.begin() + 3000), StreamType::MpegTs, &copied,
         "The file ends 2820 bytes in, before stream 0x101 that its tables list has begun: it is cut, or the stream "
         "was off the air."},
        {"sound that never comes", silent, StreamType::MpegPs, &coded,
         "Output #0 stream #1 (audio AAC) is paired with no input stream. The inputs have Video MPEG2_Video at "
         "connection 1. Input #0: The file ends " +
             std::to_string(silent.size()) +
             " bytes in, before any packet of the sound that its system header tells of: it is cut, or the stream "
             "was off the air."},
        {"a change of codec", changed, StreamType::MpegTs, &copied,
         "The program map changes the coding of stream 0x101 from stream_type 0x3 to 0x81"},
    };
    // None leaves a file, though the last fails once it has written some.
    for (const auto& [name, bytes, type, output, cause] : cases) {
        SCOPED_TRACE(name);
        Feed pushed = pushed_bytes_feed(bytes, type, 4096, name);
        if (pushed.pushed.empty()) pushed.pushed.push_back({});  // the end alone
        const JobResult got = run_fed(pushed, *output);
        EXPECT_NE(got.outcome, kSuccess);
        EXPECT_THAT(got.outcome.text, HasSubstr(cause));
        EXPECT_TRUE(got.file.empty());
    }
    // The file's job tells the same cause, with the file's name.
    const std::string file = dir.write("silent.mpg", silent);
    EXPECT_THAT(run_fed(file_feed(file), coded).outcome.text,
                HasSubstr("Input #0 (" + file + "): The file ends " + std::to_string(silent.size()) +
                          " bytes in, before any packet of the sound that its system header tells of"));
}

// Packets that a host pushes under a pin of another coding than theirs fail a copy into MP4 with the cause: H.264 whose
// samples hold no start code had failed with no word of why, and sound of which no frame could be cut had made a track
// of no sample, with success.
TEST(PushedPackets, OfAnotherCodingThanTheirPinNamesFailACopyIntoMp4SayingWhy) {
    const TempDir dir;
    const Bytes adts = ffmpeg("-f lavfi -i sine=r=48000:d=1 -c:a aac -f adts -");
    const struct {
        Ref<StreamInfo> pin;
        std::string cause;
    } cases[] = {
        {video_of(StreamType::H264),
         "A sample of H.264 holds no start code (ISO/IEC 14496-10 B.1), and the stream began with no configuration "
         "record that would give its units lengths: it holds no NAL unit."},
        {audio_of(StreamType::MpegAudio),
         "Stream 0 was given " + std::to_string(adts.size()) +
             " bytes, and none of them makes a sample of its coding: they are damaged, or of another coding."},
    };
    for (const auto& [pin, cause] : cases) {
        SCOPED_TRACE(cause);
        const Feed pushed{"ADTS pushed in packets", {host_socket({pin})}, pieces_of(adts, 1000)};
        const JobResult copy = run_fed(pushed, {dir / "copy.mp4", copies()});
        EXPECT_TRUE(refused(copy.outcome, codec_error(CodecError::Unsupported), {cause}));
    }
}

// Recordings of a program stream joined one behind the other, pushed, go on across the jump of their clock, as the
// file's times do: the later recording's had kept the jump, a gap of the difference or times that went back.
TEST(PushedProgramStreams, JoinedGoOnAcrossTheJumpOfTheirClock) {
    const TempDir dir;
    const auto recording = [&](int offset) {
        return ffmpeg(
            "-f lavfi -i testsrc=s=96x64:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -ac 2 -pix_fmt yuv420p -c:v mpeg2video "
            "-c:a mp2 -output_ts_offset " +
            std::to_string(offset) + " -f vob -");
    };
    for (const int later_by : {30, 0}) {
        Bytes joined = recording(0);
        const Bytes second = recording(later_by);
        joined.insert(joined.end(), second.begin(), second.end());
        const std::string in = dir.write("joined-" + std::to_string(later_by) + ".mpg", joined);
        for (const OutputKind& output : outputs_in(dir.path())) {
            const std::string kind = kind_of(output);
            const JobResult read = run_fed(file_feed(in), output);
            ASSERT_EQ(read.outcome, kSuccess);
            for (const size_t size : {2048, 0}) {
                const Feed pushed = pushed_bytes_feed(in, StreamType::MpegPs, size);
                SCOPED_TRACE(std::to_string(later_by) + " s later, " + pushed.name + " to " + kind);
                EXPECT_EQ(difference(read, run_fed(pushed, output)), std::nullopt);
            }
        }
    }
}

// A stream description has no room for what a container says beside the packets: an MP4 file's edits, which delay a
// track or leave out an encoder's lead-in, or the delay and padding that an MP3 file's header frame tells. A host that
// pushes the packets that a copy gives it carries the sync in their times instead: the pictures and the sound keep in
// step within 40 ms of the file's job (EBU R37), and the sound begins and lasts as long within as much.
TEST(PushedPackets, KeepPictureAndSoundInStepWhereTheContainerTimesThemApart) {
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc=s=96x64:r=25:d=2 ",
                      coded = " -ac 2 -c:a aac -pix_fmt yuv420p -c:v libx264 ";
    ffmpeg(pictures + "-f lavfi -i sine=r=48000:d=2" + coded + "-bf 2 " + dir / "b-pictures.mp4");
    ffmpeg(pictures + "-itsoffset 0.5 -f lavfi -i sine=r=48000:d=1.5" + coded + "-bf 0 " + dir / "late-sound.mp4");
    ffmpeg("-f lavfi -i sine=r=44100:d=2 -ac 2 -c:a libmp3lame " + dir / "tagged.mp3");
    struct Span {
        double start = 0, end = 0;
    };
    const auto spans = [&](const Bytes& file, const std::string& extension) {
        const std::string judged = dir.write("judged." + extension, file);
        std::map<std::string, Span> kinds;
        std::istringstream rows(ffprobe("-show_entries stream=codec_type,start_time,duration -of csv=p=0 " + judged));
        for (std::string row; std::getline(rows, row);) {
            std::ranges::replace(row, ',', ' ');
            std::istringstream fields(row);
            std::string kind, start, duration;
            if (!(fields >> kind >> start >> duration)) continue;
            const double from = start == "N/A" ? 0 : std::stod(start);
            kinds[kind] = {from, from + std::stod(duration)};
        }
        return kinds;
    };
    // Where the sound that a player hears begins: the first sample that isn't near silence.
    const auto sound_begins = [&](const Bytes& file, const std::string& extension) {
        const std::vector<int16_t> sound = samples_of<int16_t>(
            ffmpeg("-i " + dir.write("judged." + extension, file) + " -map 0:a -ac 1 -ar 48000 -f s16le -"));
        const auto loud = std::ranges::find_if(sound, [](int16_t sample) { return std::abs(sample) > 1000; });
        return static_cast<double>(loud - sound.begin()) / 48000;
    };
    for (const std::string source : {"b-pictures.mp4", "late-sound.mp4", "tagged.mp3"}) {
        const bool sound_only = source.ends_with(".mp3");
        std::vector<OutputKind> outputs = {
            {dir / "copy.mp4", copies()},
            {dir / "coded.ts", {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio)}},
            {dir / "coded.mp4", {video_of(StreamType::H264), audio_of(StreamType::Aac)}},
        };
        // Pushed, each stream has an input of its own, which an output must take.
        if (sound_only) {
            for (OutputKind& output : outputs) output.pins.erase(output.pins.begin());
            outputs.push_back({dir / "sound.wav", {audio_of(StreamType::Lpcm)}});
        }
        for (const OutputKind& output : outputs) {
            const std::string extension = output.path.substr(output.path.rfind('.') + 1);
            SCOPED_TRACE(source + " to " + extension);
            const JobResult read = run_fed(file_feed(dir / source), output);
            const JobResult pushed = run_fed(pushed_packets_feed(dir / source), output);
            ASSERT_EQ(read.outcome, kSuccess);
            ASSERT_EQ(pushed.outcome, kSuccess) << pushed.outcome;
            EXPECT_NEAR(sound_begins(pushed.file, extension), sound_begins(read.file, extension), 0.04);
            if (extension == "wav") {
                const auto lasts = [&](const Bytes& file) { return spans(file, "wav").at("audio").end; };
                EXPECT_NEAR(lasts(pushed.file), lasts(read.file), 0.04);
                continue;
            }
            std::map<std::string, Span> want = spans(read.file, extension), got = spans(pushed.file, extension);
            ASSERT_EQ(got.size(), want.size());
            for (const auto& [kind, span] : want) {
                SCOPED_TRACE(kind);
                // Sound against the pictures, or against the file's start where it is alone.
                const double origin = kind == "audio" && !sound_only ? got["video"].start - want["video"].start : 0;
                EXPECT_NEAR(got[kind].start - origin, span.start, 0.04);
                EXPECT_NEAR(got[kind].end - origin, span.end, 0.04);
            }
        }
    }
}

// Damaged, cut and joined recordings, pushed, give what the file gives: a stream that the tables list but that never
// begins, or whose bytes hold no frame, fails the job by its cause, also where the opening hasn't read that far; a cut
// recording and one of two programmes are read whole, and the times of joined recordings go on across the jump of
// their clock, also where the later begins before the earlier ends and its sound under the earlier's is left out, or
// moves the programme and its clock to other PIDs. A pulled copy had answered success without that stream, a decoder
// had failed for the description that it lacked, and the times of the later recording had kept the jump.
TEST(PushedTransportStreams, DamagedCutOrJoinedGiveWhatTheFileGives) {
    const TempDir dir;
    const auto made = [](const std::string& codings, const std::string& pictures = "testsrc=s=96x64:r=25:d=2") {
        return ffmpeg("-f lavfi -i " + pictures + " -f lavfi -i sine=r=48000:d=2 -ac 2 -pix_fmt yuv420p " + codings +
                      " -f mpegts -");
    };
    const Bytes h264 = made("-c:v libx264 -bf 2 -c:a aac"), mpeg = made("-c:v mpeg2video -c:a mp2");
    const auto joined = [&](const Bytes& first, const std::string& codings, double later_by) {
        Bytes both = first;
        const Bytes second = made(codings + " -output_ts_offset " + std::to_string(later_by));
        both.insert(both.end(), second.begin(), second.end());
        return both;
    };
    // Megabytes of pictures, which the opening reads to their end in search of the sound that the tables list.
    const Bytes long_pictures =
        made("-vf noise=alls=100:allf=t -c:v mpeg2video -g 1 -q:v 1 -c:a mp2", "testsrc=s=352x288:r=25:d=2");
    const Bytes second = ffmpeg(
        "-f lavfi -i testsrc=s=64x48:r=25:d=2 -f lavfi -i sine=r=44100:d=2 -pix_fmt yuv420p -c:v mpeg2video -c:a mp2 "
        "-mpegts_pmt_start_pid 0x1100 -streamid 0:0x200 -streamid 1:0x201 -f mpegts -");
    // Two programmes, the first of sound, the second of pictures, in two parts whose clocks jump between them.
    const std::string second_programme = "-mpegts_service_id 2 -mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 ";
    const auto jumping = [&](const std::string& source) {
        Bytes parts;
        for (const char* offset : {"0", "2357"}) {
            const Bytes part = ffmpeg(source + " -output_ts_offset " + offset + " -f mpegts -");
            parts.insert(parts.end(), part.begin(), part.end());
        }
        return parts;
    };
    const auto sound = [](const std::string& seconds) { return "-f lavfi -i sine=d=" + seconds + " -c:a mp2"; };
    const auto pictures = [&](const std::string& seconds) {
        return "-f lavfi -i testsrc=s=64x48:r=25:d=" + seconds + " -pix_fmt yuv420p -c:v mpeg2video -bf 2 " +
               second_programme;
    };
    const struct {
        const char* name;
        Bytes bytes;
        bool read_whole;
    } cases[] = {
        {"sound-off-the-air", without_pid(h264, 0x101), false},
        {"damaged-sound", with_elementary_bytes_zeroed(h264, 0x101), false},
        {"damaged-pictures", with_elementary_bytes_zeroed(mpeg, 0x100), false},
        {"sound-off-the-air-long", without_pid(long_pictures, 0x101), false},
        {"cut", Bytes(h264.begin() + 188 * 40 + 77, h264.end() - 1000), true},
        {"two-programmes", two_programmes(h264, second), true},
        {"two-programmes-whose-pictures-jump",
         two_programmes(ffmpeg(sound("2") + " -f mpegts -"), jumping(pictures("1"))), true},
        {"two-programmes-whose-sound-jumps",
         two_programmes(jumping(sound("1")), ffmpeg(pictures("2") + " -f mpegts -")), true},
        {"joined-later", joined(h264, "-c:v libx264 -bf 2 -c:a aac", 30), true},
        {"joined-again-from-the-start", joined(mpeg, "-c:v mpeg2video -c:a mp2", 0), true},
        {"joined-before-the-first-ends", joined(mpeg, "-c:v mpeg2video -c:a mp2", 1.92), true},
        {"joined-on-new-pids",
         joined(h264, "-c:v libx264 -bf 2 -c:a aac -mpegts_start_pid 0x200 -mpegts_pmt_start_pid 0x1100", 30), true},
    };
    for (const auto& [name, bytes, read_whole] : cases) {
        const std::string in = dir.write(std::string(name) + ".ts", bytes);
        const OutputKind outputs[] = {{dir / "copy.mp4", copies()},
                                      {"", copies()},
                                      {dir / "coded.ts", {video_of(StreamType::H264), audio_of(StreamType::Aac)}}};
        for (const OutputKind& output : outputs) {
            const std::string kind = kind_of(output);
            const JobResult read = run_fed(file_feed(in), output);
            ASSERT_EQ(read.outcome == kSuccess, read_whole) << name << " to " << kind << ": " << read.outcome;
            for (const size_t size : {188, 4096, 0}) {
                const Feed pushed = pushed_bytes_feed(in, StreamType::MpegTs, size);
                SCOPED_TRACE(std::string(name) + " " + pushed.name + " to " + kind);
                expect_as_read(read, run_fed(pushed, output));
            }
        }
    }
}

// The packets that a copy of a chained Ogg file gives a host bring each link's headers in band. Pushed again, each
// link's first packet, which completes no samples, begins where the link does, and the job is the file's: the headers
// of a later link are no packets of the link before, and the packets that follow them don't repeat their time.
TEST(PushedPackets, OfAChainedOggFileGiveWhatTheFileGives) {
    const TempDir dir;
    const auto link = [&](int tone, int rate, int channels, double seconds) {
        return ffmpeg("-f lavfi -i sine=f=" + std::to_string(tone) + ":r=" + std::to_string(rate) + ":d=" +
                      std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a libvorbis -f ogg -");
    };
    const Bytes mono = link(440, 44100, 1, 1);
    for (const auto& [name, second] : {std::pair{"changed", link(1000, 48000, 2, 1.5)}, {"repeated", mono}}) {
        Bytes chain = mono;
        chain.insert(chain.end(), second.begin(), second.end());
        const std::string in = dir.write(std::string(name) + ".ogg", chain);
        for (const OutputKind& output : {OutputKind{dir / "copy.ogg", {audio_of(StreamType::Unknown)}},
                                         OutputKind{"", {audio_of(StreamType::Unknown)}},
                                         OutputKind{dir / "coded.mp4", {audio_of(StreamType::Aac)}}}) {
            SCOPED_TRACE(std::string(name) + " to " + (output.path.empty() ? "pulled" : output.path));
            const JobResult read = run_fed(file_feed(in), output);
            ASSERT_EQ(read.outcome, kSuccess);
            EXPECT_EQ(difference(read, run_fed(pushed_packets_feed(in), output)), std::nullopt);
        }
    }
}

/// Elementary sound of each framing, and MP3 whose header frame's tag tells the encoder's delay and padding.
struct ElementarySound {
    const char* name;
    const char* recipe;
    int type;
    bool tells_delay;
};

constexpr ElementarySound kElementarySounds[] = {
    {"cbr.mp3", "-f lavfi -i sine=r=44100:d=1 -c:a libmp3lame -b:a 128k", StreamType::MpegAudio, true},
    {"vbr.mp3", "-f lavfi -i anoisesrc=r=48000:d=2:a=0.2:seed=1 -c:a libmp3lame -q:a 4", StreamType::MpegAudio, true},
    {"in.mp2", "-f lavfi -i sine=r=48000:d=2 -c:a mp2", StreamType::MpegAudio, false},
    {"in.aac", "-f lavfi -i sine=r=48000:d=2 -c:a aac -f adts", StreamType::Aac, false},
};

/// Decoded, coded anew, copied into MP4 and into an elementary file of the coding.
std::vector<std::pair<std::string, Ref<StreamInfo>>> elementary_sound_outputs(int type) {
    return {{"decoded.wav", pcm(0, 0)},
            {"coded.m4a", audio_of(StreamType::Aac)},
            {"copy.mp4", audio_of(StreamType::Unknown)},
            {type == StreamType::Aac ? "copy.aac" : "copy.mp3", audio_of(StreamType::Unknown)}};
}

// The tag of an encoder's header frame tells how much silence fills up the last frame, which a file's job leaves out
// by the end that its reading tells at the opening. A stream that can't seek shows its end only as it ends, and gives
// the same sound: the frames that the padding may cover wait for it, where decoded sound from a pipe went on 875
// samples past the file's, and a copy into MP4 presented them too. Sound of no such tag ends as it does in the file.
TEST(StreamsThatCantSeek, OfElementarySoundEndWhereTheFileDoes) {
    const TempDir dir;
    const std::string duration = "-show_entries stream=duration -of csv=p=0 ";
    // What the judge makes of the job from the file and of the job from a pipe, which the job deletes once it has read
    // them.
    const auto expect_as_read = [&](const std::string& in, int type, const std::string& out,
                                    const Ref<StreamInfo>& pin) {
        const JobResult from_file = run_fed(file_feed(in), {dir / out, {pin}});
        ASSERT_EQ(from_file.outcome, kSuccess);
        FallibleStream stream(read_file(in));
        stream.seekable = false;
        const JobResult from_pipe =
            run_fed({"pipe", {stream_socket(stream, type, {audio_of(type)})}, {}}, {dir / out, {pin}});
        ASSERT_EQ(from_pipe.outcome, kSuccess);
        const std::string read = dir.write("read-" + out, from_file.file),
                          piped = dir.write("piped-" + out, from_pipe.file);
        EXPECT_EQ(ffmpeg_decode_audio(piped), ffmpeg_decode_audio(read));
        EXPECT_EQ(ffprobe(duration + piped), ffprobe(duration + read));
        // A copy into a file of its own coding is the file's copy byte for byte, with the source's tag in front.
        if (out.starts_with("copy.") && !out.ends_with(".mp4")) {
            EXPECT_EQ(from_pipe.file, from_file.file);
        }
    };
    for (const auto& [name, recipe, type, tagged] : kElementarySounds) {
        const std::string in = dir / name;
        ffmpeg(std::string(recipe) + " " + in);
        for (const auto& [out, pin] : elementary_sound_outputs(type)) {
            SCOPED_TRACE(std::string(name) + " to " + out);
            expect_as_read(in, type, out, pin);
        }
        // A host that pulls the decoded sound gets what the file gives it, sample for sample.
        FallibleStream stream(read_file(in));
        stream.seekable = false;
        const JobResult pulled =
            run_fed({"pipe", {stream_socket(stream, type, {audio_of(type)})}, {}}, {"", {pcm(0, 0)}});
        EXPECT_EQ(difference(run_fed(file_feed(in), {"", {pcm(0, 0)}}), pulled), std::nullopt) << name;
    }

    // Three frames whose tag, as damage may make it, tells more padding than they hold with the encoder's delay: the
    // file leaves nothing out, and a pipe's decode keeps its end too, where it left out all of the sound.
    ffmpeg("-f lavfi -i sine=r=44100:d=0.05 -c:a libmp3lame -b:a 128k " + dir / "short.mp3");
    Bytes short_stream = read_file(dir / "short.mp3");
    const auto info = std::ranges::search(short_stream, std::string_view("Info"));
    // Behind the count of frames and bytes, the table for seeking, the quality and the encoder's name: 12 bits each of
    // the delay and the padding.
    constexpr size_t kDelayAndPadding = 4 + 4 + 4 + 4 + 100 + 4 + 21;
    ASSERT_FALSE(info.empty());
    const auto padding = info.begin() + kDelayAndPadding + 1;
    ASSERT_LT(padding + 1, short_stream.end());
    padding[0] = static_cast<uint8_t>(padding[0] | 0x0F);
    padding[1] = 0xFF;
    expect_as_read(dir.write("padded.mp3", short_stream), StreamType::MpegAudio, "padded.wav", pcm(0, 0));
}

// A host's pieces of an elementary stream, pushed as samples under a pin of its coding, reach the decoder or the copy
// with no reader in front, and give what the file gives. Their times are those of the frames that begin in them, where
// pieces that cut frames had lasted no time and a copy into MP4 had lasted 48 ms for 2 s. An MP3 file's header frame is
// no sound: it had been decoded as a frame of silence, and copied into MP4 as the first sample, where the tag behind
// it now tells the track's edit. Decoded, the encoder's delay and padding that the tag tells, which the decoder meets
// only once the chain is built, are what the file's reader tells at the opening: a pushed stream's sound had kept the
// padding, 46080 samples for the file's 45205, and coded anew into MP4 its delay too, unmarked.
// Files joined end to end bring the header frame of each: further on than the first frame, it is decoded as the frame
// of silence that it is coded as, as the judge decodes it too, and lasts as long, where its pieces had lasted
// 1152 samples less than the sound decoded from them.
TEST(PushedSamples, OfElementarySoundGiveWhatTheFileGives) {
    const TempDir dir;
    const std::string duration = "-show_entries stream=duration -of csv=p=0 ";
    std::vector<std::pair<std::string, int>> sounds;
    for (const auto& [name, recipe, type, tells_delay] : kElementarySounds) {
        ffmpeg(std::string(recipe) + " " + dir / name);
        sounds.emplace_back(name, type);
    }
    ffmpeg(std::string(kElementarySounds[0].recipe) + " -id3v2_version 0 " + dir / "untagged.mp3");
    const Bytes untagged = read_file(dir / "untagged.mp3");
    Bytes joined = untagged;
    joined.insert(joined.end(), untagged.begin(), untagged.end());
    dir.write("joined.mp3", joined);
    sounds.emplace_back("joined.mp3", StreamType::MpegAudio);
    for (const auto& [name, type] : sounds) {
        const std::string in = dir / name;
        for (const auto& [out, pin] : elementary_sound_outputs(type)) {
            SCOPED_TRACE(name + " to " + out);
            // Pushed, the header frame in front goes into a copy as it stands, telling the first file's frames alone.
            if (name == "joined.mp3" && out == "copy.mp3") continue;
            const JobResult from_file = run_fed(file_feed(in), {dir / out, {pin}});
            ASSERT_EQ(from_file.outcome, kSuccess);
            const JobResult pushed =
                run_fed(with_probed_pins({"pushed", {host_socket({})}, pieces_of(read_file(in), 1000)}, in),
                        {dir / out, {pin}});
            ASSERT_EQ(pushed.outcome, kSuccess);
            const std::vector<int16_t> read = ffmpeg_decode_audio(dir.write("read-" + out, from_file.file)),
                                       got = ffmpeg_decode_audio(dir.write("pushed-" + out, pushed.file));
            EXPECT_EQ(got, read);
            EXPECT_EQ(ffprobe(duration + dir / ("pushed-" + out)), ffprobe(duration + dir / ("read-" + out)));
        }
        // A host that pulls the decoded sound gets the file's, sample for sample and at its times, where the rests of
        // pieces that the output's slot left had been timed from the next header found, and the sound went wrong.
        const JobResult file = run_fed(file_feed(in), {"", {pcm(0, 0)}});
        const JobResult pulled = run_fed(
            with_probed_pins({"pushed", {host_socket({})}, pieces_of(read_file(in), 1000)}, in), {"", {pcm(0, 0)}});
        EXPECT_EQ(difference(file, pulled), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace jobs
