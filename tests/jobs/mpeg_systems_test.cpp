// Program and transport streams in whole jobs: copied, pushed and filtered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "jobs/support/job.h"

namespace jobs {
namespace {

const std::string kInputs = "-f lavfi -i testsrc2=s=176x144:r=25:d=3 -f lavfi -i sine=r=48000:d=3 ";

Bytes video_payload(const std::string& path) {
    return ffmpeg("-i " + path + " -map 0:v -c copy -f data -");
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
                                          {"mpeg", "out.ts", "copy"},
                                          {"mpeg", "out.webm", "vp8"}}) {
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

TEST(MpegSystemsJobs, PushedInputsNeedNoPins) {
    const TempDir dir;
    for (const auto& [type, name, codecs] : {std::tuple{StreamType::MpegTs, "in.ts", "-c:v mpeg2video"},
                                             {StreamType::MpegPs, "in.vob", "-c:v mpeg2video"},
                                             {StreamType::H264, "in.h264", "-c:v libx264"}}) {
        ffmpeg(kInputs + codecs + " " + dir / name);
        Job job(host_socket({}, type), host_socket({video_of(StreamType::Unknown)}));
        const std::vector<Packet> frames = job.push_and_pull(pieces_of(read_file(dir / name), 3000));
        Bytes expected = video_payload(dir / name);
        expected.resize(expected.size() + 4);
        EXPECT_EQ(frames.size(), 75u) << name;
        EXPECT_TRUE(joined(frames) == expected) << name;
    }
}

TEST(MpegSystemsJobs, PushedJunkIsAnInvalidStream) {
    for (const size_t size : {100, 1 << 20}) {
        Job job(host_socket({}, StreamType::MpegTs), host_socket(copies()));
        ASSERT_TRUE(job->open());
        const Bytes junk(size, 0x55);
        EXPECT_FALSE(job->push(0, sample_of(junk).get()) && job->push(0, nullptr));
        EXPECT_EQ(job.outcome(), codec_error(CodecError::InvalidStream));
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

TEST(MpegSystemsJobs, PcmTakesTheDiscsFormInEitherTransportStreamAndReadsBack) {
    const TempDir dir;
    const std::string sine = "-f lavfi -i sine=r=48000:d=1 ";
    const std::string surround = "-af 'pan=5.1|c0=c0|c1=0.9*c0|c2=0.8*c0|c3=0.7*c0|c4=0.6*c0|c5=0.5*c0' ";
    for (const auto& [recipe, to] : {std::pair{sine + "-ac 2 -c:a pcm_s16le", "out.ts"},
                                     {sine + surround + "-c:a pcm_s24le", "out.ts"},
                                     {sine + "-ac 2 -c:a pcm_s16le", "out.m2ts"},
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
    // The discs' form has no 44.1 kHz.
    ffmpeg("-f lavfi -i sine=r=44100:d=1 -c:a pcm_s16le " + dir / "cd.wav");
    EXPECT_EQ(run(file_socket(dir / "cd.wav"), file_socket(dir / "cd.ts", {audio_of(StreamType::Unknown)})),
              codec_error(CodecError::Unsupported));
}

}  // namespace
}  // namespace jobs
