// Every container under host streams that read in dribbles and that fail at any byte. A container adds one row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <utility>

#include "jobs/support/job.h"

namespace jobs {
namespace {

struct Container {
    std::string name;
    int type;
    /// Output options with which the judge makes a small file from a test picture and a tone.
    std::string recipe;
    /// Whether there is a multiplexer or a writer, into which the streams can be copied.
    bool is_writable = true;
    /// For a file without a header.
    Pins (*pins)() = [] { return Pins(); };
};

// clang-format off
const Container kContainers[] = {
    {"RawVideo", StreamType::UncompressedVideo, "-an -f rawvideo", true, [] { return Pins{raw_video(64, 48)}; }},
    {"RawPcm", StreamType::Lpcm, "-vn -f s16le", true, [] { return Pins{pcm(48000, 1)}; }},
    {"Adts", StreamType::Aac, "-vn -c:a aac -f adts"},
    {"MpegAudio", StreamType::MpegAudio, "-vn -c:a libmp3lame -metadata title=odd -write_id3v1 1 -f mp3", false},
    {"Ac3", StreamType::Ac3, "-vn -c:a ac3 -f ac3", false},
    {"Avi", StreamType::Avi, "-c:v mpeg4 -c:a libmp3lame -f avi", false},
    {"Mp4", StreamType::Mp4, "-c:v libx264 -c:a aac -f mp4"},
    {"FragmentedMp4", StreamType::Mp4, "-c:v mpeg4 -g 3 -c:a aac -movflags frag_keyframe -f mp4", false},
    {"MpegPs", StreamType::MpegPs, "-c:v mpeg2video -c:a mp2 -f vob"},
    {"MpegTs", StreamType::MpegTs, "-c:v libx264 -c:a aac -f mpegts"},
    {"H264", StreamType::H264, "-an -c:v libx264 -f h264"},
    {"Ogg", StreamType::Ogg, "-vn -c:a libvorbis -f ogg"},
    {"WebM", StreamType::WebM, "-c:v libvpx -c:a libvorbis -f webm"},
    {"Wav", StreamType::Wave, "-vn -metadata title=odd -c:a pcm_u8 -f wav"},
};
// clang-format on

class FailingStream : public testing::TestWithParam<Container> {
protected:
    void SetUp() override {
        const TempDir dir;
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 " + GetParam().recipe + " " +
               dir / "file");
        file_ = read_file(dir / "file");
    }

    static Socket input_from(FallibleStream& stream) {
        return stream_socket(stream, GetParam().type, GetParam().pins());
    }

    /// Pins that copy one video and one audio stream; those that find no partner are left out of the job.
    static Pins copies() { return {video_of(StreamType::Unknown), audio_of(StreamType::Unknown)}; }

    static Job reading(FallibleStream& stream) {
        return Job(std::vector{input_from(stream)}, {host_socket({copies()[0]}), host_socket({copies()[1]})});
    }

    /// Opens and pulls all samples, sorted by stream.
    static Outcome read(Job& job, Bytes& samples) {
        if (!job->open()) return job.outcome();
        std::vector<Packet> packets = job.pull_all();
        std::ranges::stable_sort(packets, {}, &Packet::output_index);
        samples = joined(packets);
        return job.outcome() == codec_error(CodecError::EndOfStream) ? kSuccess : job.outcome();
    }

    static Outcome read(FallibleStream& stream, Bytes& samples) {
        Job job = reading(stream);
        return read(job, samples);
    }

    Bytes all_samples() const {
        FallibleStream stream(file_);
        Bytes samples;
        EXPECT_EQ(read(stream, samples), kSuccess);
        EXPECT_FALSE(samples.empty());
        return samples;
    }

    Outcome copy_into(FallibleStream& output) const {
        FallibleStream input(file_);
        return run(input_from(input), stream_socket(output, GetParam().type, copies()));
    }

    Bytes file_;
};

TEST_P(FailingStream, ShortReadsChangeNothing) {
    FallibleStream stream(file_);
    stream.most_per_read = 7;
    Bytes samples;
    EXPECT_EQ(read(stream, samples), kSuccess);
    EXPECT_TRUE(samples == all_samples());
}

// A stream that can seek is read from its start, wherever a job that read it before left it: opened again, the job
// reads it again.
TEST_P(FailingStream, AJobOpenedAgainReadsTheStreamFromItsStart) {
    const Bytes expected = all_samples();
    FallibleStream stream(file_);
    Job job = reading(stream);
    for (int opening = 0; opening < 2; ++opening) {
        Bytes samples;
        EXPECT_EQ(read(job, samples), kSuccess) << "opening " << opening;
        EXPECT_TRUE(samples == expected) << "opening " << opening;
        job->close();
    }
}

TEST_P(FailingStream, AFailedReadFailsTheJob) {
    const Bytes expected = all_samples();
    for (const int64_t position : positions_below(std::ssize(file_))) {
        FallibleStream stream(file_);
        stream.unreadable_byte = position;
        Bytes samples;
        // A job may do without a byte, such as one of padding, but then it must lose nothing.
        if (const Outcome outcome = read(stream, samples); outcome == kSuccess) {
            ASSERT_TRUE(samples == expected) << "byte " << position;
        } else {
            ASSERT_EQ(outcome, codec_error(CodecError::StreamRead)) << "byte " << position;
        }
    }
}

// A read that the host's stream refuses, at the opening as later, fails the job by the stream and where it stood,
// with the input's number, where a refusal at the opening guessed that the input "is not MP4, nor any other container"
// and raw pictures told no place at all.
TEST_P(FailingStream, AFailedReadIsNamedAsTheStreamsWhereItStood) {
    for (const int64_t position : {int64_t{0}, int64_t{1}, int64_t{8}, int64_t{100}}) {
        FallibleStream stream(file_);
        stream.unreadable_byte = position;
        Bytes samples;
        const Outcome outcome = read(stream, samples);
        if (outcome == kSuccess) continue;
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::StreamRead),
                            {"Input #0: ", "The stream failed a read at byte " + std::to_string(position) + "."}))
            << "byte " << position;
        for (const char* guess : {"nor any other container", "but damaged", "looks like", "holds no "})
            EXPECT_EQ(outcome.text.find(guess), std::string::npos) << outcome;
    }
}

// A read or seek that throws fails the job as one that the stream refuses: by the input, the stream's place and what
// it threw, where the exception cut through the demultiplexer and the job failed as "Unknown failure", naming no input.
TEST_P(FailingStream, AReadOrSeekThatThrowsFailsTheJobAsARefusedOneDoes) {
    struct Throwing final : FallibleStream {
        using FallibleStream::FallibleStream;
        bool read(void* buffer, int32_t count, int32_t* bytes_read) override {
            if (position() == unreadable_byte) throw std::runtime_error("the share went offline");
            return FallibleStream::read(buffer, count, bytes_read);
        }
        bool seek(int64_t position) override {
            if (seeks_left-- == 0) throw std::runtime_error("the share went offline");
            return FallibleStream::seek(position);
        }
        int seeks_left = -1;
    };
    // Half way, raw pictures and sound are read ahead on a thread of their own.
    for (const int64_t position : {int64_t{0}, int64_t{100}, std::ssize(file_) / 2}) {
        Throwing stream(file_);
        stream.unreadable_byte = position;
        Bytes samples;
        const Outcome outcome = read(stream, samples);
        if (outcome == kSuccess && position > 0) continue;  // a byte the job can do without
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::StreamRead),
                            {"Input #0: ", "The stream failed a read at byte " + std::to_string(position) + ".",
                             "An exception was thrown: the share went offline"}))
            << "byte " << position;
    }
    Throwing stream(file_);
    stream.seeks_left = 0;
    Bytes samples;
    EXPECT_TRUE(
        refused(read(stream, samples), codec_error(CodecError::StreamSeek),
                {"Input #0: the host's stream threw at seek(0). An exception was thrown: the share went offline"}));
}

// A size, position or can-seek that throws, wherever the reader of the container asks for it, fails the job by the
// call and what it threw, and a job that read on without the answer never passes for a success: each failed as
// "Unknown failure", naming neither input nor call.
TEST_P(FailingStream, ASizePositionOrCanSeekThatThrowsFailsTheJobNamingTheCall) {
    struct Throwing final : FallibleStream {
        using FallibleStream::FallibleStream;
        void count(const std::string& call) const {
            if (call == thrown_at && ++calls_of_it == nth) throw std::runtime_error("the share went offline");
        }
        bool canSeek() const override { return count("canSeek()"), FallibleStream::canSeek(); }
        int64_t size() const override { return count("size()"), FallibleStream::size(); }
        int64_t position() const override { return count("position()"), FallibleStream::position(); }
        std::string thrown_at;
        int nth = 0;
        mutable int calls_of_it = 0;
    };
    for (const char* call : {"canSeek()", "size()", "position()"}) {
        for (const int nth : {1, 2, 3, 5, 8, 13, 40}) {
            Throwing stream(file_);
            stream.thrown_at = call;
            stream.nth = nth;
            Bytes samples;
            const Outcome outcome = read(stream, samples);
            if (stream.calls_of_it < nth) continue;  // the job asked no more
            const std::string cause =
                "host's stream threw at " + std::string(call) + ". An exception was thrown: the share went offline";
            EXPECT_NE(outcome.text.find(cause), std::string::npos) << call << " #" << nth << ": " << outcome;
            EXPECT_TRUE(outcome == codec_error(CodecError::StreamRead) ||
                        outcome == codec_error(CodecError::StreamSeek))
                << call << " #" << nth << ": " << outcome;
        }
    }
}

// A host's stream can only answer false, so the job says which write it refused, where it said only that one failed.
// The refused write begins within the budget, though a writer that goes back to fill in its headers may have spent it
// elsewhere.
TEST_P(FailingStream, AFailedWriteFailsTheJobSayingWhere) {
    if (!GetParam().is_writable) return;
    const std::regex refusal("The stream failed a write of ([0-9]+) bytes at byte ([0-9]+)\\.");
    FallibleStream complete;
    ASSERT_EQ(copy_into(complete), kSuccess);
    for (const int64_t budget : positions_below(complete.bytes_written)) {
        FallibleStream output;
        output.write_budget = budget;
        const Outcome outcome = copy_into(output);
        ASSERT_EQ(outcome, codec_error(CodecError::StreamWrite)) << "byte " << budget;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(outcome.text, match, refusal)) << outcome;
        EXPECT_GT(std::stoll(match[1]), 0) << outcome;
        EXPECT_LE(std::stoll(match[2]), budget) << outcome;
    }
}

// A host's stream that throws fails the job as one that answers false, saying what it threw: the exception no longer
// cuts through the multiplexer, which then wrote on past the end of its buffer as it finished the output.
TEST_P(FailingStream, AWriteThatThrowsFailsTheJobAsARefusedWriteDoes) {
    if (!GetParam().is_writable) return;
    struct Throwing final : FallibleStream {
        bool write(const void* buffer, int32_t count) override {
            if (bytes_written + count > write_budget) throw std::runtime_error("the share went offline");
            return FallibleStream::write(buffer, count);
        }
    };
    FallibleStream complete;
    ASSERT_EQ(copy_into(complete), kSuccess);
    for (const int64_t budget : {int64_t{0}, complete.bytes_written / 2, complete.bytes_written - 1}) {
        Throwing output;
        output.write_budget = budget;
        EXPECT_TRUE(refused(copy_into(output), codec_error(CodecError::StreamWrite),
                            {"An exception was thrown: the share went offline"}))
            << "byte " << budget;
    }
}

INSTANTIATE_TEST_SUITE_P(, FailingStream, testing::ValuesIn(kContainers),
                         [](const auto& row) { return row.param.name; });

// A host's stream that fails a read fails the job saying where, whether the file's index is read at the opening or its
// samples later, and whatever the container: that a read failed, or a failure without a cause, would leave the host
// nothing to act on. WebM, Ogg, WAV and the elementary sound files said only that a read failed, and an MPEG audio file
// would have counted the place from the end of its ID3 tag. One that ends before the size that it tells, as one whose
// connection drops does, holds a cut file, which fails or is read as the same file cut on disk: a transport or program
// stream, or any that isn't indexed, is read as far as it goes, and an MP4 or AVI file whose index lies beyond the end
// fails by the cut, where it failed without a cause.
TEST(FailingStreams, SayWhereTheStreamGaveOut) {
    const TempDir dir;
    const std::regex place("The stream failed a read at byte ([0-9]+)\\.");
    for (const Container& container : kContainers) {
        if (container.name.starts_with("Raw")) continue;
        SCOPED_TRACE(container.name);
        const bool is_indexed = container.name == "Mp4" || container.name == "Avi";
        const bool has_video = container.recipe.find("-vn") == std::string::npos;
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 " + container.recipe + " " +
               dir / "file");
        const Bytes file = read_file(dir / "file");
        const int64_t middle = std::ssize(file) / 2;
        FallibleStream failing(file), unreadable(file);
        failing.fail_at = middle;
        unreadable.unreadable_byte = middle;
        int job = 0;
        const auto outcome_from = [&](const Socket& input) {
            const std::string out = dir / (container.name + std::to_string(++job) + (has_video ? ".mpg" : ".wav"));
            const Ref<StreamInfo> pin = has_video ? Ref<StreamInfo>(video_of(StreamType::Mpeg2Video))
                                                  : Ref<StreamInfo>(audio_of(StreamType::Lpcm));
            return Job(input, file_socket(out, {pin})).run();
        };
        const auto outcome_of = [&](FallibleStream& stream) {
            return outcome_from(stream_socket(stream, container.type));
        };
        const auto failed_at = [&](const Outcome& outcome) -> int64_t {
            std::smatch match;
            EXPECT_EQ(outcome, codec_error(CodecError::StreamRead));
            EXPECT_TRUE(std::regex_search(outcome.text, match, place)) << outcome;
            return match.empty() ? -1 : std::stoll(match[1]);
        };
        // A reader that goes to its index first may fail further on, but never before the failing byte.
        const int64_t failure = failed_at(outcome_of(failing));
        EXPECT_TRUE(failure >= middle && failure < std::ssize(file)) << failure;
        // A byte that the job needn't read changes nothing; one that it reads is named.
        if (const Outcome outcome = outcome_of(unreadable); outcome != kSuccess) {
            EXPECT_EQ(failed_at(outcome), middle);
        }
        // A quarter of a WebM file of sound and pictures ends within its list of tracks, in the Vorbis headers, and
        // three quarters within its first picture: the stream fails as a file whose list of tracks is cut, not as one
        // without frames, and as one without a whole picture, not as a failed read.
        for (const int64_t end : {std::ssize(file) / 4, middle, std::ssize(file) * 3 / 4}) {
            SCOPED_TRACE(testing::Message() << "cut at byte " << end);
            FallibleStream ending(Bytes(file.begin(), file.begin() + end));
            ending.claimed_size = std::ssize(file);
            const Outcome ended = outcome_of(ending);
            const Outcome cut = outcome_from(file_socket(dir.write("cut", ending.bytes), {}, container.type));
            EXPECT_EQ(ended.facility, cut.facility) << ended << " | " << cut;
            EXPECT_EQ(ended.code, cut.code) << ended << " | " << cut;
            if (is_indexed && end == middle) {
                EXPECT_TRUE(ended.text.find("it is cut") != std::string::npos) << ended;
            }
        }
    }
}

// A file that another program cuts while the job reads it ends before the size that it had: what was cut off is lost,
// and the job fails saying so, where it answered true with what it had read. An MPEG audio file is read between its
// ID3 tags, an MP4 file by its index, a WAV file within its data chunk, an Ogg file as far as it goes.
TEST(FailingStreams, AFileCutWhileTheJobReadsItFailsTheJob) {
    const TempDir dir;
    const std::string tone = "-f lavfi -i sine=r=48000:d=20 ";
    const std::string picture = "-f lavfi -i testsrc2=s=320x240:r=25:d=8 ";
    const std::pair<std::string, std::string> cases[] = {
        {tone + "-c:a pcm_s16le", "tone.wav"},
        {tone + "-c:a libmp3lame -b:a 128k -write_id3v1 1", "tone.mp3"},
        {"-f lavfi -i sine=r=48000:d=60 -c:a libvorbis", "tone.ogg"},
        {picture + "-c:v libx264 -g 25", "picture.mp4"},
    };
    struct Cutter final : TranscoderCallback {
        void onProgress(double, double) override {
            if (!std::exchange(is_cut, true)) std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3);
        }
        std::string file;
        bool is_cut = false;
    };
    for (const auto& [recipe, name] : cases) {
        SCOPED_TRACE(name);
        const std::string input = dir / name;
        ffmpeg(recipe + " " + input);
        const std::string size = std::to_string(std::filesystem::file_size(input));
        const bool is_sound = name.starts_with("tone");
        const std::string output = dir / (is_sound ? "out.wav" : "out.mpg");
        // The job holds its callback until it ends: the callback outlives it.
        Cutter cutter;
        cutter.file = input;
        Job job(file_socket(input),
                file_socket(output, {is_sound ? Ref<StreamInfo>(audio_of(StreamType::Lpcm))
                                              : Ref<StreamInfo>(video_of(StreamType::Mpeg2Video))}));
        job->setCallback(&cutter);
        EXPECT_TRUE(refused(job.run(), codec_error(CodecError::StreamRead),
                            {name + " had " + size + " bytes when it was opened, and has "}));
        std::filesystem::remove(output);
    }
}

}  // namespace
}  // namespace jobs
