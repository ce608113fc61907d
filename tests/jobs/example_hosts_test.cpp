#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>

#include "jobs/support/job.h"
#include "support/signals.h"

namespace jobs {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

class ExampleHosts : public testing::Test {
protected:
    static std::string format_of(const std::string& file) {
        return ffprobe("-of csv=p=0 -show_entries stream=codec_name,sample_rate,channels,duration_ts " + file);
    }
    int file_count() const { return std::distance(std::filesystem::directory_iterator(dir_.path()), {}); }

    const TempDir dir_;
    const std::string samples_ = dir_.write("in.pcm", bytes_of(tones({440}, 8000, 8000)));
    const std::string from_samples_ = "--input-audio pcm,rate=8000,channels=1 " + samples_ + " ";
    const std::string out_ = dir_ / "out.wav";
};

TEST_F(ExampleHosts, TheOutputComesFromTheExtensionAPresetOrAPin) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "pcm_s16le,44100,2,44100"},
        {"--preset wav.audiocd --audio pcm,channels=1,bits=24", "pcm_s24le,44100,1,44100"},
        {"--audio pcm,bits=8 --seek 0.5", "pcm_u8,8000,1,4000"},
        {"--audio copy --output-type wav --set MUXER_MP4_FAST_START=1", "pcm_s16le,8000,1,8000"},
    };
    for (const auto& [options, expected] : cases) {
        const CommandResult result = transcode("--force " + options + " " + from_samples_ + out_);
        EXPECT_TRUE(result.silent_success() && result.output.empty()) << result.messages;
        EXPECT_EQ(format_of(out_), expected);
    }
    EXPECT_EQ(file_count(), 2);
}

TEST_F(ExampleHosts, AWrongCommandLineGivesStatus2) {
    for (const std::string options : {"--what", "--preset none", "--audio h264", "--audio pcm,size=2x2",
                                      "--audio pcm,rate=x", "--seek -1", "--set A", "--overlay a.png", "extra",
                                      // One output stream of each kind, and one of each other value.
                                      "--audio aac --audio mp3", "--seek 1 --seek 2"}) {
        EXPECT_EQ(transcode(options + " " + from_samples_ + out_).exit_status, 2) << options;
    }
    EXPECT_EQ(transcode(from_samples_ + dir_ / "out.yuv").exit_status, 2);
    const std::pair<std::string, std::string> probe_cases[] = {
        {"", "one file is needed"},
        {samples_ + " " + samples_, "one file is needed"},
        {"--what " + samples_, "unknown option --what"},
        {"--input-type", "--input-type needs a value"},
        {"--input-type nothing " + samples_, "--input-type: 'nothing' is not known here"},
        {"--input-type wav --input-type wav " + samples_, "--input-type is given twice"},
    };
    for (const auto& [arguments, expected] : probe_cases) {
        const CommandResult result = probe(arguments);
        EXPECT_EQ(result.exit_status, 2) << arguments;
        EXPECT_EQ(result.messages, "probe: " + expected + " (see --help)\n");
    }
    // The option may follow the file; headerless sound then needs a pin, which the probe can't give.
    EXPECT_THAT(probe(samples_ + " --input-type pcm").messages, HasSubstr("Headerless sound needs an input pin"));
}

// A value that can't be read is named by its key, with what is wrong with it.
TEST_F(ExampleHosts, AValueThatCantBeReadIsNamedByItsKey) {
    const std::pair<std::string, std::string> cases[] = {
        {"--audio pcm,bitrate=99999999999", "bitrate: '99999999999' is too large"},
        {"--audio pcm,bitrate=", "bitrate: '' is not a number"},
        {"--audio pcm,rate=44100.5", "rate: '44100.5' is not a whole number"},
        {"--audio pcm,channels=-2", "channels: '-2' is below 0"},
        {"--video h264,size=64", "size: '64' is no WxH"},
        {"--video h264,aspect=4", "aspect: '4' is no X:Y"},
        {"--video h264,rate=25/0", "rate: '25/0' divides by 0"},
        {"--seek 1s", "--seek: '1s' is not a number"},
        {"--seek nan", "--seek: 'nan' is not a number"},
        {"--seek inf", "--seek: 'inf' is too large"},
        {"--video h264,rate=nan", "rate: 'nan' is not a number"},
        {"--video h264,rate=inf", "rate: 'inf' is too large"},
        // The library takes 0 for a value left open, which a key that is given can't mean.
        {"--video h264,size=0x0", "size: '0' is not above 0: leave the key out to keep the input's"},
        {"--video h264,rate=0", "rate: '0' is not above 0: leave the key out to keep the input's"},
        {"--audio pcm,rate=0", "rate: '0' is not above 0: leave the key out to keep the input's"},
        {"--audio pcm,channels=0", "channels: '0' is not above 0: leave the key out to keep the input's"},
        {"--audio pcm,bits=0", "bits: '0' is not above 0: leave the key out to keep the input's"},
        {"--video h264,aspect=0:1", "aspect: '0' is not above 0: leave the key out to keep the input's"},
        // A type that no word names, which the message names before anything that the output's name tells.
        {"--output-type nope", "--output-type: 'nope' is not known here"},
        {"--input-type nope", "--input-type: 'nope' is not known here"},
        // A key given twice in one pin would lose its first value.
        {"--audio pcm,rate=8000,rate=16000", "rate is given twice in 'pcm,rate=8000,rate=16000'"},
        {"--audio mp3,ENCODER_MP3_X=1,ENCODER_MP3_X=2",
         "ENCODER_MP3_X is given twice in 'mp3,ENCODER_MP3_X=1,ENCODER_MP3_X=2'"},
    };
    for (const auto& [options, expected] : cases) {
        const CommandResult result = transcode(options + " " + from_samples_ + out_);
        EXPECT_EQ(result.exit_status, 2) << options;
        EXPECT_EQ(result.messages, "transcode: " + expected + " (see --help)\n");
    }
}

TEST_F(ExampleHosts, EveryHostAnswersHelpAndVersion) {
    const auto push_pull = [](const std::string& arguments) {
        return run_command(example_host("push_pull") + " " + arguments);
    };
    for (const auto host : {transcode, probe, +push_pull}) {
        const CommandResult help = host("--help");
        EXPECT_TRUE(help.silent_success());
        EXPECT_THAT(help.text(), MatchesRegex("usage: [a-z_]+ \\[.*--help, --version.*"));
        const CommandResult version = host("--version");
        EXPECT_TRUE(version.silent_success());
        EXPECT_THAT(version.text(), MatchesRegex("Corvana 2.3.1 \\([0-9a-f]{12}\\) x64 [A-Za-z]+ Linux\n"));
    }
}

TEST_F(ExampleHosts, AnUnknownParameterOrAValueOutOfRangeFailsTheJob) {
    const std::pair<std::string, std::string> cases[] = {
        {"--audio pcm,ENCODER_H264_NUM_BFRAMES=2",
         "There is no parameter ENCODER_H264_NUM_BFRAMES; the nearest are ENCODER_H264_NUM_B_FRAMES,"},
        {"--set MUXER_MP4_FASTSTART=1",
         "There is no parameter MUXER_MP4_FASTSTART; the nearest are MUXER_MP4_FAST_START. Output #0 (" + out_ + "))"},
        {"--set NO_SUCH_PARAM=1", "There is no parameter NO_SUCH_PARAM. Output #0 (" + out_ + "))"},
        {"--audio pcm,ENCODER_H264_QUALITY_SPEED=99", "ENCODER_H264_QUALITY_SPEED is 99, but it must be from 0 to 6"},
        {"--audio pcm,ENCODER_H264_PROFILE_IDC=55", "ENCODER_H264_PROFILE_IDC is 55, but it must be one of 0 66 77"},
        {"--audio pcm,ENCODER_VORBIS_QUALITY=0.5x", "ENCODER_VORBIS_QUALITY takes a number"},
    };
    for (const auto& [options, expected] : cases) {
        EXPECT_TRUE(refused(transcode(options + " " + from_samples_ + out_), {"Invalid parameter (" + expected}, out_))
            << options;
    }
    EXPECT_EQ(file_count(), 1);

    const CommandResult copied =
        transcode("--audio copy,ENCODER_AAC_STEREOMODE=3 --output-type wav " + from_samples_ + out_);
    EXPECT_EQ(copied.exit_status, 0);
    EXPECT_EQ(copied.messages, "transcode: ENCODER_AAC_STEREOMODE has no effect, since the stream is copied\n");

    // A stream that already has the codec of a pin that only adds parameters is copied too where it can be, which the
    // host can't tell: pictures of a varying rate, which an elementary stream can't time, are encoded.
    const std::string h264 = dir_ / "in.h264", again = dir_ / "again.h264", varying = dir_ / "varying.mp4";
    const std::string frames = dir_.write("in.yuv", moving_clip(64, 48, 2).bytes);
    ASSERT_TRUE(transcode("--input-video raw,size=64x48 --video h264 " + frames + " " + h264).silent_success());
    ffmpeg(
        "-f lavfi -i testsrc2=s=64x48:r=30:d=2 -vsync passthrough -vf \"select='lt(n,15)+not(mod(n,2))'\" "
        "-c:v libx264 -bf 0 " +
        varying);
    for (const auto& [input, copied] : {std::pair{h264, true}, {varying, false}}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(transcode("--force --video h264,ENCODER_H264_NUM_B_FRAMES=2 " + input + " " + again).messages,
                  "transcode: ENCODER_H264_NUM_B_FRAMES has no effect if the input's video, h264 already, is copied, "
                  "as it is where it can be; REENCODE_STREAM=1 encodes it\n");
        const std::string types = ffprobe("-show_entries frame=pict_type -of csv=p=0 " + again);
        EXPECT_EQ(types.find('B') == std::string::npos, copied);
    }
    EXPECT_TRUE(transcode("--force --video h264,ENCODER_H264_NUM_B_FRAMES=2,REENCODE_STREAM=1 " + h264 + " " + again)
                    .silent_success());
}

// A parameter where nothing reads it would be taken without effect: the engine reads an output's socket for its
// multiplexer, and its pins for their decoders, filters and encoders, but no input.
TEST_F(ExampleHosts, AParameterWhereNothingReadsItFailsTheJob) {
    // Each names the pin or the socket that holds it.
    const std::pair<std::string, std::string> cases[] = {
        {"--audio aac,CROP_LEFT=2", "CROP_LEFT has no effect on a pin of AAC: it is a setting for pictures"},
        {"--audio copy,DECODER_VIDEO_CONCEAL_DEFECTS=0",
         "DECODER_VIDEO_CONCEAL_DEFECTS has no effect on a pin of sound: it is a setting for pictures"},
        {"--audio mp3,ENCODER_AAC_STEREOMODE=3",
         "ENCODER_AAC_STEREOMODE has no effect on a pin of MPEG_Audio: it is a setting of the AAC encoder"},
        {"--audio pcm,ENCODER_VORBIS_QUALITY=0.5",
         "ENCODER_VORBIS_QUALITY has no effect on a pin of LPCM: it is a setting of the Vorbis encoder"},
        {"--audio copy,ENCODER_H264_NUM_B_FRAMES=2",
         "ENCODER_H264_NUM_B_FRAMES has no effect on a pin of sound: it is a setting of the AVC/H.264 encoder"},
        {"--audio pcm,MUXER_MP4_FAST_START=1",
         "MUXER_MP4_FAST_START has no effect on a pin: it counts on the output's "
         "socket"},
        {"--set REENCODE_STREAM=1",
         "REENCODE_STREAM has no effect on a socket: it counts on the pin of the output stream that it sets"},
    };
    for (const auto& [options, expected] : cases) {
        const CommandResult result = transcode(options + " " + from_samples_ + out_);
        EXPECT_EQ(result.exit_status, 1) << options;
        const std::string place = options.starts_with("--set") ? "Output #0 (" + out_ + ")" : "Output #0 pin #0";
        EXPECT_EQ(result.messages, "transcode: Invalid parameter (" + expected + ". " + place + ")\n") << options;
    }
    EXPECT_EQ(
        transcode("--input-audio pcm,rate=8000,channels=1,ENCODER_AAC_STEREOMODE=3 " + samples_ + " " + out_).messages,
        "transcode: Invalid parameter (ENCODER_AAC_STEREOMODE has no effect on an input: it counts on an output's "
        "pin. Input #0 pin #0)\n");
    const Socket input = file_socket(samples_, {pcm(8000, 1)}, StreamType::Lpcm);
    input->params()->addInt(Param::DemuxerMpegProgramNumber, 1);
    const Outcome outcome = run(input, file_socket(out_, {audio_of(StreamType::Unknown)}));
    EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidParams),
                        {"DEMUXER_MPEG_PROGRAM_NUMBER has no effect on an input: it counts on an output's "
                         "socket.\nInput #0 (" +
                         samples_ + ")"}));
    EXPECT_EQ(file_count(), 1);

    // Names that nothing reads anywhere are taken wherever they stand, and MPEG-1 video has the MPEG-2 encoder's.
    for (const std::string& options :
         {"--input-audio pcm,rate=8000,channels=1,HARDWARE_ENCODER_DEVICE=1 " + samples_ + " ",
          "--audio pcm,ENCODER_H265_TIER=1 --set ENCODER_WMA_QUALITY=1 " + from_samples_}) {
        EXPECT_TRUE(transcode("--force " + options + out_).silent_success()) << options;
    }
    const std::string frames = dir_.write("in.yuv", moving_clip(64, 48, 2).bytes), mpeg1 = dir_ / "out.mpg";
    EXPECT_TRUE(
        transcode("--input-video raw,size=64x48 --video mpeg1,ENCODER_MPEG2VIDEO_GOPSIZE=1 " + frames + " " + mpeg1)
            .silent_success());
    // A decoder's parameter counts where that decoder decodes the stream.
    EXPECT_EQ(
        transcode("--video h264,DECODER_H264_MAX_DEC_FRAME_BUFFERING=2 " + mpeg1 + " " + dir_ / "out.mp4").messages,
        "transcode: Invalid parameter (DECODER_H264_MAX_DEC_FRAME_BUFFERING has no effect on a stream of "
        "MPEG1_Video: it is a setting of the AVC/H.264 decoder)\n");
}

// A preset offers a coding to the streams that the input has; a coding named on the command line is a stream that the
// output must have, and it starts from the preset's description.
TEST_F(ExampleHosts, ACodingNamedWithAPresetIsAStreamTheOutputMustHave) {
    const std::string frames = "--input-video raw,size=64x48 " + dir_.write("in.yuv", moving_clip(64, 48, 2).bytes);
    const std::string preset = "--force --preset ipad.mp4.h264.720p ", mp4 = " " + dir_ / "out.mp4";
    const std::pair<std::string, std::string> cases[] = {
        {preset + from_samples_, "aac"},
        {preset + "--audio aac,channels=1 " + from_samples_, "aac"},
        {preset + frames, "h264,1280,720"},
        {preset + "--video h264,bitrate=500000 " + frames, "h264,1280,720"},
        {preset + "--audio copy " + frames, "h264,1280,720"},
        {preset + "--video h264 " + from_samples_, "Output #0 stream #0 (video AVC/H.264) is paired with no input"},
        {preset + "--audio aac " + frames, "Output #0 stream #1 (audio AAC) is paired with no input stream"},
        {preset + "--audio mp3 " + frames, "Output #0 stream #1 (audio MPEG_Audio) is paired with no input"},
    };
    for (const auto& [options, expected] : cases) {
        const CommandResult result = transcode(options + mp4);
        if (expected.find(' ') != std::string::npos) {
            EXPECT_TRUE(refused(result, {"No chain (" + expected})) << options;
            continue;
        }
        EXPECT_TRUE(result.silent_success()) << options << result.messages;
        EXPECT_EQ(ffprobe("-of csv=p=0 -show_entries stream=codec_name,width,height" + mp4), expected) << options;
    }
}

// Without a preset, the kind of stream that the command line doesn't name is kept where the output holds it: copied
// where it holds the input's codec, else coded as the output's presets code that kind.
TEST_F(ExampleHosts, TheKindThatNoPinNamesIsKeptWhereTheOutputHoldsIt) {
    // Sound at 44.1 kHz, which discs don't take as PCM.
    const std::string clip = "-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i sine=r=44100:d=1 ";
    const std::string mp4 = dir_ / "h264-aac.mp4", avi = dir_ / "mjpeg-pcm.avi", ts = dir_ / "mpeg2-dts.ts";
    ffmpeg(clip + "-c:v libx264 -c:a aac " + mp4);
    ffmpeg(clip + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le " + avi);
    ffmpeg(clip + "-c:v mpeg2video -c:a dca -ac 2 -strict -2 " + ts);
    struct Case {
        std::string options, input, output, streams;
        std::string copied;  ///< The kind whose packets are the input's, as "a".
    };
    const Case cases[] = {
        {"--video h264,bitrate=200000", mp4, "out.mp4", "h264 aac", "a"},
        {"--video mpeg4", mp4, "out.mov", "mpeg4 aac", "a"},
        {"--video h264", avi, "out.mp4", "h264 aac", ""},
        {"--audio aac", avi, "out.mp4", "mjpeg aac", "v"},
        {"--video vp8", mp4, "out.webm", "vp8 vorbis", ""},
        {"--video h264 --output-type ts", avi, "out.bin", "h264 aac", ""},
        {"--audio mp2", mp4, "out.mpg", "mpeg2video mp2", ""},
        {"--video h264", avi, "out.m2ts", "h264 pcm_bluray", ""},
        {"--audio pcm,rate=48000", mp4, "out.mts", "h264 pcm_bluray", ""},
        // none leaves a kind out, also where a preset has it.
        {"--audio none", mp4, "alone.mp4", "h264", "v"},
        {"--preset mp4.h264.aac --audio none", avi, "preset.mp4", "h264", ""},
        {"--video none", mp4, "sound.m4a", "aac", ""},
        {"--video none", avi, "sound.mp3", "mp3", ""},
        // Outputs that hold one kind, or inputs that have one.
        {"--video h264", mp4, "out.h264", "h264", ""},
        {"--audio mp3", avi, "out.mp3", "mp3", ""},
        {"--video h264", samples_, "headerless.mp4", "", ""},
    };
    for (const auto& [options, input, output, streams, copied] : cases) {
        SCOPED_TRACE(options + " " + input + " " + output);
        const std::string out = dir_ / output;
        const std::string headerless = input == samples_ ? "--input-audio pcm,rate=8000,channels=1 " : "";
        const CommandResult result = transcode("--force " + options + " " + headerless + input + " " + out);
        if (streams.empty()) {
            EXPECT_TRUE(refused(result, {"No chain ("}, out));
            continue;
        }
        EXPECT_TRUE(result.silent_success()) << result.messages;
        // A transport stream lists its streams once more in its programme.
        std::string found = ffprobe("-of default=nw=1:nk=1 -show_entries stream=codec_name " + out);
        std::ranges::replace(found, '\n', ' ');
        EXPECT_EQ(found.substr(0, streams.size()), streams);
        if (copied.empty()) continue;
        const auto packets = [&](const std::string& file) {
            std::vector<std::string> hashes;
            for (const auto& row : ffmpeg_frame_listing("-i " + file + " -map 0:" + copied + " -c copy").rows)
                hashes.push_back(row.hash);
            return hashes;
        };
        EXPECT_EQ(packets(out), packets(input));
    }

    // Sound that nothing here decodes, nor the output carries, is left out, and the host says why.
    const std::string out = dir_ / "out.mp4";
    const CommandResult undecoded = transcode("--force --video h264 " + ts + " " + out);
    EXPECT_EQ(undecoded.exit_status, 0);
    EXPECT_EQ(undecoded.messages, "transcode: the input's audio is left out: No codec (Input #0 (" + ts +
                                      ") stream #1 (audio DTS) is of a coding that nothing here decodes.)\n");
    EXPECT_EQ(ffprobe("-of csv=p=0 -show_entries stream=codec_name " + out), "h264");
    EXPECT_EQ(transcode("--video none --audio none " + mp4 + " " + out).messages,
              "transcode: with --video none and --audio none the output has no stream (see --help)\n");
    // An output of one kind, whose extension picks a preset, has nothing left where "none" takes that kind.
    const CommandResult nothing_left = transcode("--audio none " + mp4 + " " + (dir_ / "out.mp3"));
    EXPECT_EQ(nothing_left.exit_status, 2);
    EXPECT_EQ(nothing_left.messages, "transcode: with --audio none the output has no stream (see --help)\n");
    EXPECT_EQ(transcode("--audio none,rate=8000 " + mp4 + " " + out).messages,
              "transcode: 'none,rate=8000': none takes no keys (see --help)\n");
}

TEST_F(ExampleHosts, AFailureGivesStatus1AndOneLine) {
    const std::string broken = dir_.write("broken.wav", random_bytes(100));
    for (const CommandResult& result : {transcode(broken + " " + out_), probe(broken)}) {
        EXPECT_TRUE(refused(result, {"Invalid stream", "[wav-demuxer]"}, out_));
        EXPECT_EQ(std::ranges::count(result.messages, '\n'), 1);
    }
}

/// How often `command` opens `file`, as the kernel tells: each opening is followed by its closing, so no two events in
/// a row are alike, which the kernel would give as one.
int openings_of(const std::string& file, const std::function<void()>& command) {
    const int events = inotify_init1(IN_NONBLOCK);
    if (events < 0 || inotify_add_watch(events, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ADD_FAILURE() << "no watch on " << file;
        return -1;
    }
    command();
    int openings = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t size; (size = read(events, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            openings += (event->mask & IN_OPEN) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(events);
    return openings;
}

// The kind of stream that the command line doesn't name is kept as the first of the choices that opens, whose job
// probes the input: the host had opened it once more for a probe of its own, which read a transport stream's head and
// tail again.
TEST_F(ExampleHosts, AJobOpensItsInputOnce) {
    const std::string input = dir_ / "in.ts", out = dir_ / "out.ts";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -f lavfi -i sine=d=1 -c:v mpeg2video -c:a mp2 " + input);
    for (const std::string options : {"--video copy", "--audio copy", "--video h264", "--video copy --audio copy"}) {
        SCOPED_TRACE(options);
        CommandResult result;
        EXPECT_EQ(openings_of(input, [&] { result = transcode("--force " + options + " " + input + " " + out); }), 1);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        // A transport stream lists its streams once more in its programme.
        EXPECT_THAT(ffprobe("-of default=nw=1:nk=1 -show_entries stream=codec_name " + out),
                    testing::StartsWith(options == "--video h264" ? "h264\nmp2\n" : "mpeg2video\nmp2\n"));
    }
}

// A failure's hint reads as sentences on its one line: the cause, the place, then the streams, without the component's
// name, which the brackets give, where its lines ran together as "... (stream 1). Output #0 (out.wav) streams:2 stream
// {".
TEST_F(ExampleHosts, AFailureReadsAsSentencesOnItsLine) {
    const std::string mp4 = dir_ / "in.mp4", wav = dir_ / "out.wav", h264 = dir_ / "out.h264";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=r=48000:d=0.2 -c:v libx264 -c:a aac " + mp4);
    EXPECT_TRUE(refused(transcode("--video copy --audio copy " + mp4 + " " + wav),
                        {"transcode: Unsupported format/operation (a WAV file can't carry AVC/H.264 (stream 0), AAC "
                         "(stream 1). Output #0 (" +
                             wav + "). Its 2 streams: { Video, type: AVC/H.264, ",
                         "}; { Audio, type: AAC, ", "};) [wav-muxer]\n"},
                        wav));
    EXPECT_TRUE(refused(transcode("--video copy --audio copy " + mp4 + " " + h264),
                        {"it holds its own codec only. Output #0 (" + h264 + "). The stream: { Audio, type: AAC, "},
                        h264));
}

// An input that is cut while the job reads it fails the job by that cause, and no other input type is offered for it,
// where the bytes that the cut left, which no longer opened as MP4, were offered to another reader ("--input-type h264
// opens it").
TEST_F(ExampleHosts, AnInputCutWhileItIsReadIsNamedWithoutAnotherType) {
    const std::string mp4 = dir_ / "in.mp4", output = dir_ / "out.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=30 -c:v mpeg2video -q:v 2 " + mp4);
    const auto size = std::filesystem::file_size(mp4);
    // The input is cut once the output's temporary file is there, and so the job is open, long before it has read a
    // third of the input.
    const CommandResult result = run_command(
        example_host("transcode") + " --video h264 " + mp4 + " " + output + " & job=$!; for i in $(seq 2000); do ls " +
        dir_.path() + "/.out.transcode-* >/dev/null 2>&1 && break; sleep 0.005; done; truncate -s " +
        std::to_string(size / 3) + " " + mp4 + "; wait $job");
    EXPECT_TRUE(refused(result, {"it was cut while it was read"}, output));
    EXPECT_EQ(result.messages.find("opens it"), std::string::npos) << result.messages;
}

// What a host prints that can't reach its standard output, as on a full disk, fails it, where it ended with status 0
// and the output was lost.
TEST_F(ExampleHosts, AnAnswerThatCantBeWrittenFailsTheHost) {
    const std::string wav = dir_ / "in.wav";
    ASSERT_TRUE(transcode(from_samples_ + wav).silent_success());
    for (const auto& [host, arguments] :
         {std::pair{"probe", wav}, {"probe", "--version"}, {"transcode", "--help"}, {"push_pull", "raw"}}) {
        const CommandResult result = run_command(example_host(host) + " " + arguments + " >/dev/full");
        EXPECT_EQ(result.exit_status, 1) << host << " " << arguments;
        EXPECT_EQ(result.messages, std::string(host) + ": standard output: No space left on device\n");
    }
}

TEST_F(ExampleHosts, AMessageNamesTheFileAndWhatIsWrongWithIt) {
    const std::string mp4 = dir_ / "sound.mp4";
    ASSERT_TRUE(transcode(from_samples_ + mp4).silent_success());
    const Bytes mp4_bytes = read_file(mp4);
    const std::string wav = dir_ / "sound.wav", ts = dir_ / "sound.ts";
    ASSERT_TRUE(transcode(from_samples_ + wav).silent_success());
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -c:a mp2 " + ts).exit_status, 0);
    const std::string adts = dir_ / "sound.aac", ac3 = dir_ / "sound.ac3";
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -c:a aac " + adts).exit_status, 0);
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -c:a ac3 " + ac3).exit_status, 0);
    // 128 kbit/s at 48 kHz: 384 bytes a frame.
    Bytes layer3_frames;
    for (int frame = 0; frame < 20; ++frame) {
        const Bytes header = {0xFF, 0xFB, 0x94, 0x00, 0x30, 0x00};
        layer3_frames.insert(layer3_frames.end(), header.begin(), header.end());
        layer3_frames.resize(layer3_frames.size() + 384 - header.size());
    }
    // A download of a file whose index comes first, stopped right behind the index.
    ffmpeg("-f lavfi -i sine=d=0.2 -c:a aac -movflags +faststart " + dir_ / "fast.mp4");
    const Bytes fast_start = read_file(dir_ / "fast.mp4");
    const auto movie = std::ranges::search(fast_start, std::string_view("moov")).begin() - 4;
    const auto movie_end = movie + (movie[0] << 24 | movie[1] << 16 | movie[2] << 8 | movie[3]);
    const std::string matroska = dir_ / "film.mkv";
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -c:a ac3 " + matroska).exit_status, 0);
    const std::string video_ts = dir_ / "video.ts";
    ASSERT_EQ(run_ffmpeg("-f lavfi -i testsrc2=s=64x48:d=0.2 -c:v mpeg2video " + video_ts).exit_status, 0);
    // Containers that have a type here and no reader, the second holding MP3 frames, which alone would be read.
    const std::string wma = dir_ / "voice.wma", flv = dir_ / "clip.flv";
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -c:a wmav2 " + wma).exit_status, 0);
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -c:a libmp3lame " + flv).exit_status, 0);
    const std::string noise = dir_ / "noise.avi", h263 = dir_ / "h263";
    ffmpeg("-f lavfi -i color=black:s=352x288:r=25:d=2,noise=alls=2:allf=t -c:v mjpeg " + noise);
    ASSERT_TRUE(transcode("--video h263,bitrate=64000 --output-type h263 " + noise + " " + h263).silent_success());
    // A recorder's header of its own before the packets.
    const auto led_by_header = [](const Bytes& packets) {
        Bytes led(3300, 0xA5);
        std::ranges::copy(packets, std::back_inserter(led));
        return led;
    };
    const Bytes led_ts = led_by_header(read_file(ts));
    Bytes huge_rate = read_file(wav);
    const auto format_chunk = std::ranges::search(huge_rate, std::string_view("fmt ")).begin();
    std::fill(format_chunk + 12, format_chunk + 16, 0xFF);  // the sample rate
    const std::string directory = dir_ / "folder.mp4", fifo = dir_ / "fifo.ts",
                      text = dir_.write("text.txt", Bytes{'a'});
    std::filesystem::create_directory(directory);
    ASSERT_EQ(run_command("mkfifo " + fifo).exit_status, 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "Unsupported format/operation (/dev/zero is not a regular file but a pipe or a device"},
        {fifo, fifo + " is not a regular file"},
        {directory, "Is a directory (" + directory + ")"},
        {dir_ / "\xff.wav", "\xff.wav: the name is not valid UTF-8"},
        {text, "Unsupported format/operation (" + text + " has no extension that names a container type, nor"},
        {dir_.write("text.mp4", Bytes(16, 'a')), "Invalid stream (" + dir_ / "text.mp4" + " is not MP4, nor any other"},
        {dir_.write("empty.ts", Bytes{}), dir_ / "empty.ts" + " is empty"},
        {dir_.write("empty.webm", Bytes{}), dir_ / "empty.webm" + " is empty"},
        {dir_.write("empty.ogg", Bytes{}), dir_ / "empty.ogg" + " is empty"},
        {dir_.write("empty", Bytes{}), dir_ / "empty" + " is empty"},
        {dir_.write("mp4.ts", mp4_bytes),
         "looks like MP4, not MPEG_TS: give the input that stream type, or the "
         "extension .mp4, to open it) "
         "[mpeg2-systems-demuxer-selective]; --input-type mp4 opens it\n"},
        {dir_.write("mp4.avi", mp4_bytes), "looks like MP4, not AVI"},
        // What a reader finds amiss in another container's bytes is no cause: the container is.
        {dir_.write("mp4.webm", mp4_bytes), "mp4.webm looks like MP4, not WebM: give"},
        {dir_.write("mp4.ogg", mp4_bytes), "mp4.ogg looks like MP4, not OGG: give"},
        {dir_.write("wav.mp3", read_file(wav)), "wav.mp3 looks like WAVE, not MPEG_Audio: give"},
        {dir_.write("mp4", mp4_bytes), "has no extension that names a container type, and looks like MP4: give"},
        // The program stream's reader opens these too; the type suggested is the one it finds.
        {dir_.write("wav", read_file(wav)),
         "looks like WAVE: give the input that stream type, or the extension .wav, "
         "to open it); --input-type wav opens it\n"},
        {dir_.write("ts.mp4", read_file(ts)), "[mp4-demuxer]; --input-type ts opens it\n"},
        // Elementary streams that their sync words tell are tried too, and the message names what they look like.
        {dir_.write("aac.mp3", read_file(adts)),
         "aac.mp3 looks like AAC, not MPEG_Audio: give the input that stream type, or the extension .aac, to open it"
         ") [mpeg-audio-demuxer]; --input-type aac opens it\n"},
        {dir_.write("ac3.aac", read_file(ac3)),
         "ac3.aac looks like AC3, not AAC: give the input that stream type, or the extension .ac3, to open it"
         ") [aac-splitter]; --input-type ac3 opens it\n"},
        // Layer III frames share ADTS's syncword, and these headers' bits, read as ADTS ones, give each frame its
        // length: only the layer tells them apart.
        {dir_.write("mp3.aac", layer3_frames), "[aac-splitter]; --input-type mpa opens it\n"},
        // Our H.263 at a low rate holds chance headers of Layer I that chain over much of it. The reader of MPEG
        // systems knows it by its pictures.
        {h263,
         "h263 has no extension that names a container type, and looks like H.263: give the input that stream type "
         "to open it); --input-type h263 opens it\n"},
        {matroska,
         "film.mkv is Matroska, whose EBML header names the document type \"matroska\": of Matroska only "
         "WebM is read here"},
        {wma, "Unsupported format/operation (" + wma + " is ASF, which nothing here reads)\n"},
        {flv, "Unsupported format/operation (" + flv + " is FLV, which nothing here reads)\n"},
        {dir_.write("flv", read_file(flv)), " is FLV, which nothing here reads)\n"},
        // Whichever reader the name chooses, what it finds amiss in them is no cause: the container is.
        {dir_.write("flv.mp4", read_file(flv)),
         "Unsupported format/operation (" + dir_ / "flv.mp4" + " is FLV, which nothing here reads)\n"},
        {dir_.write("flv.ts", read_file(flv)),
         "Unsupported format/operation (" + dir_ / "flv.ts" + " is FLV, which nothing here reads)\n"},
        {dir_.write("wma.avi", read_file(wma)),
         "Unsupported format/operation (" + dir_ / "wma.avi" + " is ASF, which nothing here reads)\n"},
        // Cut within a packet, a stream is still known by its packets.
        {dir_.write("cut", Bytes(led_ts.begin() + 400, led_ts.end())),
         "cut has no extension that names a container type, and looks like MPEG_TS: give the input that stream type, "
         "or the extension .ts, to open it"},
        // Nothing opens these: no elementary reader takes the packets' headers for sound or pictures, and no
        // --input-type is suggested.
        {dir_.write("led.ts", led_ts),
         "led.ts holds transport packets from byte 3300 on, and a transport stream is read only where they begin "
         "within its first 3072 bytes) "
         "[mpeg2-systems-demuxer-selective]\n"},
        {dir_.write("led-video.ts", led_by_header(read_file(video_ts))),
         "led-video.ts holds transport packets from byte 3300 on, and a transport stream is read only where they "
         "begin within its first 3072 bytes) "
         "[mpeg2-systems-demuxer-selective]\n"},
        // MPEG-2 video packed in transport packets is no elementary stream, though its start codes are there.
        {dir_.write("video.m2v", read_file(video_ts)),
         "video.m2v looks like MPEG_TS, not MPEG2_Video: give the input that stream type, or the extension .ts, to "
         "open it) [mpeg2-video-demuxer]; --input-type ts opens it\n"},
        {dir_.write("rate.wav", huge_rate),
         "rate.wav is WAVE but damaged, or of a kind not read here (The \"fmt \" chunk at byte 12 gives "
         "4294967295 as its sample rate.)) [wav-demuxer]\n"},
        {dir_.write("cut.mp4", Bytes(mp4_bytes.begin(), mp4_bytes.begin() + mp4_bytes.size() / 2)),
         "is MP4 but damaged, or of a kind not read here (The file ends before the movie box (moov) that "
         "indexes its media: it is cut, or its recording never ended. Its last box, 'mdat' at byte " +
             std::to_string(std::ranges::search(mp4_bytes, std::string_view("mdat")).begin() - mp4_bytes.begin() - 4) +
             ", runs past the end of the file, at byte " + std::to_string(mp4_bytes.size() / 2) + "."},
        {dir_.write("index.mp4", Bytes(fast_start.begin(), movie_end)),
         "Unknown failure. See error hint for more info. (" + dir_ / "index.mp4" +
             " is MP4 but damaged, or of a kind not read here (The file ends with its movie box (moov), "
             "and holds no media data (mdat) for it to index: it is cut behind its index, or its media lie in other "
             "files."},
        {dir_.write("random.vc1", Bytes(64, 'Z')),
         "Failed to initialize codec (" + dir_ / "random.vc1" +
             " holds no VC1 stream, nor is it a file of a container that is read here"},
        {dir_.write("random.h264", Bytes(64, 'Z')),
         "Invalid stream (" + dir_ / "random.h264" +
             " holds no AVC/H.264 stream, nor is it a file of a container that is read here"},
        {dir_.write("raw.yuv", Bytes(96)),
         "raw.yuv is taken for raw video, which has no header to tell its size: an input pin has to describe it"},
        {dir_.write("mp4.yuv", mp4_bytes),
         "mp4.yuv looks like MP4, not UncompressedVideo: give the input that stream "
         "type, or the extension .mp4, to open it"},
        {"--input-type pcm " + samples_,
         "Invalid parameter (Input #0 (" + samples_ + "): Headerless sound needs an input pin that describes it."},
    };
    for (const auto& [input, expected] : cases) {
        for (const CommandResult& result : {probe(input), transcode(input + " " + out_)}) {
            EXPECT_TRUE(refused(result, {expected}, out_)) << input;
        }
    }

    const std::string frames = dir_.write("in.yuv", Bytes(16 * 16 * 3 / 2));
    // The picture laid over it, not the input.
    EXPECT_EQ(transcode("--input-video raw,size=16x16 --video h264 --overlay " + dir_ / "\xff.png" + " " + frames +
                        " " + dir_ / "over.mp4")
                  .messages,
              "transcode: " + dir_ / "\xff.png" + ": the name is not valid UTF-8\n");
    EXPECT_TRUE(refused(transcode("--input-video raw,size=16x16 " + frames + " " + out_),
                        {"No chain (No input stream has the media type of an output stream. The inputs have Video "
                         "UncompressedVideo; the outputs want Audio LPCM.)"},
                        out_));
    // Headerless sound is read as the pin describes it, not guessed to be something else.
    EXPECT_TRUE(refused(transcode("--input-audio pcm,rate=8000 " + samples_ + " " + out_),
                        {"Invalid parameter (Input #0 (" + samples_ +
                         "): The input pin gives no channel count, which headerless sound "
                         "needs."},
                        out_));
    // The headers of the sound and the start of a page that is cut: the file ends before the sound begins.
    const Bytes ogg = run_ffmpeg("-f lavfi -i sine=d=1 -c:a libvorbis -f ogg -").output;
    auto page = ogg.begin();
    for (int count = 0; count < 2; ++count) page = std::search(page + 1, ogg.end(), "OggS", "OggS" + 4);
    ASSERT_NE(page, ogg.end());
    EXPECT_TRUE(refused(
        transcode(dir_.write("cut.ogg", Bytes(ogg.begin(), page + 100)) + " " + out_),
        {"Invalid stream (Input #0 (" + dir_ / "cut.ogg" + "): The file ends before the sound of Vorbis stream ",
         " begins, at byte " + std::to_string(page + 100 - ogg.begin()) + ": it is cut, or holds the headers alone."},
        out_));
    const std::string dts = dir_ / "in.dts";
    ASSERT_EQ(run_ffmpeg("-f lavfi -i sine=d=0.2 -ac 2 -c:a dca -strict -2 " + dts).exit_status, 0);
    EXPECT_TRUE(refused(
        transcode(dts + " " + out_),
        {"No codec (Input #0 (" + dts + ") stream #0 (audio DTS) is of a coding that nothing here decodes.)"}, out_));
}

TEST_F(ExampleHosts, NoFileIsHarmedByAJobThatFails) {
    const Bytes old = random_bytes(10);
    write_file(out_, old);
    EXPECT_EQ(transcode(from_samples_ + out_).exit_status, 1);
    EXPECT_EQ(transcode("--force --audio pcm,bits=8 " + from_samples_ + samples_).exit_status, 1);

    // A limit on the size of files stands in for a full disk. The host catches the signal that it raises.
    const std::string limited = "ulimit -f 8; " + example_host("transcode") + " --force " + from_samples_;
    EXPECT_EQ(run_command(limited + out_).exit_status, 1);
    EXPECT_THAT(run_command(limited + "--audio copy " + dir_ / "new.pcm").messages, HasSubstr("File too large"));
    EXPECT_EQ(read_file(out_), old);
    EXPECT_EQ(read_file(samples_).size(), 16000u);
    EXPECT_EQ(file_count(), 2);
}

// Whatever name the output takes for the input, --force doesn't let it replace the input.
TEST_F(ExampleHosts, AnOutputThatIsTheInputUnderAnyNameIsRefused) {
    const std::string link = dir_ / "link.pcm", hard = dir_ / "hard.pcm";
    std::filesystem::create_symlink(samples_, link);
    std::filesystem::create_hard_link(samples_, hard);
    const std::string folder = std::filesystem::path(samples_).parent_path().filename();
    for (const std::string& output : {samples_, link, hard, dir_ / ("../" + folder + "/in.pcm"), dir_ / "./in.pcm"}) {
        for (const std::string& input : {samples_, link}) {
            for (const std::string force : {"--force ", ""}) {
                const CommandResult result = transcode(
                    force + "--audio pcm,bits=8 --input-audio pcm,rate=8000,channels=1 " + input + " " + output);
                EXPECT_EQ(result.exit_status, 1) << output;
                EXPECT_EQ(result.messages, "transcode: " + output + ": the output would replace the input\n");
            }
        }
    }
    EXPECT_EQ(read_file(samples_).size(), 16000u);
    EXPECT_EQ(file_count(), 3);
}

// Where the output can't be written, the message names what the host gave, not the temporary file beside it, also
// where the library names the file in which a write failed.
TEST_F(ExampleHosts, AnOutputThatCantBeWrittenIsNamedAsItWasGiven) {
    const std::string folder = dir_ / "folder.wav", bare_folder = dir_ / "folder";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(bare_folder);
    const std::pair<std::string, std::string> cases[] = {
        {dir_ / "missing/out.wav", dir_ / "missing: No such file or directory\n"},
        {samples_ + "/out.wav", samples_ + ": Not a directory\n"},
        {folder, folder + ": Is a directory\n"},
        // Not that its name has no extension to tell a type.
        {bare_folder, bare_folder + ": Is a directory\n"},
        {dir_ / "\xff.wav", dir_ / "\xff.wav: the name is not valid UTF-8\n"},
    };
    for (const auto& [output, expected] : cases) {
        for (const std::string force : {"", "--force "}) {
            const CommandResult result = transcode(force + from_samples_ + output);
            EXPECT_EQ(result.exit_status, 1) << force << output;
            EXPECT_EQ(result.messages, "transcode: " + expected);
        }
    }
    // A preset or type decides what the file becomes, which its name must not belie.
    const std::string named_ts = dir_ / "out.ts";
    EXPECT_TRUE(refused(transcode("--preset wav.audiocd " + from_samples_ + named_ts),
                        {"Invalid parameter (Output #0 (" + named_ts +
                         ") is to be WAVE, but its extension .ts names MPEG_TS: give it .wav, or leave its type to "
                         "the name.)"},
                        named_ts));
    EXPECT_TRUE(
        refused(transcode("--audio pcm --output-type wav " + from_samples_ + named_ts), {"is to be WAVE"}, named_ts));
    // A full disk, which a limit on the size of files stands in for: the writer of an elementary stream names the
    // output that fails, whose file is the temporary one beside it ("out.transcode-PID.mp3").
    const std::string mp3 = dir_ / "out.mp3";
    const CommandResult limited = run_command("trap '' XFSZ; prlimit --fsize=1000 " + example_host("transcode") +
                                              " --audio mp3 " + from_samples_ + mp3);
    EXPECT_TRUE(refused(limited, {}, mp3));
    EXPECT_EQ(limited.messages, "transcode: File too large (Output #0 (" + mp3 + "))\n");
    EXPECT_EQ(transcode(from_samples_ + "''").messages,
              "transcode: the input and the output need names (see --help)\n");
    EXPECT_EQ(transcode("--audio pcm " + from_samples_ + dir_ / "out").messages,
              "transcode: " + dir_ / "out" + " has no extension to tell its type: give --output-type (see --help)\n");
    EXPECT_TRUE(transcode("--audio pcm --output-type wav " + from_samples_ + dir_ / "out").silent_success());
}

// A link that names no file yet stays a link, and the file is made where it points, where the job failed at its end as
// if the output existed, and --force put the file in the link's place.
TEST_F(ExampleHosts, AnOutputLinkToNoFileMakesTheFileWhereItPoints) {
    const std::string link = dir_ / "link.wav", chained = dir_ / "chained.wav", made = dir_ / "made.wav";
    std::filesystem::create_symlink("made.wav", link);
    std::filesystem::create_symlink("link.wav", chained);
    for (const std::string& output : {link, chained}) {
        for (const std::string force : {"", "--force "}) {
            EXPECT_TRUE(transcode(force + from_samples_ + output).silent_success()) << force << output;
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_EQ(ffmpeg_decode_audio(made).size(), 2 * 44100u);
            std::filesystem::remove(made);
        }
    }
    const std::string loop = dir_ / "loop.wav";
    std::filesystem::create_symlink("loop.wav", loop);
    EXPECT_EQ(transcode(from_samples_ + loop).messages, "transcode: " + loop + ": Too many levels of symbolic links\n");
    EXPECT_EQ(file_count(), 4);
}

TEST_F(ExampleHosts, AFileTakesTheOutputsNameWhenCompleteWithTheModeOfTheOneItReplaces) {
    write_file(out_, random_bytes(10));
    std::filesystem::permissions(out_, std::filesystem::perms(0640));
    EXPECT_EQ(transcode(from_samples_ + out_).exit_status, 1);
    ASSERT_TRUE(transcode("--force " + from_samples_ + out_).silent_success());
    EXPECT_EQ(std::filesystem::status(out_).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(ffmpeg_decode_audio(out_).size(), 2 * 44100u);
    EXPECT_EQ(file_count(), 2);
}

TEST_F(ExampleHosts, AFirstSignalLeavesAPlayableFileAndASecondRemovesIt) {
    std::filesystem::resize_file(samples_, 1 << 28);
    // Signals are sent once the job writes; until it is complete, it writes under another name.
    const std::string job = example_host("transcode") + " --audio pcm,rate=4000 " + from_samples_ + out_ +
                            " & until [ -n \"$(find " + dir_.path() + " -name '.out.*' -size +0)\" ]" +
                            " || ! kill -0 $!; do sleep 0.01; done; ";
    for (const std::string signal : {"INT", "TERM", "HUP"}) {
        std::filesystem::remove(out_);
        const CommandResult result = run_command(job + "kill -" + signal + " $!; wait $!");
        EXPECT_EQ(result.exit_status, 1) << signal;
        EXPECT_THAT(result.messages, HasSubstr("interrupted by SIG" + signal));
        EXPECT_EQ(ffmpeg_decode_audio(out_).size(), (read_file(out_).size() - 44) / 2);
        EXPECT_EQ(file_count(), 2);
    }

    // Both signals reach the program while it is stopped, so that it can't have ended at the first before the second
    // is sent.
    std::filesystem::remove(out_);
    const CommandResult twice = run_command(job + "kill -STOP $!; kill -INT $!; kill -TERM $!; kill -CONT $!; wait $!");
    EXPECT_GT(twice.exit_status, 128);
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_EQ(file_count(), 1);

    // The second signal comes once the stopped job's file has taken the output's name, before the program ends: the
    // rename is held up there, and the handler had removed the temporary name that no file bore any longer.
    if (run_command("strace -V").exit_status != 0) GTEST_SKIP() << "needs strace";
    const std::string held_up = "strace -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:delay_exit=1000000 " +
                                job + "host=$(pgrep -P $!); kill -INT $host; until [ -e " + out_ +
                                " ] || ! kill -0 $!; do sleep 0.01; done; kill -TERM $host; wait $!";
    const CommandResult late = run_command(held_up);
    EXPECT_GT(late.exit_status, 128);
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_EQ(file_count(), 1);
}

TEST_F(ExampleHosts, ProgressOnATerminalEndsAt100PercentWithTheSpeed) {
    const CommandResult result =
        run_command("script -qec '" + example_host("transcode") + " " + from_samples_ + out_ + "' /dev/null");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.text(), MatchesRegex("(.|\n)*\r\033\\[K100 %  [0-9]+\\.[0-9] s  [0-9]+\\.[0-9]x\r\n"));
}

TEST_F(ExampleHosts, TheProcessorSetBoundsTheSlicesOfAPicture) {
    if (first_processors(3).empty()) GTEST_SKIP() << "needs three processors";
    const std::string two = first_processors(2);

    const std::string frames = dir_.write("in.yuv", moving_clip(288, 192, 2).bytes);
    const std::string output = dir_ / "out.h264";
    ASSERT_TRUE(run_command("taskset -c " + two + " " + example_host("transcode") +
                            " --input-video raw,size=288x192,rate=25 --video h264 " + frames + " " + output)
                    .silent_success());
    // One slice for each thread, each of the first picture's an IDR slice (nal_unit_type 5).
    const Bytes stream = read_file(output);
    int idr_slices = 0;
    for (size_t at = 3; at < stream.size(); ++at) {
        if (stream[at - 3] == 0 && stream[at - 2] == 0 && stream[at - 1] == 1) idr_slices += (stream[at] & 31) == 5;
    }
    EXPECT_EQ(idr_slices, 2);
}

// Under the leak checker of a sanitized build too, where libvorbis loses a block of its own for these setups.
TEST_F(ExampleHosts, FiveOneVorbisIsEncodedWithoutAComplaint) {
    const std::string output = dir_ / "out.ogg";
    for (const std::string rate : {"44100", "48000"}) {
        const CommandResult result =
            transcode("--force --audio vorbis,channels=6,rate=" + rate + " " + from_samples_ + output);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        EXPECT_EQ(ffprobe("-of csv=p=0 -show_entries stream=channels,sample_rate " + output), rate + ",6");
    }
}

// Each codec that the host offers codes its frames; H.261 refused the 25 a second at which they came.
TEST_F(ExampleHosts, FramesArePushedAndPacketsPulled) {
    const CommandResult result = run_command(example_host("push_pull") + " raw");
    EXPECT_TRUE(result.silent_success());
    EXPECT_THAT(result.text(), HasSubstr("packet at 1.63497 s: 152064 bytes"));
    for (const std::string codec : {"h264", "mpeg1", "mpeg2", "mpeg4", "h263", "h261", "vc1", "vp8"}) {
        const CommandResult coded = run_command(example_host("push_pull") + " " + codec);
        EXPECT_TRUE(coded.silent_success()) << codec << ": " << coded.messages;
    }

    const CommandResult unknown = run_command(example_host("push_pull") + " h265");
    EXPECT_EQ(unknown.exit_status, 2);
    EXPECT_EQ(unknown.messages,
              "push_pull: 'h265' is not one of the codecs raw h264 mpeg1 mpeg2 mpeg4 h263 h261 vc1 "
              "vp8\nusage: push_pull [CODEC]\n");
}

}  // namespace
}  // namespace jobs
