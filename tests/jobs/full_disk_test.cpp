// A disk that fills up at any byte, the last included, fails the job in every container that we write; and no
// failure leaves a file behind or harms one that was there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>

#include "jobs/support/job.h"

namespace jobs {
namespace {

struct Output {
    std::string name;
    /// How the judge makes the input from a test picture and a tone, and its name.
    std::string recipe;
    std::string input;
    int type;
    int subtype = StreamSubType::Unknown;
    Pins (*pins)() = copies;
    /// 1 moves the MP4 index in front of the samples, 2 does so through a temporary file into a stream that can't seek.
    int fast_start = 0;
    /// The example host's options and file name for the same output.
    std::string host_output = "";
};

constexpr auto kVideoOnly = [] { return Pins{video_of(StreamType::Unknown)}; };
constexpr auto kAudioOnly = [] { return Pins{audio_of(StreamType::Unknown)}; };

// clang-format off
const Output kOutputs[] = {
    {"Mp4", "-c:v libx264 -c:a aac -f mp4", "in.mp4", StreamType::Mp4, {}, copies, 0, "out.mp4"},
    {"Mp4FastStart", "-c:v libx264 -c:a aac -f mp4", "in.mp4", StreamType::Mp4, {}, copies, 1},
    {"Mp4FastStartThroughATemporaryFile", "-c:v libx264 -c:a aac -f mp4", "in.mp4", StreamType::Mp4, {}, copies, 2},
    {"MpegPs", "-c:v mpeg2video -c:a mp2 -f vob", "in.vob", StreamType::MpegPs, {}, copies, 0, "out.mpg"},
    {"MpegTs", "-c:v libx264 -c:a aac -f mpegts", "in.ts", StreamType::MpegTs, {}, copies, 0, "out.ts"},
    {"Bdav", "-c:v libx264 -c:a ac3 -f mpegts", "in.ts", StreamType::MpegTs, StreamSubType::MpegTsBdav, copies, 0,
     "out.m2ts"},
    {"MpegPes", "-an -c:v mpeg2video -f vob", "in.vob", StreamType::MpegPes, {}, kVideoOnly},
    {"Ogg", "-vn -c:a libvorbis -f ogg", "in.ogg", StreamType::Ogg, {}, copies, 0, "out.ogg"},
    {"WebM", "-c:v libvpx -c:a libvorbis -f webm", "in.webm", StreamType::WebM, {}, copies, 0, "out.webm"},
    {"Wav", "-vn -c:a pcm_s16le -f wav", "in.wav", StreamType::Wave, {}, copies, 0, "out.wav"},
    {"Adts", "-vn -c:a aac -f adts", "in.aac", StreamType::Aac, {}, kAudioOnly, 0, "out.aac"},
    {"MpegAudio", "-vn -c:a libmp3lame -f mp3", "in.mp3", StreamType::MpegAudio, {}, kAudioOnly, 0, "out.mp3"},
    {"H264", "-an -c:v libx264 -f h264", "in.h264", StreamType::H264, {}, kVideoOnly, 0, "out.h264"},
    {"Mpeg2Video", "-an -c:v mpeg2video -f mpeg2video", "in.m2v", StreamType::Mpeg2Video, {}, kVideoOnly, 0, "out.m2v"},
};
// clang-format on

void PrintTo(const Output& output, std::ostream* out) {
    *out << output.name;
}

class FullDisk : public testing::TestWithParam<Output> {
protected:
    void SetUp() override {
        input_ = dir_ / GetParam().input;
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 " + GetParam().recipe + " " +
               input_);
    }

    Outcome copy_into(FallibleStream& output) const {
        const Output& row = GetParam();
        const Socket socket = stream_socket(output, row.type, row.pins());
        socket->setStreamSubType(row.subtype);
        if (row.fast_start) {
            output.seekable = row.fast_start == 1;
            socket->params()->addInt(Param::MuxerMp4FastStart, 1);
            socket->params()->addInt(Param::MuxerMp4FastStartUseTempFile, row.fast_start == 2);
            const std::wstring folder(scratch_.path().begin(), scratch_.path().end());
            socket->params()->addString(Param::MuxerMp4FastStartTempFileDirectory, folder.c_str());
        }
        return run(file_socket(input_), socket);
    }

    const TempDir dir_, scratch_;
    std::string input_;
};

TEST_P(FullDisk, FailsTheJobAtAnyByte) {
    FallibleStream complete;
    ASSERT_EQ(copy_into(complete), kSuccess);
    ASSERT_GT(complete.bytes_written, 0);
    for (const int64_t budget : positions_below(complete.bytes_written)) {
        FallibleStream output;
        output.write_budget = budget;
        ASSERT_EQ(copy_into(output), codec_error(CodecError::StreamWrite)) << "byte " << budget;
        ASSERT_TRUE(std::filesystem::is_empty(scratch_.path())) << "byte " << budget;
    }
}

TEST_P(FullDisk, LeavesNoFileAndHarmsNone) {
    const std::string& name = GetParam().host_output;
    if (name.empty()) return;
    const std::string output = dir_ / name;
    const auto transcode_limited = [&](int64_t limit, const std::string& options) {
        // A limit on the size of files stands in for a full disk; temporary files go beside the output.
        return run_command("trap '' XFSZ; TMPDIR=" + dir_.path() + " prlimit --fsize=" + std::to_string(limit) + " " +
                           example_host("transcode") + " " + options + " --video copy --audio copy " + input_ + " " +
                           output);
    };
    ASSERT_TRUE(transcode_limited(INT32_MAX, "").silent_success());
    const Bytes complete = read_file(output);
    const Bytes old = counting_bytes(complete.size() + 10);
    for (const int64_t limit : {int64_t{0}, int64_t{1}, std::ssize(complete) / 2, std::ssize(complete) - 1}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        std::filesystem::remove(output);
        // The message names the file that couldn't be written, whichever writer met the limit, where the limit, which
        // holds for the messages too, leaves them room.
        EXPECT_TRUE(refused(transcode_limited(limit, ""), limit > 1 ? std::vector{output} : std::vector<std::string>{},
                            output));

        write_file(output, old);
        EXPECT_EQ(transcode_limited(limit, "--force").exit_status, 1);
        EXPECT_TRUE(read_file(output) == old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
    }
}

/// While it stands, no file of this process grows beyond `bytes`: a write past them fails with EFBIG, as one on a full
/// disk fails with ENOSPC, where the signal that would end the process is ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        old_action_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{std::min(bytes, old_limit_.rlim_max), old_limit_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        signal(SIGXFSZ, old_action_);
    }

private:
    rlimit old_limit_{};
    sighandler_t old_action_{};
};

// A file of ours that the system refuses to write fails the job by the system's own cause, with the output's name,
// whether a multiplexer or the elementary writer met the refusal: one cause, one code.
TEST_P(FullDisk, FailsAFileByTheSystemsCauseWhicheverWriterMeetsIt) {
    const std::string& name = GetParam().host_output;
    if (name.empty()) return;
    const std::string output = dir_ / name;
    ASSERT_EQ(run(file_socket(input_), file_socket(output, GetParam().pins())), kSuccess);
    const auto complete = static_cast<rlim_t>(std::filesystem::file_size(output));
    for (const rlim_t limit : {rlim_t{0}, complete / 2, complete - 1}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        std::filesystem::remove(output);
        Outcome outcome;
        {
            const FileSizeLimit full(limit);
            outcome = run(file_socket(input_), file_socket(output, GetParam().pins()));
        }
        EXPECT_TRUE(
            refused(outcome, {ErrorFacility::System, EFBIG}, {"File too large | Output #0 (" + output + ")"}, output));
    }
}

INSTANTIATE_TEST_SUITE_P(, FullDisk, testing::ValuesIn(kOutputs), [](const auto& row) { return row.param.name; });

// The temporary file of a fast start fills the disk before the output does: the job says so, by the system's cause as
// where the output fills it, where it named no cause.
TEST(FullDiskOfAFastStart, TheTemporaryFileThatFillsTheDiskIsNamedWithTheCause) {
    const TempDir dir, scratch;
    const std::string input = dir / "in.mp4", output = dir / "out.mp4";
    // More media than the limit, which the output reaches only once the media come over from the temporary file.
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=1 -c:v libx264 " + input);
    const CommandResult result =
        run_command("trap '' XFSZ; prlimit --fsize=2000 " + example_host("transcode") +
                    " --video copy --set MUXER_MP4_FAST_START=1 --set MUXER_MP4_FAST_START_USE_TEMP_FILE=1 --set "
                    "MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY=" +
                    scratch.path() + " " + input + " " + output);
    EXPECT_TRUE(
        refused(result, {"File too large (", "The temporary file of the fast start can't be written."}, output));

    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
}  // namespace jobs
