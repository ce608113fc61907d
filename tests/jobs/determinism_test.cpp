// The bytes of a job do not depend on what else the process does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// The bytes of a file with the time of its making cleared, where MP4 gives it in the movie's, each track's and each
/// medium's header (ISO/IEC 14496-12 8.2.2, 8.3.2, 8.4.2) and WebM in its DateUTC element, to the second.
Bytes undated(Bytes file) {
    const auto clear_after = [&](std::span<const uint8_t> mark, auto length_at) {
        for (auto at = file.begin(); (at = std::search(at, file.end(), mark.begin(), mark.end())) != file.end(); ++at) {
            const auto [offset, length] = length_at(at);
            if (file.end() - at >= offset + length) std::fill_n(at + offset, length, 0);
        }
    };
    for (const char* header : {"mvhd", "tkhd", "mdhd"}) {
        // The type, then a byte of version: 1 gives 64-bit times, 0 32-bit ones, after three bytes of flags.
        clear_after(std::span(reinterpret_cast<const uint8_t*>(header), 4),
                    [](auto at) { return std::pair<ptrdiff_t, ptrdiff_t>(8, at[4] == 1 ? 16 : 8); });
    }
    constexpr uint8_t kDateUtcOfEightBytes[] = {0x44, 0x61, 0x88};
    clear_after(kDateUtcOfEightBytes, [](auto) { return std::pair<ptrdiff_t, ptrdiff_t>(3, 8); });
    return file;
}

/// With resizing, resampling, and both kinds of decoder and encoder.
class Determinism : public testing::Test {
protected:
    Determinism() {
        ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.4 -f lavfi -i anoisesrc=r=44100:d=0.4:a=0.3:seed=1 " + input_);
    }

    Bytes converted(const std::string& name) const {
        const Socket output =
            adopt(crv_create_media_socket_from_preset(Preset::CellularWideH264_400x224_30p_400kAac_40k));
        output->setFile(toUtf16(dir_ / name).c_str());
        EXPECT_EQ(run(file_socket(input_), output), kSuccess);
        return undated(read_file(dir_ / name));
    }

    const TempDir dir_;
    const std::string input_ = dir_ / "in.mp4";
};

TEST_F(Determinism, EightJobsAtOnceGiveWhatOneGivesAlone) {
    std::vector<std::future<Bytes>> jobs;
    for (int index = 0; index < 8; ++index)
        jobs.push_back(std::async(std::launch::async, [=, this] { return converted(std::to_string(index)); }));
    std::vector<Bytes> results;
    for (std::future<Bytes>& job : jobs) results.push_back(job.get());
    const Bytes alone = converted("alone");
    for (const Bytes& result : results) EXPECT_TRUE(result == alone);
}

Ref<AudioStreamInfo> resampled(int stream_type, int sample_rate) {
    Ref<AudioStreamInfo> audio = audio_of(stream_type);
    audio->setSampleRate(sample_rate);
    return audio;
}

// Resized pictures, and sound resampled to rates that two jobs share, through filters that they share.
Pins h264_aac() {
    Ref<VideoStreamInfo> video = video_of(StreamType::H264);
    video->setFrameWidth(128);
    video->setFrameHeight(96);
    return {video, resampled(StreamType::Aac, 48000)};
}
Pins vp8_vorbis() {
    return {video_of(StreamType::Vp8), resampled(StreamType::Vorbis, 32000)};
}
Pins mpeg2_mp2() {
    return {video_of(StreamType::Mpeg2Video), resampled(StreamType::MpegAudio, 32000)};
}
Pins mpeg4_aac() {
    return {video_of(StreamType::Mpeg4Video), audio_of(StreamType::Aac)};
}
Pins mp3() {
    return {resampled(StreamType::MpegAudio, 32000)};
}

/// A host that runs jobs of its own beside each other: each job follows its progress, and one is ended early by it.
class HostOfSeveralJobs : public testing::Test {
protected:
    enum class Trouble { None, StoppedByItsHost, InputFailsMidRead, OutputFailsMidWrite };

    struct Route {
        const char* input;
        const char* output;  ///< Its extension picks the container.
        Pins (*pins)();
        Trouble trouble = Trouble::None;
    };

    struct Result {
        Outcome outcome;
        std::string text;  ///< The outcome's message, hint and component.
        Bytes bytes;       ///< Of the output, whether a file, undated, or the host's stream.
        std::vector<double> progress;
        double total = 0;
        std::vector<double> told;  ///< Every time that the job told its host, once
    };

    struct Host : ProgressRecorder {
        // How many steps a job takes at one time depends on when its decoders' threads finish; what it tells doesn't.
        bool onContinue(double current_time) override {
            if (told.empty() || told.back() != current_time) told.push_back(current_time);
            return current_time < stop_time;
        }
        double stop_time = INFINITY;
        std::vector<double> told;
    };

    HostOfSeveralJobs() {
        const std::string picture_and_tone =
            "-f lavfi -i testsrc2=s=176x144:r=25:d=1.2 -f lavfi -i sine=r=44100:d=1.2 ";
        ffmpeg(picture_and_tone + "-c:v libx264 -bf 2 -c:a aac " + dir_ / "in.mp4");
        ffmpeg(picture_and_tone + "-c:v mpeg2video -bf 2 -c:a mp2 -f vob " + dir_ / "in.mpg");
        ffmpeg("-f lavfi -i sine=r=48000:d=1.2 -ac 2 " + dir_ / "in.wav");
    }

    Result run(const Route& route, const std::string& name) const {
        const std::string out = dir_ / name;
        FallibleStream input(read_file(dir_ / route.input)), output;
        Socket in = file_socket(dir_ / route.input), sink = file_socket(out, route.pins());
        if (route.trouble == Trouble::InputFailsMidRead) {
            input.fail_at = std::ssize(input.bytes) / 2;
            in = stream_socket(input, StreamType::MpegPs);
        } else if (route.trouble == Trouble::OutputFailsMidWrite) {
            output.write_budget = 20'000;
            sink = stream_socket(output, StreamType::Mp4, route.pins());
        }
        Host host;
        if (route.trouble == Trouble::StoppedByItsHost) host.stop_time = 0.5;
        Job job(in, sink);
        job->setCallback(&host);
        const Outcome outcome = job.run();
        return {outcome,    outcome.text, std::filesystem::exists(out) ? undated(read_file(out)) : output.bytes,
                host.times, host.total,   host.told};
    }

    /// As the judge reads the file.
    double seconds(const std::string& name) const {
        return std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + dir_ / name));
    }

    const TempDir dir_;
};

// Jobs of different routes, through every threaded decoder and encoder, started together: each gives what it gives
// alone, to the byte, with the same progress and the same message; the one that its host ends early is finished
// properly and succeeds, and those whose host stream fails say so without harm to the others.
TEST_F(HostOfSeveralJobs, GetWhatEachJobGivesAlone) {
    const Route routes[] = {
        {"in.mpg", "h264.mp4", h264_aac},
        {"in.mp4", "vp8.webm", vp8_vorbis},
        {"in.mp4", "copy.ts", copies},
        {"in.wav", "tone.mp3", mp3},
        {"in.mp4", "stopped.mpg", mpeg2_mp2, Trouble::StoppedByItsHost},
        {"in.mpg", "cut-input.mp4", mpeg4_aac, Trouble::InputFailsMidRead},
        {"in.mp4", "full-disk.mp4", copies, Trouble::OutputFailsMidWrite},
    };
    constexpr size_t kJobs = std::size(routes);

    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<Result>> together;
    for (size_t index = 0; index < kJobs; ++index)
        together.push_back(std::async(std::launch::async, [&, index] {
            started.wait();
            return run(routes[index], "together-" + std::string(routes[index].output));
        }));
    go.set_value();

    for (size_t index = 0; index < kJobs; ++index) {
        const Route& route = routes[index];
        SCOPED_TRACE(route.output);
        const Result with_others = together[index].get();
        const Result alone = run(route, route.output);
        EXPECT_EQ(with_others.outcome, alone.outcome);
        EXPECT_EQ(with_others.text, alone.text);
        EXPECT_TRUE(with_others.bytes == alone.bytes);
        EXPECT_EQ(with_others.progress, alone.progress);
        EXPECT_EQ(with_others.told, alone.told);
        EXPECT_EQ(with_others.total, alone.total);
        switch (route.trouble) {
            case Trouble::None:
                EXPECT_EQ(alone.outcome, kSuccess);
                EXPECT_NEAR(seconds(route.output), 1.2, 0.1);
                break;
            case Trouble::StoppedByItsHost:
                EXPECT_EQ(alone.outcome, kSuccess);
                // On to the picture after those that B pictures wait for.
                EXPECT_GE(seconds(route.output), 0.5);
                EXPECT_LT(seconds(route.output), 0.8);
                break;
            case Trouble::InputFailsMidRead:
                EXPECT_EQ(alone.outcome, codec_error(CodecError::StreamRead));
                EXPECT_FALSE(std::filesystem::exists(dir_ / route.output));
                break;
            case Trouble::OutputFailsMidWrite: EXPECT_EQ(alone.outcome, codec_error(CodecError::StreamWrite)); break;
        }
    }
}

// A decoder's threads finish pictures sooner or later from one run to the next, more so in a busy process. A job reads
// its streams in the same order all the same: it tells its host the same times, and a stop that the host asks for at
// one of them ends the outputs at the same place, to the byte. Where the reading followed the decoded pictures out,
// the stop came after sound at 0.51 s in some runs and after a picture at 0.6 s in others.
TEST_F(HostOfSeveralJobs, TellTheSameTimesAndStopAtTheSamePlaceInEveryRun) {
    const Route stopped = {"in.mp4", "stopped.mpg", mpeg2_mp2, Trouble::StoppedByItsHost};
    const Result first = run(stopped, "first.mpg");
    for (int again = 0; again < 6; ++again) {
        const Result later = run(stopped, "later.mpg");
        EXPECT_EQ(later.told, first.told);
        EXPECT_TRUE(later.bytes == first.bytes);
        std::filesystem::remove(dir_ / "later.mpg");
    }
}

}  // namespace
}  // namespace jobs
