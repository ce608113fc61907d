// Each preset makes the file that it describes, and the judge plays that file without a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "jobs/support/job.h"
#include "media/h264/levels.h"
#include "presets/preset.h"

namespace jobs {
namespace {

// The size and rate of the source that clip() generates. A preset that leaves them at 0 is
// expected to keep them, so they must change together with the testsrc2 arguments there.
constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int kFrameRate = 25;

/// What the judge says of the first video ("v") or audio ("a") stream.
class ProbedStream {
public:
    // Splits each line at its first '='. In a line without one, npos + 1 wraps to 0, so the line
    // is stored under itself and does no harm.
    ProbedStream(const std::string& path, const std::string& kind) {
        std::istringstream lines(ffprobe("-show_streams -select_streams " + kind + ":0 " + path));
        for (std::string line; std::getline(lines, line);)
            fields_.emplace(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    }

    std::string text(const std::string& field) { return fields_[field]; }
    // A field that the judge didn't print reads as empty text, on which std::stoi throws, so the
    // test fails rather than compares a made-up number.
    int number(const std::string& field) { return std::stoi(fields_[field]); }
    /// Of "16:9" or "30000/1001".
    double ratio(const std::string& field) {
        // std::stod stops at the separator, so "30000/1001" gives 30000 / 1001 = 29.97. A value
        // without a separator would be divided by itself and give 1.
        const std::string& value = fields_[field];
        return std::stod(value) / std::stod(value.substr(value.find_first_of(":/") + 1));
    }

private:
    std::map<std::string, std::string> fields_;
};

// The judge's name for a stream type. The subtype matters for MPEG audio alone, and whatever isn't
// listed counts as PCM.
std::string codec_name(int type, int subtype) {
    switch (type) {
        case StreamType::Mpeg1Video: return "mpeg1video";
        case StreamType::Mpeg2Video: return "mpeg2video";
        case StreamType::Mpeg4Video: return "mpeg4";
        case StreamType::H264: return "h264";
        case StreamType::Vp8: return "vp8";
        case StreamType::Aac: return "aac";
        case StreamType::Vorbis: return "vorbis";
        case StreamType::MpegAudio: return subtype == StreamSubType::MpegAudioLayer3 ? "mp3" : "mp2";
        default: return "pcm";
    }
}

void expect_video(const std::string& path, const VideoPreset& video) {
    ProbedStream stream(path, "v");
    EXPECT_EQ(stream.text("codec_name"), codec_name(video.type, video.subtype));
    EXPECT_EQ(stream.number("width"), video.size.width ? video.size.width : kWidth);
    EXPECT_EQ(stream.number("height"), video.size.height ? video.size.height : kHeight);
    // The judge counts the fields of a stream that codes them apart, and of a short MPEG-1 stream.
    const double rate = video.frameRate ? video.frameRate : kFrameRate;
    // The threshold lies between the frame rate and its double: at 25 frames, a reported 50
    // exceeds 37.5 and is halved below, while a reported 25 is taken as it is.
    const bool counts_fields = (video.scanType == ScanType::TopFieldFirst || video.type == StreamType::Mpeg1Video) &&
                               stream.ratio("r_frame_rate") > 1.5 * rate;
    EXPECT_NEAR(stream.ratio("r_frame_rate") / (counts_fields ? 2 : 1), rate, 0.01);
    if (video.aspect.width) {
        // MPEG-1 chooses from a short list of pixel shapes.
        EXPECT_NEAR(stream.ratio("display_aspect_ratio"), 1.0 * video.aspect.width / video.aspect.height, 0.015);
    }
    // The level that an H.264 stream states holds its pictures, their rate and the preset's bit rate (ISO/IEC
    // 14496-10 Table A-1).
    if (video.type == StreamType::H264) {
        const kvx::h264::LevelLimits* level = kvx::h264::find_level(stream.number("level"));
        ASSERT_NE(level, nullptr) << stream.number("level");
        const bool fields = video.scanType == ScanType::TopFieldFirst;
        const int columns = (stream.number("width") + 15) / 16;
        // Each field is coded in whole macroblocks, so the rows of a field-coded picture come in
        // pairs: a height of 240 takes 2 * (271 / 32) = 16 rows, not 15. A 1920x1080 picture takes
        // 120 * 68 = 8160 macroblocks either way.
        const int rows = fields ? 2 * ((stream.number("height") + 31) / 32) : (stream.number("height") + 15) / 16;
        EXPECT_LE(columns * rows, level->max_fs) << "level " << level->level_idc;
        EXPECT_LE(columns * rows * rate, level->max_mbps) << "level " << level->level_idc;
        // The level's bit rate limit counts units of 1250 bits/s in High profile and of 1000 in
        // the others compared here.
        const int bit_rate_unit = stream.text("profile") == "High" ? 1250 : 1000;
        EXPECT_LE(video.bitrate, int64_t{level->max_br} * bit_rate_unit) << "level " << level->level_idc;
    }
}

void expect_audio(const std::string& path, const AudioPreset& audio) {
    ProbedStream stream(path, "a");
    // PCM names carry their sample format, as "pcm_s16le", so only the part before the underscore
    // is compared.
    EXPECT_EQ(stream.text("codec_name").substr(0, stream.text("codec_name").find('_')),
              codec_name(audio.type, audio.subtype));
    // Where the preset leaves them open, the sound keeps the clip's 48000 Hz and two channels.
    EXPECT_EQ(stream.number("sample_rate"), audio.sampleRate ? audio.sampleRate : 48000);
    EXPECT_EQ(stream.number("channels"), audio.channels ? audio.channels : 2);
}

// Makes each of the two sources on first use and shares it among the tests of this process, as the
// static directory outlives them. At 25 frames a second, 0.28 s is 7 pictures, which keeps a run
// over the whole table short.
std::string clip(bool is_interlaced) {
    static const TempDir dir;
    const std::string path = dir / (is_interlaced ? "interlaced.ts" : "progressive.mp4");
    if (!std::filesystem::exists(path)) {
        ffmpeg("-f lavfi -i testsrc2=s=160x96:r=25:d=0.28 -f lavfi -i sine=r=48000:d=0.28 -ac 2 -c:a aac " +
               std::string(is_interlaced ? "-c:v mpeg2video -flags +ildct+ilme -top 1 " : "") + path);
    }
    return path;
}

using EveryPreset = testing::TestWithParam<NamedPreset>;

TEST_P(EveryPreset, MakesWhatItDescribes) {
    const OutputPreset& preset = GetParam().output;
    const TempDir dir;
    // Without an extension, the file's name says nothing of the container, which has to come from
    // the preset.
    const std::string path = dir / "out";
    const Socket output = adopt(crv_create_media_socket_from_preset(GetParam().name));
    output->setFile(toUtf16(path).c_str());
    // The source is interlaced exactly when the preset asks for top field first. A preset for
    // sound alone has no video and gets the progressive clip.
    const bool is_interlaced = preset.video && preset.video->scanType == ScanType::TopFieldFirst;
    const Outcome outcome = run(file_socket(clip(is_interlaced)), output);
    // ASF presets can be described but not written: the job must refuse them, and there is no
    // output to probe.
    if (preset.container == StreamType::Asf) {
        EXPECT_EQ(outcome, codec_error(CodecError::Unsupported));
        return;
    }

    ASSERT_EQ(outcome, kSuccess);
    if (preset.video) expect_video(path, *preset.video);
    expect_audio(path, preset.audio);
    const CommandResult played = run_ffmpeg("-i " + path + " -f null -");
    EXPECT_TRUE(played.silent_success()) << played.messages;
}

INSTANTIATE_TEST_SUITE_P(, EveryPreset, testing::ValuesIn(preset_table().begin(), preset_table().end()),
                         [](const auto& row) {
                             // GoogleTest takes only letters, digits and underscores here, so
                             // "vcd.pal" becomes "vcd_pal". Two presets whose names differ in
                             // punctuation alone would clash, as test names must be unique.
                             std::string name = row.param.name;
                             std::ranges::replace_if(
                                 name, [](char letter) { return !std::isalnum(letter); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace jobs
