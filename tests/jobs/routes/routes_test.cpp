// From every container to every other: no picture is lost, and the sound stays with the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "jobs/support/job.h"

namespace jobs {
namespace {

constexpr int kFrameRate = 25;
constexpr int kDarkFrames = 60;
constexpr int kBrightFrames = 15;
constexpr int kSampleRate = 48000;
constexpr double kTolerance = 0.1;

struct Format {
    std::string extension;
    /// How the judge writes it.
    std::string recipe;
    /// How we write it; empty if we don't.
    std::string options;
    /// The formats into which its streams can be copied.
    std::string copies;
};

std::string reencoded(const std::string& video, const std::string& audio) {
    return "--video " + video + ",REENCODE_STREAM=1 --audio " + audio + ",REENCODE_STREAM=1";
}

// Where the container can say so, the sound starts late: the offset between the tracks counts as their running times
// do.
const std::string kFromZero = " -af aresample=async=1:first_pts=0";
const std::string kCopy = "--video copy --audio copy";
const Format kFormats[] = {
    {"mp4", "-c:v libx264 -c:a aac" + kFromZero, reencoded("h264", "aac"), "mp4 ts"},
    {"ts", "-c:v libx264 -c:a aac", reencoded("h264", "aac"), "mp4 ts"},
    {"m2ts", "-c:v mpeg2video -bf 2 -c:a ac3", reencoded("mpeg2", "pcm"), "ts m2ts mpg"},
    // The judge stamps pictures wrongly where several fit into one packet.
    {"mpg", "-c:v mpeg2video -q:v 1 -qmin 1 -bf 2 -c:a mp2", reencoded("mpeg2", "mp2"), "mp4 ts mpg"},
    // Several pictures in a packet, and packets that begin between a sequence header and its picture.
    {"mpeg", "-c:v mpeg2video -bf 2 -c:a mp2", reencoded("mpeg2", "mp2"), "mp4 ts mpeg"},
    {"webm", "-c:v libvpx -deadline realtime -c:a libvorbis", reencoded("vp8", "vorbis"), "webm"},
    {"avi", "-c:v mpeg4 -c:a libmp3lame" + kFromZero, "", "mp4 ts"},
};

void PrintTo(const Format& format, std::ostream* out) {
    *out << format.extension;
}

/// Three seconds of noise. At 2.4 s the picture turns white and a tone begins.
std::string clip(const Format& format) {
    static const TempDir dir;
    const std::string path = dir / ("in." + format.extension);
    if (!std::filesystem::exists(path)) {
        ffmpeg(
            "-f lavfi -i \"color=0x303030:s=96x80:r=25:d=3,noise=alls=30:allf=t,negate=enable='gte(n,60)'\" "
            "-itsoffset 0.4 -f lavfi -i \"aevalsrc='gte(t,2)*0.8*sin(2*PI*1000*t)':s=48000:d=2.6\" -ac 2 -g 12 " +
            format.recipe + " " + path);
    }
    return path;
}

/// A file as the judge plays it.
struct Playback {
    explicit Playback(const std::string& path) {
        const Bytes brightness = ffmpeg("-xerror -i " + path + " -map 0:v -vsync 0 -s 1x1 -pix_fmt gray -f rawvideo -");
        const auto sound = samples_of<int16_t>(ffmpeg("-xerror -i " + path + " -map 0:a -ac 1 -f s16le -"));
        const auto flash = std::ranges::find_if(brightness, [](int luma) { return luma > 128; });
        const auto click = std::ranges::find_if(sound, [](int sample) { return std::abs(sample) > 8000; });
        EXPECT_TRUE(flash != brightness.end() && click != sound.end());
        frames = static_cast<int>(brightness.size());
        bright_frames = static_cast<int>(brightness.end() - flash);
        flash_after_click = ffprobe_start_time(path, "v") + 1.0 * (flash - brightness.begin()) / kFrameRate -
                            ffprobe_start_time(path, "a") - 1.0 * (click - sound.begin()) / kSampleRate;
        sound_after_pictures = ffprobe_start_time(path, "a") + 1.0 * sound.size() / kSampleRate -
                               ffprobe_start_time(path, "v") - 1.0 * frames / kFrameRate;
    }

    int frames;
    int bright_frames;
    double flash_after_click;
    /// How much later the sound ends than the pictures.
    double sound_after_pictures;
};

void expect_whole(const Playback& played) {
    EXPECT_EQ(played.frames, kDarkFrames + kBrightFrames);
    EXPECT_EQ(played.bright_frames, kBrightFrames);
    EXPECT_NEAR(played.flash_after_click, 0, kTolerance);
}

class Routes : public testing::TestWithParam<Format> {
protected:
    /// Calls `check` for the copy, where there can be one, and for the conversion into each format.
    template <typename Check>
    void for_each_route(const std::string& common_options, Check check) {
        for (const Format& to : kFormats) {
            const bool can_copy = (" " + GetParam().copies + " ").find(" " + to.extension + " ") != std::string::npos;
            for (const std::string& options : {to.options, can_copy ? kCopy : ""}) {
                if (options.empty()) continue;
                SCOPED_TRACE(options + " into " + to.extension);
                const std::string output = dir_ / ("out." + to.extension);
                const CommandResult result =
                    transcode("--force " + common_options + " " + options + " " + clip(GetParam()) + " " + output);
                EXPECT_TRUE(result.silent_success()) << result.messages;
                if (result.silent_success()) check(Playback(output));
            }
        }
    }

    const TempDir dir_;
};

TEST_P(Routes, KeepEveryPictureWithItsSound) {
    for_each_route("", expect_whole);
}

TEST_P(Routes, KeepTheRestWithItsSoundAfterASeek) {
    for_each_route("--seek 0.8", [](const Playback& played) {
        EXPECT_EQ(played.bright_frames, kBrightFrames);
        EXPECT_LT(played.frames, kDarkFrames + kBrightFrames);
        EXPECT_NEAR(played.flash_after_click, 0, kTolerance);
    });
}

INSTANTIATE_TEST_SUITE_P(From, Routes, testing::ValuesIn(kFormats),
                         [](const auto& row) { return row.param.extension; });

TEST(SeveralSockets, OneFileIsSplitAndItsHalvesAreJoined) {
    const TempDir dir;
    const Socket video = file_socket(dir / "video.mp4", {video_of(StreamType::Mpeg2Video)});
    const Socket audio = file_socket(dir / "audio.wav", {audio_of(StreamType::Lpcm)});
    ASSERT_EQ(Job({file_socket(clip(kFormats[0]))}, {video, audio}).run(), kSuccess);

    const Socket joined = file_socket(dir / "joined.mp4", {video_of(StreamType::H264), audio_of(StreamType::Aac)});
    ASSERT_EQ(Job({file_socket(dir / "video.mp4"), file_socket(dir / "audio.wav")}, {joined}).run(), kSuccess);
    expect_whole(Playback(dir / "joined.mp4"));
}

// Every stream is written up to the time at which the host stopped, though an encoder that holds pictures back lets
// the pictures be read ahead of the sound: the last picture lasts a period past the stop, and the sound's last coded
// frame may end short of it. The sound ended a tenth of a second earlier, and more under load.
TEST(CancelledJobs, LeaveAPlayableStart) {
    struct Stopper : TranscoderCallback {
        bool onContinue(double current_time) override { return current_time < 2.6; }
    } stopper;
    const TempDir dir;
    for (const auto& [name, video, audio] : {std::tuple{"out.mp4", StreamType::H264, StreamType::Aac},
                                             {"out.ts", StreamType::H264, StreamType::Aac},
                                             {"out.mpg", StreamType::Mpeg2Video, StreamType::MpegAudio},
                                             {"out.webm", StreamType::Vp8, StreamType::Vorbis}}) {
        SCOPED_TRACE(name);
        Job job(file_socket(clip(kFormats[0])), file_socket(dir / name, {video_of(video), audio_of(audio)}));
        job->setCallback(&stopper);
        ASSERT_EQ(job.run(), kSuccess);
        const Playback played(dir / name);
        EXPECT_LT(played.bright_frames, kBrightFrames);
        EXPECT_EQ(played.frames - played.bright_frames, kDarkFrames);
        EXPECT_NEAR(played.flash_after_click, 0, kTolerance);
        EXPECT_NEAR(played.sound_after_pictures, 0, 2.0 / kFrameRate);
    }
}

// A job stopped after a reference picture still reads the B pictures shown before it, which come behind it in the
// order of decoding, so that its outputs end on a picture with none missing in front of it, copied or coded anew. It
// ended on that picture after a hole of two. The stop comes a second after the first time, where a transport stream's
// clock doesn't start at 0.
TEST(CancelledJobs, EndOnAPictureWithNoneMissingBeforeIt) {
    struct Stopper : TranscoderCallback {
        bool onContinue(double current_time) override {
            first = std::min(first, current_time);
            return current_time < first + 1;
        }
        double first = 1e9;
    };
    const TempDir dir;
    for (const std::string input : {"in.mp4", "in.ts"}) {
        const std::string in = dir / input;
        ffmpeg(
            "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -f lavfi -i sine=r=48000:d=2 -c:v libx264 "
            "-x264-params bframes=2:b-adapt=0 -c:a aac " +
            in);
        for (const auto& [name, video] : {std::tuple{"copy.mp4", StreamType::Unknown},
                                          {"h264.mp4", StreamType::H264},
                                          {"copy.ts", StreamType::Unknown},
                                          {"mpeg2.ts", StreamType::Mpeg2Video}}) {
            SCOPED_TRACE(input + " to " + name);
            const std::string out = dir / (input + "." + name);
            Stopper stopper;
            Job job(file_socket(in), file_socket(out, {video_of(video), audio_of(StreamType::Unknown)}));
            job->setCallback(&stopper);
            ASSERT_EQ(job.run(), kSuccess);
            const FrameListing listing = ffmpeg_frame_listing("-copyts -i " + out + " -map 0:v -vsync passthrough");
            std::vector<long> shown;
            for (const FrameListing::Row& row : listing.rows)
                shown.push_back(std::lround(1000 * listing.seconds(row.presented)));
            std::ranges::sort(shown);
            EXPECT_GE(shown.size(), 24u);
            for (size_t index = 1; index < shown.size(); ++index)
                EXPECT_EQ(shown[index] - shown[index - 1], 40) << index;
        }
    }
}

// A picture every minute beside the sound: the next picture is read a minute ahead of the sound, and a host told of
// that time would have every stream read on to it once it stops the job there. Told at most as far ahead of the sound
// as a stream may read ahead of the others, a host that stops after 2 s gets about that, where it got a minute.
TEST(CancelledJobs, ASparseStreamDoesNotCarryTheStopFarAhead) {
    struct Stopper : TranscoderCallback {
        bool onContinue(double current_time) override {
            told = current_time;
            return current_time < 2;
        }
        double told = 0;
    };
    const TempDir dir;
    for (const std::string input : {"in.ts", "in.mp4"}) {
        SCOPED_TRACE(input);
        const std::string in = dir / input, out = dir / (input + ".out.mp4");
        ffmpeg(
            "-f lavfi -i testsrc2=s=64x48:r=1/60:d=120 -f lavfi -i sine=r=32000:d=120 -c:v libx264 -bf 0 -c:a mp2 "
            "-b:a 32k " +
            in);
        Stopper stopper;
        Job job(file_socket(in), file_socket(out, {video_of(StreamType::Unknown), audio_of(StreamType::Unknown)}));
        job->setCallback(&stopper);
        ASSERT_EQ(job.run(), kSuccess);
        EXPECT_LT(stopper.told, 13);
        EXPECT_LT(std::stod(ffprobe("-select_streams a -show_entries stream=duration -of csv=p=0 " + out)), 13);
    }
}

// A job that the host stops at once, as a cancel pressed at the start does, still has every stream that its output
// asked for: each is read on until it has something to present, within as long as a multiplexer waits for a stream to
// begin. Sound decoded from an MP4 file has only its lead-in in the first frame, and sound that starts half a second
// after the pictures had none of it read by the stop: an Ogg file had its headers alone, a program stream left the
// sound out, and the other outputs had an empty track, all with success. Sound that begins later than that fails the
// job, naming the stream.
TEST(CancelledJobs, AtOnceLeaveEveryStreamWithMedia) {
    struct Stopper : TranscoderCallback {
        bool onContinue(double) override { return false; }
    };
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc2=s=64x48:r=25:d=2 ", sound = "-f lavfi -i sine=r=48000:d=2 ";
    const std::string avc_aac = "-pix_fmt yuv420p -c:v libx264 -bf 2 -c:a aac ";
    ffmpeg(pictures + sound + avc_aac + dir / "in.mp4");
    ffmpeg(pictures + "-itsoffset 0.5 " + sound + avc_aac + dir / "late.mp4");
    const Pins vp8_vorbis = {video_of(StreamType::Vp8), audio_of(StreamType::Vorbis)},
               mpeg2_mp2 = {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio)};
    const struct {
        std::string input, output;
        Pins pins;
    } cases[] = {
        {"in.mp4", "sound.ogg", {audio_of(StreamType::Vorbis)}},
        {"in.mp4", "sound.mp3", {audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer3)}},
        {"late.mp4", "copy.mp4", copies()},
        {"late.mp4", "copy.ts", copies()},
        {"late.mp4", "coded.webm", vp8_vorbis},
        {"late.mp4", "coded.mpg", mpeg2_mp2},
    };
    for (const auto& [input, output, pins] : cases) {
        SCOPED_TRACE(input + " to " + output);
        const std::string out = dir / (input + "." + output);
        Stopper stopper;
        Job job(file_socket(dir / input), file_socket(out, pins));
        job->setCallback(&stopper);
        ASSERT_EQ(job.run(), kSuccess);
        EXPECT_FALSE(ffmpeg_decode_audio(out).empty());
        if (pins.size() > 1) {
            EXPECT_GE(ffprobe_picture_count(out), 1);
        }
    }

    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=14 -itsoffset 12 " + sound + avc_aac + dir / "later.mp4");
    Stopper stopper;
    Job job(file_socket(dir / "later.mp4"), file_socket(dir / "later.ts", copies()));
    job->setCallback(&stopper);
    const Outcome outcome = job.run();
    EXPECT_TRUE(refused(outcome, codec_error(CodecError::Failed),
                        {"Output #0 stream #1 (audio AAC) received no sample: the job was stopped at "}));
}

// A job stopped within its first pictures ends picture and sound together, though the decoder of H.264 with B pictures
// gives its first picture only some pictures in, and the stream is read on until it has: all of those read are
// shown, and the sound plays beside them. Copied from WebM, the Vorbis headers that come among the packets are read on
// too, and the first packet, which lasts no time, presents nothing. Each source has its own trap: from an MP4 file the
// sound may end 0.36 s before the pictures read on; from a transport stream, whose clock starts at 1.4 s, the pictures
// may be cut behind the second, short of the time told, while the sound goes on; from WebM the sound may never begin.
TEST(CancelledJobs, EarlyEndPictureAndSoundTogether) {
    struct Stopper : TranscoderCallback {
        explicit Stopper(int calls) : calls_left(calls) {}
        bool onContinue(double current_time) override {
            told = current_time;
            return calls_left-- > 0;
        }
        int calls_left;
        double told = 0;
    };
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 -f lavfi -i sine=r=48000:d=2 ";
    ffmpeg(clip + "-c:v libx264 -bf 2 -c:a aac " + dir / "in.mp4");
    ffmpeg(clip + "-c:v libx264 -bf 2 -c:a aac " + dir / "in.ts");
    ffmpeg(clip + "-c:v libvpx -c:a libvorbis " + dir / "in.webm");
    const Pins mpeg2_mp2 = {video_of(StreamType::Mpeg2Video), audio_of(StreamType::MpegAudio)};
    const struct {
        std::string input, output;
        Pins pins;
        int calls;
    } cases[] = {
        {"in.mp4", "coded.webm", {video_of(StreamType::Vp8), audio_of(StreamType::Vorbis)}, 0},
        {"in.mp4", "coded.mpg", mpeg2_mp2, 4},
        {"in.ts", "coded.mpg", mpeg2_mp2, 0},
        {"in.ts", "later.mpg", mpeg2_mp2, 4},
        {"in.webm", "copy.webm", copies(), 0},
        {"in.webm", "copy.ogg", {audio_of(StreamType::Unknown)}, 0},
    };
    for (const auto& [input, output, pins, calls] : cases) {
        SCOPED_TRACE(input + " to " + output + " after " + std::to_string(calls) + " calls");
        const std::string out = dir / (input + "." + output);
        Stopper stopper(calls);
        Job job(file_socket(dir / input), file_socket(out, pins));
        job->setCallback(&stopper);
        ASSERT_EQ(job.run(), kSuccess);
        const auto sound = samples_of<int16_t>(ffmpeg("-xerror -i " + out + " -map 0:a -ac 1 -ar 48000 -f s16le -"));
        ASSERT_FALSE(sound.empty());
        if (pins.size() == 1) continue;
        const int frames = ffprobe_picture_count(out);
        EXPECT_GE(frames, std::lround(stopper.told * 25) + 1);
        const double sound_after_pictures = ffprobe_start_time(out, "a") + 1.0 * sound.size() / 48000 -
                                            ffprobe_start_time(out, "v") - 1.0 * frames / 25;
        EXPECT_NEAR(sound_after_pictures, 0, 2.0 / 25) << frames << " pictures";
    }
}

}  // namespace
}  // namespace jobs
