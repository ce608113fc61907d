#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "jobs/support/job.h"

namespace jobs {
namespace {

class UnrecognisedInput : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(crv_initialize()); }
    void TearDown() override { crv_shutdown(); }

    const TempDir dir_;
};

TEST_F(UnrecognisedInput, AProbeOfZerosGivesUpAfterAFewMebibytes) {
    // Sparse, so nothing is on the disk.
    constexpr uintmax_t kSize = uintmax_t{16} << 30;
    constexpr uint64_t kMostRead = 32 << 20;
    for (const std::string extension : {"avi", "ogg", "mp4", "m4a", "ts", "m2ts", "mpg", "webm", "wav", "mp3", "aac",
                                        "ac3", "dts", "m2v", "h264", "vc1", "pcm"}) {
        const std::string path = dir_ / ("zeros." + extension);
        std::ofstream{path};
        std::filesystem::resize_file(path, kSize);

        const auto info = adopt(crv_create_media_info());
        info->setInputFile(toUtf16(path).c_str());
        const uint64_t before = bytes_read_by_process();
        EXPECT_FALSE(info->open()) << extension;
        EXPECT_LT(bytes_read_by_process() - before, kMostRead) << extension;
        std::filesystem::remove(path);
    }
}

// Phones, editors and broadcast recorders name files of the types read here in their own ways, and the name alone
// opens each. Of the streams of a 3GPP file, H.263 and AAC are read.
TEST_F(UnrecognisedInput, NamesThatPhonesEditorsAndRecordersGiveOpenTheirFiles) {
    const std::string sound = "-f lavfi -i sine=r=22050:d=0.4 -c:a aac -ac 1 ";
    const std::string pictures = "-f lavfi -i testsrc2=s=176x144:d=0.4 -c:v h263 ";
    const std::tuple<std::string, std::string, int, int> cases[] = {
        {"phone.3gp", pictures + sound + "-f 3gp", StreamType::Mp4, 2},
        {"PHONE.3G2", pictures + sound + "-f 3g2", StreamType::Mp4, 2},
        {"book.m4b", sound + "-f ipod", StreamType::Mp4, 1},
        {"movie.qt", sound + "-f mov", StreamType::Mp4, 1},
        {"take.bwf", "-f lavfi -i sine=d=0.4 -write_bext 1 -f wav", StreamType::Wave, 1},
        {"broadcast.trp", sound + "-f mpegts", StreamType::MpegTs, 1},
        {"broadcast.tp", sound + "-f mpegts", StreamType::MpegTs, 1},
    };
    for (const auto& [name, recipe, type, streams] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir_ / name;
        ffmpeg(recipe + " " + path);
        const auto info = adopt(crv_create_media_info());
        info->setInputFile(toUtf16(path).c_str());
        ASSERT_TRUE(info->open()) << toUtf8(info->error()->hint());
        EXPECT_EQ(info->streamType(), type);
        EXPECT_EQ(info->streams()->count(), streams);
    }
}

// A host's stream has no name to tell its container. A probe that is given no type doesn't look for the name that it
// hasn't: it says what the first bytes look like, also where each read gives a few of them.
TEST_F(UnrecognisedInput, AProbeOfAHostsStreamWithoutATypeSaysWhatItsBytesLookLike) {
    const Bytes wav = ffmpeg("-f lavfi -i sine=d=0.1 -f wav -");
    for (const int64_t most_per_read : {int64_t{INT32_MAX}, int64_t{5}}) {
        FallibleStream stream(wav);
        stream.most_per_read = most_per_read;
        const auto info = adopt(crv_create_media_info());
        ASSERT_TRUE(info->setInputStream(&stream));
        EXPECT_FALSE(info->open());
        EXPECT_EQ(Outcome::of(*info->error()), codec_error(CodecError::Unsupported));
        EXPECT_THAT(toUtf8(info->error()->hint()), testing::HasSubstr("looks like WAV")) << most_per_read;
    }
}

// A host's stream typed as another kind than its bytes hold says what they look like, as a file does, where it gave
// the reader's failure with no cause; one that can't seek can't be looked at again, and keeps the reader's own.
TEST_F(UnrecognisedInput, AHostsStreamTypedAsAnotherKindSaysWhatItsBytesLookLike) {
    const std::string sound = "-f lavfi -i sine=r=44100:d=1 ";
    const struct {
        std::string recipe;
        int type;
        std::string cause;
    } cases[] = {
        {sound + "-f mp3", StreamType::Aac,
         "The input looks like MPEG_Audio, not AAC: give the input that stream type to open it"},
        {sound + "-c:a aac -f adts", StreamType::MpegAudio, "The input looks like AAC, not MPEG_Audio"},
        {sound + "-c:a ac3 -f ac3", StreamType::Aac, "The input looks like AC3, not AAC"},
        {"-f lavfi -i testsrc2=s=96x64:d=1 -c:v mpeg2video -f mpeg2video", StreamType::Mp4,
         "The input looks like MPEG2_Video, not MP4"},
    };
    for (const auto& [recipe, type, cause] : cases) {
        SCOPED_TRACE(recipe);
        for (const bool seekable : {true, false}) {
            FallibleStream stream(ffmpeg(recipe + " -"));
            stream.seekable = seekable;
            const auto info = adopt(crv_create_media_info());
            ASSERT_TRUE(info->setInputStream(&stream) && info->setInputStreamType(type));
            EXPECT_FALSE(info->open());
            const std::string hint = toUtf8(info->error()->hint());
            if (seekable)
                EXPECT_THAT(hint, testing::HasSubstr(cause));
            else
                EXPECT_THAT(hint, testing::Not(testing::HasSubstr("looks like")));
        }
    }
}

// MP4 and AVI files are read where their index points; a stream that can't seek fails the probe and the job saying
// so, beyond the name of the reader.
TEST_F(UnrecognisedInput, AnMp4OrAviFileOnAStreamThatCantSeekIsRefusedSayingThatItMustSeek) {
    for (const auto& [format, type] : {std::pair{"mp4", StreamType::Mp4}, {"avi", StreamType::Avi}}) {
        SCOPED_TRACE(format);
        FallibleStream stream(ffmpeg(std::string("-f lavfi -i testsrc2=s=64x48:d=0.2 -c:v mpeg4 -f ") + format +
                                     (std::string(format) == "mp4" ? " -movflags frag_keyframe+empty_moov -" : " -")));
        stream.seekable = false;
        const auto info = adopt(crv_create_media_info());
        ASSERT_TRUE(info->setInputStream(&stream));
        ASSERT_TRUE(info->setInputStreamType(type));
        EXPECT_FALSE(info->open());
        EXPECT_EQ(Outcome::of(*info->error()), codec_error(CodecError::Unsupported));
        EXPECT_THAT(toUtf8(info->error()->hint()), testing::HasSubstr("The input must be able to seek."));
    }
}

// A media info that a host loads with one file after another, as a browser of files does, reads each by its own name,
// not by the type that the name of the first gave its input, which would refuse every later file of another kind as
// looking like what it is. A type that the host sets stays for the files that follow.
TEST_F(UnrecognisedInput, AMediaInfoLoadedAgainTakesTheTypeFromEachName) {
    const std::string picture = "-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 ";
    const std::pair<std::string, int> files[] = {{"in.mp4", StreamType::Mp4},
                                                 {"in.ts", StreamType::MpegTs},
                                                 {"in.wav", StreamType::Wave},
                                                 {"in.mp4", StreamType::Mp4}};
    ffmpeg(picture + "-c:v mpeg4 " + dir_ / "in.mp4");
    ffmpeg(picture + "-c:v mpeg2video " + dir_ / "in.ts");
    ffmpeg("-f lavfi -i sine=d=0.1 " + dir_ / "in.wav");
    const auto info = adopt(crv_create_media_info());
    for (const auto& [name, type] : files) {
        ASSERT_TRUE(info->setInputFile(toUtf16(dir_ / name).c_str()));
        EXPECT_TRUE(info->load()) << name << ": " << Outcome::of(*info->error());
        EXPECT_EQ(info->streamType(), type) << name;
    }

    std::filesystem::copy_file(dir_ / "in.ts", dir_ / "in.bin");
    ASSERT_TRUE(info->setInputStreamType(StreamType::MpegTs));
    for (const std::string name : {"in.ts", "in.bin"}) {
        ASSERT_TRUE(info->setInputFile(toUtf16(dir_ / name).c_str()));
        EXPECT_TRUE(info->load()) << name << ": " << Outcome::of(*info->error());
    }
}

}  // namespace
}  // namespace jobs
