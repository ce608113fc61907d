// Elementary stream files: a bare run of one codec's frames, with nothing to say which codec that is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "jobs/support/job.h"
#include "primitives/bitstream/bit_reader.h"
#include "primitives/bitstream/bit_writer.h"
#include "primitives/bitstream/start_code.h"
#include "support/fallible_stream.h"
#include "support/parameter_sets.h"

namespace jobs {
namespace {

TEST(ElementaryFiles, TakeTheirOwnCodecOnlyAndNameTheStreamTheyRefuse) {
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc2=s=96x64:r=25:d=1 -an ";
    const std::string sound = "-f lavfi -i sine=r=48000:d=1 -vn ";
    const struct {
        std::string recipe, input, output, named;
    } cases[] = {
        {sound + "-c:a pcm_s16le", "pcm.wav", "out.mp3", "An elementary MPEG_Audio file can't carry LPCM (stream 0)"},
        {sound + "-c:a pcm_s16le", "pcm.wav", "out.aac", "An elementary AAC file can't carry LPCM (stream 0)"},
        {sound + "-c:a mp2", "mp2.mp2", "out.aac", "An elementary AAC file can't carry MPEG_Audio (stream 0)"},
        {sound + "-c:a aac", "aac.aac", "out.mp3", "An elementary MPEG_Audio file can't carry AAC (stream 0)"},
        {sound + "-c:a aac", "aac.aac", "out.ac3", "An elementary AC3 file can't carry AAC (stream 0)"},
        {pictures + "-c:v mpeg4", "mpeg4.avi", "out.h264",
         "An elementary AVC/H.264 file can't carry MPEG4_Video (stream 0)"},
        {pictures + "-c:v mjpeg -pix_fmt yuvj420p", "mjpeg.avi", "out.m2v",
         "An elementary MPEG2_Video file can't carry MJPEG (stream 0)"},
        {pictures + "-c:v mpeg2video", "mpeg2.m2v", "out.h264",
         "An elementary AVC/H.264 file can't carry MPEG2_Video (stream 0)"},
    };
    for (const auto& [recipe, input, output, named] : cases) {
        SCOPED_TRACE(input + " into " + output);
        if (!std::filesystem::exists(dir / input)) ffmpeg(recipe + " " + (dir / input));
        const bool is_sound = recipe.starts_with(sound);
        const Pins copy = {is_sound ? Ref<StreamInfo>(audio_of(StreamType::Unknown)) : video_of(StreamType::Unknown)};
        const Outcome outcome = run(file_socket(dir / input), file_socket(dir / output, copy));
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                            {named + ": it holds its own codec only.\nOutput #0 (" + dir / output + ")"},
                            dir / output));
    }
    // A file's own codec, and the members of its family, are welcome.
    for (const auto& [recipe, input, output, pin] :
         {std::tuple{pictures + "-c:v mpeg1video", "mpeg1.mpg", "mpeg1.m2v",
                     Ref<StreamInfo>(video_of(StreamType::Unknown))},
          {sound + "-c:a ac3 -f vob", "ac3.vob", "ac3.ac3", Ref<StreamInfo>(audio_of(StreamType::Unknown))}}) {
        SCOPED_TRACE(std::string(input) + " into " + output);
        ffmpeg(recipe + " " + (dir / input));
        ASSERT_EQ(run(file_socket(dir / input), file_socket(dir / output, {pin})), kSuccess);
        const auto decoded = [&](const std::string& name) { return ffmpeg("-i " + (dir / name) + " -f md5 -"); };
        EXPECT_EQ(decoded(output), decoded(input));
    }
}

// The MPEG systems reader, which a host's H.264, MPEG-4, H.263 or H.261 goes to, finds what else the bytes hold; where
// that has a reader of its own, that one reads it: an MP3 keeps its tag, and the length that its Info frame states,
// where the systems reader lost the tag and counted the Info frame and the padding into the length. ADTS, which the
// systems reader's first look takes for MPEG audio, goes to the reader of AAC, where that of MPEG audio refused it;
// AC-3, which that look takes for MPEG audio too, to the reader of AC-3, where the systems reader found no frame.
TEST(ElementaryFiles, AnotherFormatForcedAsVideoIsReadAsWhenItsTypeIsNamed) {
    const TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=44100:d=2 -metadata title=Tone ";
    for (const std::string file : {"tone.mp3", "tone.wav", "tone.aac", "tone.ac3"}) {
        const std::string in = dir / file;
        ffmpeg(sound + in);
        const CommandResult named = probe(in);
        ASSERT_TRUE(named.silent_success()) << named.messages;
        ASSERT_TRUE(transcode("--audio pcm " + in + " " + in + ".wav").silent_success());
        for (const std::string type : {"h264", "mpeg4", "h263", "h261"}) {
            SCOPED_TRACE(file + " as " + type);
            EXPECT_EQ(probe("--input-type " + type + " " + in).text(), named.text());
            const std::string out = in + "." + type + ".wav";
            ASSERT_TRUE(transcode("--input-type " + type + " --audio pcm " + in + " " + out).silent_success());
            EXPECT_EQ(read_file(out), read_file(in + ".wav"));
        }
    }
}

// Elementary H.263 and H.261, which an output writes where the host names the type, are read back by their names.
TEST(ElementaryFiles, H263AndH261AreReadByTheirNames) {
    const TempDir dir;
    const std::string clip = dir / "clip.avi";
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=1 -c:v mjpeg " + clip);
    const struct {
        std::string type;
        std::vector<std::string> names;
    } codings[] = {{"h263", {".h263", ".263"}}, {"h261", {".H261", ".261"}}};
    for (const auto& [type, names] : codings) {
        const std::string coded = dir / (type + ".bin"), typed = coded + ".yuv";
        ASSERT_TRUE(
            transcode("--video " + type + " --output-type " + type + " " + clip + " " + coded).silent_success());
        ASSERT_TRUE(transcode("--input-type " + type + " --video raw " + coded + " " + typed).silent_success());
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string in = dir / (type + name), out = in + ".yuv";
            std::filesystem::copy_file(coded, in);
            EXPECT_EQ(probe(in).text().substr(0, 16), "container: " + type + "\n");
            ASSERT_TRUE(transcode("--video raw " + in + " " + out).silent_success());
            EXPECT_EQ(read_file(out), read_file(typed));
        }
    }
}

// On a host's stream that can't seek, as a pipe, what the systems reader read to find the format is read again by the
// format's own reader, where that one reads such a stream: a WAV file keeps its tag, where it was lost, and an MP3
// file the ID3v2 tag that opens it, which its own reader reads there too. What is kept for this is bounded by what
// that opening reads, which a file longer than the bound shows to be enough.
TEST(ElementaryFiles, AnotherFormatForcedAsVideoIsReadByItsOwnReaderAlsoFromAStreamThatCantSeek) {
    const struct {
        std::string format;
        int seconds, type, coding;
    } cases[] = {
        {"wav", 2, StreamType::Wave, StreamType::Lpcm},
        {"wav", 60, StreamType::Wave, StreamType::Lpcm},
        {"mp3", 2, StreamType::MpegAudio, StreamType::MpegAudio},
    };
    for (const auto& [format, seconds, own_type, coding] : cases) {
        SCOPED_TRACE(testing::Message() << format << " of " << seconds << " s");
        const Bytes file = ffmpeg("-f lavfi -i sine=r=44100:d=" + std::to_string(seconds) +
                                  " -metadata title=Tone -f " + format + " -");
        const auto described = [&](int type) {
            FallibleStream stream(file);
            stream.seekable = false;
            const auto info = adopt(crv_create_media_info());
            EXPECT_TRUE(info->setInputStream(&stream) && info->setInputStreamType(type));
            if (!info->open()) return toUtf8(info->error()->hint());
            std::ostringstream text;
            text << "type " << info->streamType() << ", tags "
                 << (info->metadata() ? info->metadata()->attributes()->count() : 0);
            for (int index = 0; index < info->streams()->count(); ++index) {
                const StreamInfo& stream = *info->streams()->at(index);
                text << ", stream " << stream.streamType() << " at " << stream.bitrate() << " for "
                     << stream.duration();
            }
            return text.str();
        };
        const auto copied = [&](int type) {
            FallibleStream in(file), out;
            in.seekable = false;
            EXPECT_EQ(run(stream_socket(in, type, {audio_of(coding)}),
                          stream_socket(out, StreamType::Wave, {audio_of(StreamType::Lpcm)})),
                      kSuccess);
            return out.bytes;
        };
        const std::string named = described(own_type);
        EXPECT_THAT(named, testing::Not(testing::HasSubstr("tags 0")));
        const Bytes copy = copied(own_type);
        EXPECT_GT(copy.size(), size_t{88200} * seconds);
        for (const int type : {StreamType::H264, StreamType::Mpeg4Video, StreamType::H263, StreamType::H261}) {
            EXPECT_EQ(described(type), named) << type;
            EXPECT_EQ(copied(type), copy) << type;
        }
    }
}

// On a stream that can't seek, a duration that the headers state is reported, and one that only the stream's end
// could tell is not known, never 0: a WAV file that was written in one pass leaves the size of its sound 0 or
// 0xFFFFFFFF, and neither the systems reader nor that of an elementary stream reads on to the end. ADTS forced as
// video is read as AAC there too, and an elementary stream named by its type is read by its own reader, where it was
// refused as the reader measured the stream first.
TEST(ElementaryFiles, OnAStreamThatCantSeekTheDurationIsWhatTheHeadersStateOrNotKnown) {
    const TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=44100:d=2 ", pictures = "-f lavfi -i testsrc2=s=96x64:r=25:d=2 ";
    const auto on_disk = [&](const std::string& recipe) {
        ffmpeg(recipe + " " + (dir / "file"));
        return read_file(dir / "file");
    };
    const Bytes wav = on_disk(sound + "-f wav"), streamed_wav = ffmpeg(sound + "-f wav -");
    const Bytes adts = ffmpeg(sound + "-c:a aac -f adts -"), mp2 = ffmpeg(sound + "-c:a mp2 -f mp2 -");
    const Bytes ac3 = ffmpeg(sound + "-c:a ac3 -f ac3 -"), m2v = ffmpeg(pictures + "-c:v mpeg2video -f mpeg2video -");
    Bytes empty_sized_wav = streamed_wav;
    const auto data = std::ranges::search(empty_sized_wav, std::string_view("data"));
    ASSERT_FALSE(data.empty());
    std::fill_n(data.end(), 4, 0);
    const struct {
        std::string name;
        Bytes bytes;
        int type;
        std::string described;
    } cases[] = {
        {"WAV", wav, StreamType::Wave, "12295: 4097 for 2"},
        {"WAV forced as H.264", wav, StreamType::H264, "12295: 4097 for 2"},
        {"WAV of size 0xFFFFFFFF", streamed_wav, StreamType::Wave, "12295: 4097 for -1"},
        {"WAV of size 0xFFFFFFFF forced as H.263", streamed_wav, StreamType::H263, "12295: 4097 for -1"},
        {"WAV of size 0", empty_sized_wav, StreamType::Wave, "12295: 4097 for -1"},
        {"ADTS forced as H.264", adts, StreamType::H264, "4105: 4105 for -1"},
        {"ADTS forced as MPEG-4", adts, StreamType::Mpeg4Video, "4105: 4105 for -1"},
        {"ADTS", adts, StreamType::Aac, "4105: 4105 for -1"},
        {"MP2", mp2, StreamType::MpegAudio, "4103: 4103 for -1"},
        {"MP2 forced as H.264", mp2, StreamType::H264, "4103: 4103 for -1"},
        {"AC-3", ac3, StreamType::Ac3, "4101: 4101 for -1"},
        {"AC-3 forced as H.264", ac3, StreamType::H264, "4101: 4101 for -1"},
        {"MPEG-2 video", m2v, StreamType::Mpeg2Video, "8195: 8195 for -1"},
        {"H.264", ffmpeg(pictures + "-c:v libx264 -f h264 -"), StreamType::H264, "8199: 8199 for -1"},
        {"MPEG-4", ffmpeg(pictures + "-c:v mpeg4 -f m4v -"), StreamType::Mpeg4Video, "8196: 8196 for -1"},
        {"TS", ffmpeg(pictures + sound + "-c:v mpeg2video -c:a mp2 -f mpegts -"), StreamType::MpegTs,
         "12293: 8195 for -1, 4103 for -1"},
        {"PS", ffmpeg(pictures + sound + "-c:v mpeg2video -c:a mp2 -f vob -"), StreamType::MpegPs,
         "12292: 8195 for -1, 4103 for -1"},
    };
    for (const auto& [name, bytes, type, described] : cases) {
        SCOPED_TRACE(name);
        FallibleStream stream(bytes);
        stream.seekable = false;
        const auto info = adopt(crv_create_media_info());
        ASSERT_TRUE(info->setInputStream(&stream) && info->setInputStreamType(type));
        ASSERT_TRUE(info->open()) << toUtf8(info->error()->hint());
        std::ostringstream text;
        text << info->streamType() << ":";
        for (int index = 0; index < info->streams()->count(); ++index) {
            const StreamInfo& found = *info->streams()->at(index);
            text << (index ? ", " : " ") << found.streamType() << " for " << std::round(found.duration() * 100) / 100;
        }
        EXPECT_EQ(text.str(), described);
    }
    // And the sound is that of the file opened by its name.
    const auto decoded = [&](const Bytes& bytes, int type, int coding, bool seekable) {
        FallibleStream in(bytes), out;
        in.seekable = seekable;
        EXPECT_EQ(run(stream_socket(in, type, {audio_of(coding)}),
                      stream_socket(out, StreamType::Wave, {audio_of(StreamType::Lpcm)})),
                  kSuccess);
        return out.bytes;
    };
    for (const auto& [bytes, type, named] : {std::tuple{adts, StreamType::H264, StreamType::Aac},
                                             {adts, StreamType::Aac, StreamType::Aac},
                                             {mp2, StreamType::MpegAudio, StreamType::MpegAudio},
                                             {ac3, StreamType::Ac3, StreamType::Ac3},
                                             {ac3, StreamType::Mpeg4Video, StreamType::Ac3}}) {
        SCOPED_TRACE(testing::Message() << named << " as " << type);
        const Bytes piped = decoded(bytes, type, named, false);
        EXPECT_GT(piped.size(), 2 * 44100 * 2);
        EXPECT_EQ(piped, decoded(bytes, named, named, true));
    }
}

// A host that names only the codec of a headerless file leaves the rest to the file's own frame headers.
TEST(ElementaryFiles, APinThatNamesOnlyTheCodecTakesTheRestFromTheFramesHeaders) {
    const TempDir dir;
    const std::string pictures = "-f lavfi -i testsrc2=s=96x64:r=30:d=1 -an ";
    const std::string sound = "-f lavfi -i sine=r=22050:d=1 -vn -ac 1 ";
    const struct {
        std::string recipe, input;
        Ref<StreamInfo> pin;
        std::string output, described;
    } cases[] = {
        {sound + "-c:a aac", "in.aac", audio_of(StreamType::Aac), "out.wav", "22050,1"},
        {sound + "-c:a libmp3lame", "in.mp3", audio_of(StreamType::MpegAudio), "out.wav", "22050,1"},
        {sound + "-ar 32000 -ac 2 -c:a ac3", "in.ac3", audio_of(StreamType::Ac3), "out.wav", "32000,2"},
        {pictures + "-c:v libx264", "in.h264", video_of(StreamType::H264), "out.mp4", "96,64,30/1,30"},
        {pictures + "-c:v mpeg2video", "in.m2v", video_of(StreamType::Mpeg2Video), "out.mp4", "96,64,30/1,30"},
    };
    for (const auto& [recipe, input, pin, output, described] : cases) {
        SCOPED_TRACE(input);
        ffmpeg(recipe + " " + (dir / input));
        const bool is_sound = pin->mediaType() == MediaType::Audio;
        const Pins wanted = {is_sound ? Ref<StreamInfo>(audio_of(StreamType::Lpcm)) : video_of(StreamType::H264)};
        ASSERT_EQ(run(file_socket(dir / input, {pin}), file_socket(dir / output, wanted)), kSuccess);
        const std::string entries = is_sound ? "sample_rate,channels" : "width,height,r_frame_rate,nb_read_frames";
        EXPECT_EQ(ffprobe("-count_frames -show_entries stream=" + entries + " -of csv=p=0 " + (dir / output)),
                  described);
        std::filesystem::remove(dir / output);
    }
}

// An elementary stream has no times but the rate that it states, and a player shows each of its pictures once, for one
// period of that rate. Pictures that an MP4 or WebM file times apart, here at half the rate once the picture turns
// white at 1 s, or held for half a second as a phone holds a still picture, are each taken once, and the stream states
// the rate of those that the file shows over its duration, so that it plays as long: at 30 a second the 45 pictures
// would play for 1.5 s, and on a grid of 30 a second a hold would be filled by repeats. MPEG-2 states the nearest rate
// that it can, and keeps the count. Pictures of one rate are still copied as they are, also where their times are
// rounded to milliseconds either way.
TEST(ElementaryFiles, PicturesOfAVaryingRateAreEachTakenOnceAtTheirAverageRate) {
    const TempDir dir;
    const std::string clip =
        "-f lavfi -i \"color=black:s=64x48:r=30:d=2,drawbox=c=white:t=fill:enable='gte(t,1)',noise=alls=20:allf=t\" "
        "-vsync passthrough ";
    const std::string h264 = "-c:v libx264 -bf 0 ", vp8 = "-c:v libvpx ";
    // With B pictures, the edit ends before the last sample, which is decoded only: 44 pictures of 45 are shown.
    const std::string reordered = "-c:v libx264 ";
    // Times kept to milliseconds, which a period of 30 a second doesn't fill: samples of 33 and 34 ms.
    const std::string in_milliseconds = h264 + "-video_track_timescale 1000 ";
    const char* held = "select='not(between(n,10,24))'";
    // A tick a period: a picture dropped leaves an interval of two ticks, a whole tick longer, which no rounding does.
    const std::string in_periods = h264 + "-video_track_timescale 30 ";
    for (const auto& [name, coding, filter, output, unchanged] :
         {std::tuple{"steady.mp4", h264, "select='1'", ".h264", true},
          {"halved.mp4", reordered, "select='lt(n,30)+not(mod(n,2))'", ".h264", false},
          {"held.mp4", h264, held, ".h264", false},
          {"held.webm", vp8, held, ".h264", false},
          {"rounded.mp4", in_milliseconds, "select='1'", ".h264", true},
          {"rounded-held.mp4", in_milliseconds, held, ".h264", false},
          {"dropped.mp4", in_periods, "select='not(eq(mod(n,5),2))'", ".h264", false},
          {"held.mp4", h264, held, ".m2v", false}}) {
        SCOPED_TRACE(std::string(name) + output);
        const std::string in = dir / name, out = dir / (std::string(name) + output);
        ffmpeg(clip + coding + "-vf \"" + filter + "\" " + in);
        const int coded = std::string(output) == ".h264" ? StreamType::H264 : StreamType::Mpeg2Video;
        ASSERT_EQ(run(file_socket(in), file_socket(out, {video_of(coded)})), kSuccess);
        const auto pictures_of = [](const std::string& path) {
            return ffmpeg_frame_listing("-i " + path + " -vsync passthrough");
        };
        // The judge's time base for an elementary stream is the period that the stream states.
        const FrameListing played = pictures_of(out);
        EXPECT_EQ(played.rows.size(), pictures_of(in).rows.size());
        if (coded == StreamType::H264) {
            const double lasted = std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + in));
            EXPECT_NEAR(played.seconds(static_cast<long>(played.rows.size())), lasted, played.seconds(1));
        }
        const auto luma = [](const std::string& path) {
            return ffmpeg("-i " + path + " -vsync passthrough -pix_fmt gray -f rawvideo -");
        };
        EXPECT_EQ(luma(out) == luma(in), unchanged);
    }
}

// A transport stream counts no pictures. Pictures of a varying rate there are counted by the reader, so that an
// elementary file takes each of them once at their average rate and plays as long as the input:
// - four of each five at 30 a second, timed to milliseconds as a WebM file had them, coded by a stream that states no
//   rate. Put on the grid of the rate that the first of them keep (23.85 a second for the 23.96 that the 120 pictures
//   average over 5 s), two came within one period in the end, and one of them was lost.
// - 102 of 150 at 30 a second, as a camera drops them, where the stream states 30 but not that its pictures keep to it
//   (fixed_frame_rate_flag 0). Taken at the rate stated, the 4.93 s of the input played 3.4 s.
// - four of each five at 30 a second, each time on the grid of 30, coded by a stream that states no rate. The stamps
//   keep to 30 but for the holes, which were closed: the 5 s of the input played 4 s.
TEST(ElementaryFiles, PicturesOfAVaryingRateInATransportStreamAreEachTakenOnce) {
    const TempDir dir;
    const std::string varying = dir / "varying.webm", unstated = dir / "unstated.ts", holes = dir / "holes.ts",
                      dropped = dir / "dropped.mp4", unstated_holes = dir / "unstated_holes.ts";
    const std::string four_of_five =
        "-f lavfi -i \"testsrc2=s=64x48:r=30:d=5,select='not(eq(mod(n,5),3))'\" -vsync vfr ";
    ffmpeg(four_of_five + "-c:v libvpx " + varying);
    ASSERT_TRUE(transcode("--video h264 " + varying + " " + unstated).silent_success());
    ffmpeg(four_of_five + "-c:v libx264 -bf 0 " + dropped);
    ASSERT_TRUE(transcode("--video h264,bitrate=100000 " + dropped + " " + unstated_holes).silent_success());
    ffmpeg(
        "-f lavfi -i \"testsrc2=s=64x48:r=30:d=5,select='not(eq(mod(n,5),3))*not(eq(mod(n,7),2))'\" -vsync vfr "
        "-c:v libx264 -bf 2 " +
        holes);
    const auto pictures_of = [](const std::string& path) {
        return ffmpeg_frame_listing("-i " + path + " -vsync passthrough");
    };
    for (const auto& [stream, pictures] : {std::pair{unstated, 120u}, {holes, 102u}, {unstated_holes, 120u}}) {
        SCOPED_TRACE(stream);
        const std::string out = stream + ".h264";
        ASSERT_TRUE(transcode("--video h264 " + stream + " " + out).silent_success());
        const FrameListing played = pictures_of(out);
        ASSERT_EQ(pictures_of(stream).rows.size(), pictures);
        EXPECT_EQ(played.rows.size(), pictures);
        EXPECT_NEAR(played.seconds(pictures), probed_duration(probe(stream).text(), "v"), played.seconds(1));
    }
}

// An elementary stream has no times but the rate that its sequence states. Where it states none, as in an AVI of some
// cameras, only the container tells the rate, and a copy that left it out would be read at another: 48 pictures of
// 23.976 a second at 15 a second by this library's reader and at 25 by ffmpeg. The copy states the container's rate in
// the sequence's VUI, and every picture decodes as in the input.
TEST(ElementaryFiles, H264ThatStatesNoRateTakesItsContainersRateIntoTheFile) {
    const TempDir dir;
    const std::string source = dir / "in.mp4", untimed = dir / "untimed.h264";
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=24000/1001:d=2 -c:v mpeg4 -q:v 2 " + source);
    ASSERT_TRUE(transcode("--video h264,ENCODER_H264_FIXED_FRAMERATE=0 " + source + " " + untimed).silent_success());
    ASSERT_NEAR(probed_duration(probe(untimed).text(), "v"), 48 / 15.0, 0.001);
    const auto luma = [](const std::string& path) {
        return ffmpeg("-i " + path + " -vsync passthrough -pix_fmt gray -f rawvideo -");
    };
    for (const char* container : {"in.avi", "in.mp4"}) {
        SCOPED_TRACE(container);
        const std::string in = dir / container, out = dir / (std::string(container) + ".h264");
        ffmpeg("-framerate 24000/1001 -i " + untimed + " -c copy " + in);
        ASSERT_TRUE(transcode("--video copy " + in + " " + out).silent_success());
        const FrameListing played = ffmpeg_frame_listing("-i " + out + " -vsync passthrough");
        ASSERT_EQ(played.rows.size(), 48u);
        EXPECT_NEAR(played.seconds(48), 2.002, 1e-9);
        EXPECT_NEAR(probed_duration(probe(out).text(), "v"), 2.002, 0.001);
        EXPECT_EQ(luma(out), luma(untimed));
    }
    // From an elementary file, the rate is a reader's guess, which the copy doesn't write.
    const std::string again = dir / "again.h264";
    ASSERT_TRUE(transcode("--video copy " + untimed + " " + again).silent_success());
    EXPECT_NEAR(probed_duration(probe(again).text(), "v"), 48 / 15.0, 0.001);
}

// A stream without times is sought by a guess from its data rate. With its only parameter sets at its start, the guess
// lands where no picture can be decoded: the seek decodes from the start and counts, and a copy starts at the one entry
// point.
// A sequence header may change the rate (ISO/IEC 13818-2 6.3.3): the pictures after it go at the new rate; timed at the
// first one, the stream would last 3 s for 2.
TEST(ElementaryFiles, MpegVideoWhoseSequenceChangesItsRateKeepsEachPartsOwn) {
    const TempDir dir;
    Bytes joined;
    for (const char* rate : {"25", "50"}) {
        const Bytes part = ffmpeg("-f lavfi -i testsrc2=s=96x64:r=" + std::string(rate) +
                                  ":d=1 -c:v mpeg2video -bf 2 -f mpeg2video -");
        joined.insert(joined.end(), part.begin(), part.end());
    }
    const std::string copy = dir / "copy.mp4";
    ASSERT_TRUE(transcode("--video copy " + dir.write("joined.m2v", joined) + " " + copy).silent_success());
    std::istringstream listing(ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + copy));
    std::vector<double> starts;
    for (double start = 0; listing >> start;) starts.push_back(start);
    std::ranges::sort(starts);
    ASSERT_EQ(starts.size(), 75u);
    for (size_t n = 1; n < starts.size(); ++n) EXPECT_NEAR(starts[n] - starts[n - 1], n <= 25 ? 0.04 : 0.02, 1e-3) << n;
    // The last picture is shown for a period of the rate that it goes at, and the track ends with it.
    for (const char* entry : {"format=duration", "stream=duration"})
        EXPECT_NEAR(std::stod(ffprobe("-show_entries " + std::string(entry) + " -of csv=p=0 " + copy)), 2, 1e-3)
            << entry;
}

TEST(ElementaryFiles, ASeekIntoH264WithOneEntryPointStartsFromThere) {
    const TempDir dir;
    const std::string in = dir / "in.h264";
    ffmpeg("-f lavfi -i testsrc2=s=96x80:r=25:d=2 -c:v libx264 -preset veryfast -bf 2 " + in);
    const Bytes pictures = ffmpeg("-i " + in + " -f rawvideo -pix_fmt yuv420p -");
    ASSERT_TRUE(transcode("--seek 1 --video raw,format=yuv420 " + in + " " + dir / "tail.yuv").silent_success());
    EXPECT_TRUE(read_file(dir / "tail.yuv") == Bytes(pictures.begin() + pictures.size() / 2, pictures.end()));
    ASSERT_TRUE(transcode("--seek 1 --video copy " + in + " " + dir / "copy.ts").silent_success());
    EXPECT_TRUE(ffmpeg("-i " + dir / "copy.ts" + " -f rawvideo -pix_fmt yuv420p -") == pictures);
    EXPECT_TRUE(refused(transcode("--seek 3 --video raw,format=yuv420 " + in + " " + dir / "none.yuv"),
                        {"The seek time lies beyond the end of the input"}, dir / "none.yuv"));
}

// An elementary stream is sought by reading on to the time, and one that ends first says why the job fails.
TEST(ElementaryFiles, ASeekBeyondTheEndIsRefusedSayingSo) {
    const TempDir dir;
    const struct {
        std::string recipe, input;
        std::string end;  ///< Seconds: whole AC-3 frames of 1536 samples run on past the 1 s of sound
    } cases[] = {
        {"-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v mpeg2video", "in.m2v", "1"},
        {"-f lavfi -i sine=r=44100:d=1 -c:a libmp3lame", "in.mp3", "1"},
        {"-f lavfi -i sine=r=48000:d=1 -c:a ac3", "in.ac3", "1.024"},
    };
    for (const auto& [recipe, input, end] : cases) {
        SCOPED_TRACE(input);
        ffmpeg(recipe + " " + (dir / input));
        const std::string pin = input.ends_with(".m2v") ? "--video mpeg2,REENCODE_STREAM=1 " : "--audio pcm ";
        // At the end of the stream, as beyond it
        for (const std::string& seek : {end, std::string("2")}) {
            const std::string output = dir / ("out" + seek + ".ts");
            EXPECT_TRUE(
                refused(transcode("--seek " + seek + " " + pin + (dir / input) + " " + output),
                        {"End of stream (The seek time lies beyond the end of the input. Input #0 (" + (dir / input) +
                         ") is sought to " + seek + " s, and lasts " + (end == "1" ? "1.000" : end) + " s.)"},
                        output))
                << seek;
        }
    }
}

// A file cut within its first frame is refused as cut, with the bytes that it holds of the frame, and not as one of no
// format read here.
TEST(ElementaryFiles, AFileCutWithinItsFirstFrameIsRefusedAsCut) {
    const TempDir dir;
    for (const auto& [codec, name] : {std::pair{"mp2", "in.mp2"},
                                      {"libmp3lame -id3v2_version 0", "in.mp3"},
                                      {"aac", "in.aac"},
                                      {"ac3", "in.ac3"}}) {
        SCOPED_TRACE(name);
        const std::string whole = dir / name, cut = dir / ("cut-" + std::string(name));
        ffmpeg("-f lavfi -i sine=r=48000:d=1 -c:a " + std::string(codec) + " " + whole);
        const Bytes bytes = read_file(whole);
        dir.write("cut-" + std::string(name), Bytes(bytes.begin(), bytes.begin() + 24));
        EXPECT_TRUE(refused(
            transcode(cut + " " + dir / "out.wav"),
            {"Invalid stream (" + cut + " can't be read as ", "The stream ends within its first frame, 24 of the "},
            dir / "out.wav"));
    }
    // The frame of an encoder's "Info" header holds no sound: a cut within the frame behind it leaves none whole,
    // which a copy had taken for a file that nothing opens. At 128 kbit/s and 48 kHz a frame has 384 bytes.
    const std::string whole = dir / "info.mp3", cut = dir / "cut-info.mp3";
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -c:a libmp3lame -b:a 128k -id3v2_version 0 " + whole);
    const Bytes bytes = read_file(whole);
    dir.write("cut-info.mp3", Bytes(bytes.begin(), bytes.begin() + 384 + 24));
    for (const std::string copy : {"", "--audio copy "}) {
        EXPECT_TRUE(refused(transcode(copy + cut + " " + dir / "out.mp3"),
                            {"The stream ends within its first frame of sound, 24 of the 384 bytes"}, dir / "out.mp3"))
            << copy;
    }
}

// An AC-3 syncframe that the end of a file cuts short keeps its place in the sound, bare or in a program stream, as
// the judge keeps it: the blocks that its first check word vouches for are heard, and the rest are concealed. Its 32 ms
// had gone without a word.
TEST(ElementaryFiles, AnAc3FrameThatTheEndOfTheFileCutsShortKeepsItsPlace) {
    const TempDir dir;
    for (const std::string name : {"in.ac3", "in.vob"}) {
        const std::string whole = dir / name, cut = dir / ("cut-" + name), out = dir / "out.wav";
        ffmpeg("-f lavfi -i sine=r=48000:d=1 -c:a ac3 " + whole);
        const Bytes bytes = read_file(whole);
        constexpr uint8_t kSyncWord[] = {0x0B, 0x77};
        const auto last = std::find_end(bytes.begin(), bytes.end(), std::begin(kSyncWord), std::end(kSyncWord));
        for (const ptrdiff_t kept : {40, 300}) {
            SCOPED_TRACE(name + ", " + std::to_string(kept) + " bytes of the last frame");
            dir.write("cut-" + name, Bytes(bytes.begin(), last + kept));
            ASSERT_TRUE(transcode("--force --audio pcm " + cut + " " + out).silent_success());
            EXPECT_EQ(ffmpeg("-i " + out + " -ac 1 -f s16le -").size(), ffmpeg("-i " + cut + " -f s16le -").size());
        }
    }
}

// The parameter sets of an H.264 stream, without the picture that they come before, were no file of a format here.
TEST(ElementaryFiles, H264OfParameterSetsAloneIsRefusedAsHeadersAlone) {
    const TempDir dir;
    const std::string whole = dir / "in.h264", headers = dir / "headers.h264";
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v libx264 " + whole);
    const Bytes bytes = read_file(whole);
    const Bytes idr_slice = {0, 0, 1, 0x65};
    const auto slice = std::search(bytes.begin(), bytes.end(), idr_slice.begin(), idr_slice.end());
    ASSERT_NE(slice, bytes.end());
    dir.write("headers.h264", Bytes(bytes.begin(), slice));
    EXPECT_TRUE(refused(transcode("--video copy " + headers + " " + dir / "out.mp4"),
                        {"Invalid stream (" + headers + " can't be read as AVC/H.264",
                         "bytes end before a whole unit of any of its streams: they hold headers alone, or are cut."},
                        dir / "out.mp4"));
}

/// The stream with each picture parameter set given `pps_id` and `pic_init_qp_minus26` (ISO/IEC 14496-10 7.3.2.2), of
/// a writer that makes one slice group.
Bytes with_picture_sets(const Bytes& stream, uint32_t pps_id, int32_t pic_init_qp_minus26) {
    Bytes rewritten;
    kvx::ByteSpan rest(stream);
    for (kvx::ByteSpan unit; !(unit = kvx::next_start_code_unit(rest)).empty();) {
        rewritten.insert(rewritten.end(), {0, 0, 0, 1});
        if ((unit[0] & 0x1F) != 8) {
            rewritten.insert(rewritten.end(), unit.begin(), unit.end());
            continue;
        }
        std::vector<uint8_t> storage;
        const kvx::ByteSpan rbsp = kvx::remove_emulation_prevention(unit.subspan(1), storage);
        kvx::BitReader bits(rbsp);
        kvx::BitWriter pps;
        bits.read_ue();
        pps.write_ue(pps_id);
        pps.write_ue(bits.read_ue());   // seq_parameter_set_id
        pps.write(bits.read(2), 2);     // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
        EXPECT_EQ(bits.read_ue(), 0u);  // num_slice_groups_minus1
        pps.write_ue(0);
        pps.write_ue(bits.read_ue());  // num_ref_idx_l0_default_active_minus1
        pps.write_ue(bits.read_ue());  // num_ref_idx_l1_default_active_minus1
        pps.write(bits.read(3), 3);    // weighted_pred_flag, weighted_bipred_idc
        bits.read_se();
        pps.write_se(pic_init_qp_minus26);
        // Up to rbsp_stop_one_bit, which the writer puts back with the alignment behind it.
        size_t stop = 8 * rbsp.size() - 1;
        while (!(rbsp[stop / 8] >> (7 - stop % 8) & 1)) --stop;
        pps.write_bits_of(bits, stop - bits.position());
        pps.write_flag(true);
        pps.align();
        rewritten.push_back(unit[0]);
        kvx::append_with_emulation_prevention(pps.bytes(), rewritten);
    }
    return rewritten;
}

// A stream whose picture parameter set is invalid, or whose pictures refer to one that it doesn't hold, is refused
// naming the set, where the refusal said that it held headers alone or was cut.
TEST(ElementaryFiles, H264WhosePicturesLackAParameterSetIsRefusedNamingIt) {
    const TempDir dir;
    const Bytes whole = ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=1 -c:v libx264 -f h264 -");
    // pic_init_qp_minus26 lies in [-26, 25] at 8 bits a sample (7.4.2.2).
    for (const auto& [pps_id, qp, cause] :
         {std::tuple{0u, 26,
                     "Its picture parameter set 0 is invalid (ISO/IEC 14496-10 7.4.2), and no picture can be "
                     "read without it."},
          {0u, -27, "Its picture parameter set 0 is invalid"},
          {1u, 0,
           "Its pictures refer to picture parameter set 0, which it doesn't hold, and no picture can be read "
           "without it."}}) {
        SCOPED_TRACE(cause);
        const std::string damaged = dir.write("damaged.h264", with_picture_sets(whole, pps_id, qp));
        EXPECT_TRUE(refused(transcode("--video copy " + damaged + " " + dir / "out.mp4"),
                            {"Invalid stream (" + damaged + " can't be read as AVC/H.264", cause}, dir / "out.mp4"));
    }
    const std::string plain = dir.write("plain.h264", with_picture_sets(whole, 0, 0));
    EXPECT_TRUE(transcode("--video copy " + plain + " " + dir / "out.mp4").silent_success());
}

// ADTS sound is read from its start only: a seek into it fails, saying so.
TEST(ElementaryFiles, ASeekIntoAdtsIsRefusedSayingWhy) {
    const TempDir dir;
    const std::string in = dir / "in.aac", out = dir / "out.wav";
    ffmpeg("-f lavfi -i sine=r=48000:d=2 -c:a aac " + in);
    EXPECT_TRUE(refused(transcode("--seek 1 " + in + " " + out),
                        {"Operation not implemented (Input #0 (" + in +
                         "): An ADTS stream is read from its start: it can't be sought."},
                        out));
}

// A layer header that states no fixed rate leaves the rate to the planes' times, vop_time_increment in units of
// vop_time_increment_resolution (ISO/IEC 14496-2 6.3.5): ffmpeg writes 24000 units a second, 1001 a plane, for 23.976 a
// second. At a default of 30 a second, 96 such pictures would last 3.2 s.
TEST(ElementaryFiles, MpegFourWithoutAFixedRateIsTimedByTheTimesOfItsPlanes) {
    const TempDir dir;
    for (const auto& [rate, shown, pictures] : {std::tuple{"24000/1001", "23.976", 96}, {"12", "12", 48}}) {
        SCOPED_TRACE(rate);
        const std::string in = dir / "in.m4v", out = dir / "out.mp4";
        ffmpeg("-f lavfi -i testsrc2=s=64x48:r=" + std::string(rate) + ":d=4 -c:v mpeg4 -bf 2 -f m4v " + in);
        EXPECT_NE(probe("--input-type mpeg4 " + in).text().find(std::string("rate=") + shown + " "), std::string::npos);
        for (const std::string video : {"copy", "h264"}) {
            ASSERT_TRUE(
                transcode("--force --input-type mpeg4 --video " + video + " " + in + " " + out).silent_success());
            EXPECT_EQ(ffprobe("-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                      std::to_string(pictures));
            EXPECT_NEAR(std::stod(ffprobe("-show_entries stream=duration -of csv=p=0 " + out)), 4, 0.01) << video;
        }
    }
}

// Pictures of an elementary stream are timed by counting them, one a frame period from the start, and so is a seek: a
// copy starts at the last entry point at or before the seek time, and a re-encode with the picture on screen then. A
// guess from the data rate had started a copy at an entry point after the seek time, or at the start where the guess
// passed the end. Our MPEG-4 decoder had timed the first of untimed pictures a frame late, so a re-encode kept one
// that had ended before the seek time.
TEST(ElementaryFiles, ASeekCountsPicturesToTheLastEntryPointAtOrBeforeTheSeekTime) {
    const TempDir dir;
    const struct {
        std::string recipe, type;
        std::string muxer, format;  ///< ffmpeg's names of the stream's writer and reader
        int rate;                   ///< Pictures a second, with an entry point every second
        /// Whether our decoder's pictures are ffmpeg's to the bit; the inverse DCT of MPEG-4 may round otherwise, and
        /// our own decode of the whole stream is the reference.
        bool decodes_exactly;
    } streams[] = {
        {"-c:v libx264 -preset veryfast -bf 2 -x264-params keyint=25:min-keyint=25:scenecut=0", "h264", "h264", "h264",
         25, true},
        // The layer header states no fixed rate, and the planes' times tell it, not a default of 30 a second.
        {"-c:v mpeg4 -bf 0 -g 30 -sc_threshold 1000000000", "mpeg4", "m4v", "m4v", 30, false},
        {"-c:v mpeg4 -bf 2 -g 30 -sc_threshold 1000000000", "mpeg4", "m4v", "m4v", 30, false},
        {"-c:v mpeg4 -bf 0 -g 25 -sc_threshold 1000000000", "mpeg4", "m4v", "m4v", 25, false},
        // MPEG video shows its first picture a frame period after it is decoded, and a seek counts from there.
        {"-c:v mpeg2video -bf 2 -g 30 -sc_threshold 1000000000", "mpeg2", "mpeg2video", "mpegvideo", 30, false},
    };
    constexpr int kSeconds = 4;
    for (const auto& [recipe, type, muxer, format, rate, decodes_exactly] : streams) {
        SCOPED_TRACE(recipe);
        const std::string in = dir / ("in." + format), copy = dir / "copy", decoded = dir / "decoded.yuv";
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=" + std::to_string(rate) + ":d=" + std::to_string(kSeconds) + " " +
               recipe + " -f " + muxer + " " + in);
        const std::string input = " --input-type " + type + " ", copies = input + "--output-type " + type;
        const Bytes pictures = ffmpeg_decode_video(in, "-f " + format);
        ASSERT_TRUE(transcode("--force" + input + "--video raw,format=yuv420 " + in + " " + decoded).silent_success());
        const Bytes ours = decodes_exactly ? pictures : read_file(decoded);
        ASSERT_EQ(ours.size(), pictures.size());
        const size_t picture_size = pictures.size() / static_cast<size_t>(kSeconds * rate);
        const auto from = [&](const Bytes& whole, size_t picture) {
            return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(picture * picture_size), whole.end());
        };
        for (const double seek : {0.5, 1.5, 2.0, 3.5}) {
            SCOPED_TRACE("seek " + std::to_string(seek));
            const std::string at = "--force --seek " + std::to_string(seek);
            ASSERT_TRUE(transcode(at + copies + " --video copy " + in + " " + copy).silent_success());
            EXPECT_TRUE(ffmpeg_decode_video(copy, "-f " + format) == from(pictures, static_cast<size_t>(seek) * rate));
            ASSERT_TRUE(transcode(at + input + "--video raw,format=yuv420 " + in + " " + decoded).silent_success());
            const Bytes part = read_file(decoded);
            const auto on_screen = static_cast<size_t>(std::floor(seek * rate + 1e-6));
            EXPECT_EQ(part.size() / picture_size, kSeconds * rate - on_screen);
            EXPECT_TRUE(part == from(ours, on_screen));
        }
        EXPECT_TRUE(refused(transcode("--seek 4" + copies + " --video copy " + in + " " + dir / "none"),
                            {"The seek time lies beyond the end of the input"}, dir / "none"));
    }
}

/// The stream without the slices of its first IDR picture, as a recording that begins after its loss.
Bytes without_first_idr_picture(const Bytes& stream) {
    constexpr uint8_t kIdrSlice = 5;
    Bytes kept;
    bool in_first = false, past_first = false;
    for (size_t at = 0; at + 3 < stream.size();) {
        size_t next = at + 3;
        while (next + 3 < stream.size() && !(stream[next] == 0 && stream[next + 1] == 0 && stream[next + 2] == 1))
            ++next;
        if (next + 3 >= stream.size()) next = stream.size();
        const bool idr = (stream[at + 3] & 0x1F) == kIdrSlice;
        past_first = past_first || (in_first && !idr);
        in_first = in_first || idr;
        if (!idr || past_first) kept.insert(kept.end(), stream.begin() + at, stream.begin() + next);
        at = next;
    }
    return kept;
}

double probed_video_duration(const std::string& path) {
    const std::string text = probe(path).text();
    const size_t video = text.find(": video ");
    const size_t duration = text.find("duration=", video);
    return video == std::string::npos || duration == std::string::npos ? -1 : std::stod(text.substr(duration + 9));
}

// Pictures that refer to a lost picture are shown by no decoder: a copy begins where decoding can, at an I picture or
// behind a recovery point, with the parameter sets from before it.
TEST(ElementaryFiles, ACopyOfH264BeginsWhereDecodingCan) {
    const TempDir dir;
    // 30 pictures at 25 a second with an entry every 10: 20 follow the second.
    for (const std::string entries : {"keyint=10", "keyint=10:intra-refresh=1"}) {
        SCOPED_TRACE(entries);
        const std::string whole = dir / "whole.h264";
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 30 -c:v libx264 -bf 0 -x264-params " + entries + " " +
               whole);
        const std::string lost = dir.write("lost.h264", without_first_idr_picture(read_file(whole)));
        const Bytes shown = ffmpeg("-i " + lost + " -f rawvideo -pix_fmt yuv420p -");
        for (const std::string file : {"copy.h264", "copy.ts", "copy.mp4"}) {
            SCOPED_TRACE(file);
            const std::string path = dir / file;
            ASSERT_TRUE(transcode("--force --video copy " + lost + " " + path).silent_success());
            EXPECT_NEAR(probed_video_duration(path), 0.8, 0.005);
            EXPECT_TRUE(ffmpeg("-i " + path + " -f rawvideo -pix_fmt yuv420p -") == shown);
        }
    }
}

// The B pictures behind the I picture of an open group are shown before it and predict from the group before, which a
// copy that a seek begins there doesn't have: no decoder shows them, and the copy leaves them out. So a seek time at
// which one of them is shown enters at the group before. An MP4 file's edit presents the copy from the picture shown
// at the seek time, which the I picture's time places: it is shown after the pictures left out. The copy had presented
// from three pictures later, and a seek to a picture left out had begun at the I picture after it.
TEST(ElementaryFiles, ACopyThatBeginsInAnOpenGroupLeavesOutItsLeadingPictures) {
    const TempDir dir;
    // 75 pictures with a key picture every 25 in the order of decoding, behind which two or three B pictures are shown
    // before it: of H.264 the 23rd to the 25th, of MPEG-4 the 26th and 27th.
    const std::string scene = "-f lavfi -i testsrc2=s=96x64:r=25:d=3 ";
    const std::string h264 = dir / "in.h264", mpeg4 = dir / "in.cmp";
    ffmpeg(scene + "-c:v libx264 -bf 3 -x264-params keyint=25:open-gop=1 " + h264);
    ffmpeg(scene + "-c:v mpeg4 -bf 2 -g 25 -sc_threshold 1000000000 -f m4v " + mpeg4);
    const struct {
        std::string in, seek, file;
        int first, packets;  ///< The first picture shown, and how many the copy holds
    } cases[] = {
        {h264, "1.3", "copy.h264", 25, 50},  {h264, "1.3", "copy.ts", 25, 50},   {h264, "1.3", "copy.mp4", 32, 50},
        {h264, "0.95", "copy.ts", 0, 75},    {h264, "0.95", "copy.mp4", 23, 75}, {mpeg4, "1.3", "copy.mp4", 32, 48},
        {mpeg4, "1.02", "copy.mp4", 25, 75},
    };
    for (const auto& [in, seek, file, first, packets] : cases) {
        SCOPED_TRACE(in + " from " + seek + " into " + file);
        const std::string path = dir / file, type = in == mpeg4 ? "--input-type mpeg4 " : "";
        ASSERT_TRUE(
            transcode("--force " + type + "--seek " + seek + " --video copy " + in + " " + path).silent_success());
        EXPECT_NEAR(probed_video_duration(path), (75 - first) / 25.0, 0.005);
        EXPECT_EQ(ffmpeg_frame_listing("-i " + path + " -map 0:v -c copy").rows.size(), static_cast<size_t>(packets));
        const CommandResult decoded = run_ffmpeg("-i " + path + " -f rawvideo -pix_fmt yuv420p -");
        EXPECT_TRUE(decoded.silent_success()) << decoded.messages;
        const Bytes shown = ffmpeg("-i " + in + " -vf select='gte(n\\," + std::to_string(first) +
                                   ")' -vsync 0 -f rawvideo -pix_fmt yuv420p -");
        EXPECT_TRUE(decoded.output == shown);
    }
}

// An H.264 stream of start codes, as an elementary file, a transport stream or a program stream carries it, may state
// its parameter sets only at its start, where they stay in force (ISO/IEC 14496-10 7.4.1.2.1). A copy that a seek
// starts begins at the last key picture at or before the seek time, an IDR picture or, in open groups, an I picture
// behind a recovery point, and puts those sets in front of it. The copy had begun at the start of the input, as a key
// picture counted only where parameter sets came with it.
TEST(ElementaryFiles, ACopyThatSeeksIntoAStreamThatStatesItsParameterSetsOnceStartsAtTheKeyBefore) {
    const TempDir dir;
    // 150 pictures in groups of 25; the key picture before 2.5 s is the 50th.
    constexpr int kPictures = 150, kKey = 50, kShownAtSeek = 62;
    const std::string whole = dir / "whole.h264";
    for (const std::string groups : {"open-gop=1:keyint=25", "keyint=25"}) {
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=6 -c:v libx264 -x264-params " + groups + " " + whole);
        const std::string h264 = dir.write("in.h264", with_first_parameter_sets_only(read_file(whole)));
        const std::string ts = dir / "in.ts", ps = dir / "in.mpg";
        ASSERT_TRUE(transcode("--force --video copy " + h264 + " " + ts).silent_success());
        ffmpeg("-i " + ts + " -c copy -f vob " + ps);
        const std::vector<std::string> pictures = ffmpeg_picture_hashes_from(h264, 0);
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kPictures));
        for (const std::string& in : {h264, ts, ps}) {
            for (const std::string out : {"out.h264", "out.ts", "out.mp4"}) {
                SCOPED_TRACE(groups + ": " + in + " into " + out);
                const std::string path = dir / out;
                ASSERT_TRUE(transcode("--force --seek 2.5 --video copy " + in + " " + path).silent_success());
                // An MP4 file's edit presents the copy from the picture on screen at the seek time.
                const int first = out == "out.mp4" ? kShownAtSeek : kKey;
                EXPECT_NEAR(probed_video_duration(path), (kPictures - first) / 25.0, 0.005);
                EXPECT_EQ(pictures_decoded_silently(path, 96, 64),
                          std::vector(pictures.begin() + first, pictures.end()));
            }
        }
    }
}

// Only a reading from the start tells whether the sets that such a stream states once still stand at a key picture
// that brings none. The job's seek asks twice, once to land and once to begin, and the reading is made once for both.
TEST(ElementaryFiles, ASeekIntoAStreamThatStatesItsParameterSetsOnceReadsItsStartForThemOnce) {
    const TempDir dir;
    const std::string whole = dir / "whole.h264", once = dir / "once.h264";
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=30 -c:v libx264 -qp 0 -x264-params keyint=25 " + whole);
    dir.write("once.h264", with_first_parameter_sets_only(read_file(whole)));
    int64_t given[2] = {};
    for (const int stated_once : {0, 1}) {
        const std::string ts = dir / (stated_once ? "once.ts" : "whole.ts");
        ASSERT_TRUE(transcode("--force --video copy " + (stated_once ? once : whole) + " " + ts).silent_success());
        FallibleStream input(read_file(ts));
        const Socket in = stream_socket(input, StreamType::MpegTs);
        in->setSeekTime(20.5);
        const std::string out = dir / (std::to_string(stated_once) + "out.ts");
        ASSERT_EQ(run(in, file_socket(out, copies())), kSuccess);
        EXPECT_NEAR(probed_video_duration(out), 10, 0.005);
        given[stated_once] = input.bytes_given;
    }
    // The key picture at 20 s lies two thirds into the input.
    EXPECT_LE(given[1], given[0] + std::ssize(read_file(dir / "once.ts")));
}

// A stream without times is counted once at its opening, for its duration, and once to the key picture before a seek
// time, for the count that times what follows. The probe's opening serves a job that seeks as one that doesn't, and the
// head of the stream isn't read in search of a time stamp that such a stream can't have: opening it twice, and reading
// its first 16 MiB each time, read more than five times the file for a copy of its second half.
TEST(ElementaryFiles, ACopyOfTheSecondHalfReadsTheStreamTwiceAtMost) {
    const TempDir dir;
    for (const auto& [codec, name] :
         {std::pair{"libx264 -preset ultrafast -qp 0", "in.h264"}, {"mpeg4 -q:v 1", "in.m4v"}}) {
        SCOPED_TRACE(codec);
        const std::string in = dir / name, out = in + ".ts";
        ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25:d=20 -g 25 -c:v " + std::string(codec) + " " + in);
        const Socket socket = file_socket(in);
        socket->setSeekTime(10.5);
        const uint64_t size = std::filesystem::file_size(in), before = bytes_read_by_process();
        ASSERT_EQ(run(socket, file_socket(out, copies())), kSuccess);
        // Besides the look ahead of the opening and of the seek, about a mebibyte and a half
        EXPECT_LT(bytes_read_by_process() - before, 2 * size + (2 << 20)) << size;
        EXPECT_NEAR(probed_video_duration(out), 10, 0.005);
    }
}

// A seek into a file of sound frames or of MPEG video goes on from the place before an entry point where the opening's
// count of the frames passed last before the seek time, with the count as it stood there, where it counted every frame
// from the start again, and did so twice to find where decoding begins: a copy of the last sixth read the file three
// to four and a half times. The frames from there on are the same: a copy holds the file's own frames from the one
// that the seek time falls in, or from the last group before it, and the judge plays one of MP3 as the whole from the
// seek time on, sample for sample.
TEST(ElementaryFiles, ASeekReadsTheFileAboutOnce) {
    const TempDir dir;
    constexpr double kSeek = 100.5, kSeconds = 120;
    // A frame of sound lasts `frame` seconds; MPEG video begins groups of 12 pictures at 25 a second.
    for (const auto& [source, name, frame] :
         {std::tuple{"anoisesrc=r=48000:d=120:a=0.2:seed=5 -c:a libmp3lame -b:a 128k", "in.mp3", 0.0},
          {"anoisesrc=r=48000:d=120:a=0.2:seed=5 -c:a ac3 -b:a 192k", "in.ac3", 1536.0 / 48000},
          {"anoisesrc=r=48000:d=120:a=0.2:seed=5 -c:a mp2 -b:a 128k", "in.mp2", 1152.0 / 48000},
          {"testsrc2=s=176x144:r=25:d=120 -c:v mpeg2video -q:v 4 -g 12", "in.m2v", 0.0}}) {
        SCOPED_TRACE(name);
        const std::string in = dir / name, out = dir / ("out-" + std::string(name));
        ffmpeg("-f lavfi -i " + std::string(source) + " " + in);
        const Socket socket = file_socket(in);
        socket->setSeekTime(kSeek);
        const uint64_t size = std::filesystem::file_size(in), before = bytes_read_by_process();
        ASSERT_EQ(run(socket, file_socket(out, copies())), kSuccess);
        EXPECT_LT(bytes_read_by_process() - before, 1.5 * static_cast<double>(size)) << size;
        const Bytes source_bytes = read_file(in), copy = read_file(out);
        if (std::string_view(name) == "in.mp3") {
            constexpr int kRate = 48000;
            const std::vector<int16_t> whole = ffmpeg_decode_audio(in);
            const auto first = static_cast<std::ptrdiff_t>(std::llround(kSeek * kRate));
            EXPECT_EQ(ffmpeg_decode_audio(out), std::vector(whole.begin() + first, whole.end()));
            continue;
        }
        ASSERT_LE(copy.size(), source_bytes.size());
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source_bytes.end() - std::ssize(copy)));
        if (frame == 0) {
            EXPECT_EQ(ffprobe_picture_count(out),
                      static_cast<int>(kSeconds * 25) - static_cast<int>(kSeek * 25) / 12 * 12);
            continue;
        }
        // Frames of one size: the copy begins with the one whose span holds the seek time.
        const double frames_before = std::floor(kSeek / frame), frames = std::ceil(kSeconds / frame);
        EXPECT_NEAR(static_cast<double>(copy.size()),
                    static_cast<double>(source_bytes.size()) * (frames - frames_before) / frames,
                    static_cast<double>(source_bytes.size()) / frames);
    }
}

// Where a copy begins in a later part of a stream, as a seek makes it, that part's parameter sets replace the stream's
// first ones, which the input describes: a copy puts in front of the first picture only those that it doesn't bring.
TEST(ElementaryFiles, ACopyThatBeginsInALaterPartKeepsThatPartsOwnParameterSets) {
    const TempDir dir;
    const std::string part = dir / "part.h264";
    Bytes joined;
    // The second part's picture parameter set has other entropy coding under the same id.
    for (const std::string coding : {"cabac=1", "cabac=0"}) {
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=1 -c:v libx264 -bf 2 -x264-params " + coding + " " + part);
        const Bytes bytes = read_file(part);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::string in = dir.write("in.h264", joined);
    // A byte stream may end in zero bytes (ISO/IEC 14496-10 B.1.2), and a transport stream opens each access unit
    // with a delimiter (ISO/IEC 13818-1 2.14.1).
    const auto stream = [](Bytes bytes) {
        constexpr uint8_t kDelimiter[] = {0, 0, 0, 1, 9, 0xF0};
        for (auto at = bytes.begin();
             (at = std::search(at, bytes.end(), std::begin(kDelimiter), std::end(kDelimiter))) != bytes.end();)
            at = bytes.erase(at, at + std::size(kDelimiter));
        while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
        return bytes;
    };
    for (const std::string file : {"copy.h264", "copy.ts"}) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ASSERT_TRUE(transcode("--force --seek 1.2 --video copy " + in + " " + path).silent_success());
        EXPECT_TRUE(stream(ffmpeg("-i " + path + " -c:v copy -f h264 -")) == stream(read_file(part)));
    }
}

// Parts that each state their own parameter sets once, at their start: those that the input was opened with are not in
// force at the later key pictures of the second part, so a copy that a seek starts there begins where that part states
// its sets, as it did where the part repeated them at none of its key pictures.
TEST(ElementaryFiles, ACopyThatSeeksIntoAPartWhoseSetsAreStatedOnceBeginsWhereThePartStatesThem) {
    const TempDir dir;
    const std::string part = dir / "part.h264";
    Bytes joined, second;
    // Key pictures every 0.4 s; the second part's picture parameter set has other entropy coding under the same id.
    for (const std::string coding : {"cabac=1", "cabac=0"}) {
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=1 -c:v libx264 -bf 2 -x264-params keyint=10:" + coding + " " +
               part);
        second = with_first_parameter_sets_only(read_file(part));
        joined.insert(joined.end(), second.begin(), second.end());
    }
    const std::string h264 = dir.write("in.h264", joined), ts = dir / "in.ts";
    ASSERT_TRUE(transcode("--force --video copy " + h264 + " " + ts).silent_success());
    const std::vector<std::string> pictures = ffmpeg_picture_hashes_from(dir.write("second.h264", second), 0);
    for (const std::string& in : {h264, ts}) {
        SCOPED_TRACE(in);
        const std::string path = dir / "copy.ts";
        ASSERT_TRUE(transcode("--force --seek 1.6 --video copy " + in + " " + path).silent_success());
        const CommandResult decoded = run_ffmpeg("-v warning -i " + path + " -f null -");
        EXPECT_TRUE(decoded.silent_success()) << decoded.messages;
        EXPECT_EQ(ffmpeg_picture_hashes_from(path, 0), pictures);
    }
}

// A capture that was cut, or that joins a broadcast, begins inside a unit and far before its next sequence parameter
// set: a decoder begins there (ISO/IEC 14496-10 B.2), and so does a file that the host names H.264.
TEST(ElementaryFiles, H264ThatBeginsInsideTheStreamIsReadFromItsNextParameterSets) {
    const TempDir dir;
    const std::string whole = dir / "whole.h264";
    ffmpeg("-f lavfi -i testsrc2=s=160x120:r=25 -frames:v 50 -c:v libx264 -bf 0 -x264-params keyint=25:qp=8 " + whole);
    const Bytes bytes = read_file(whole);
    const auto second_sps = [&] {
        const Bytes sps = {0, 0, 1, 0x67};
        const auto first = std::search(bytes.begin(), bytes.end(), sps.begin(), sps.end());
        return std::search(first + 1, bytes.end(), sps.begin(), sps.end()) - bytes.begin();
    }();
    constexpr ptrdiff_t kCut = 1001;
    ASSERT_GT(second_sps - kCut, 32 << 10);
    const std::string cut = dir.write("cut.h264", Bytes(bytes.begin() + kCut, bytes.end()));
    const Bytes shown = ffmpeg("-i " + cut + " -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(shown.size(), 25 * 160 * 120 * 3 / 2);
    for (const std::string file : {"copy.mp4", "copy.h264"}) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ASSERT_TRUE(transcode("--force --video copy " + cut + " " + path).silent_success());
        EXPECT_TRUE(ffmpeg("-i " + path + " -f rawvideo -pix_fmt yuv420p -") == shown);
    }
    EXPECT_NEAR(probed_video_duration(cut), 1.0, 0.005);
}

}  // namespace
}  // namespace jobs
