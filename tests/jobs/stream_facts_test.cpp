// What media information tells of a file's streams besides their durations: the channels that the sound codes and the
// bit rate that each stream's samples hold, as the judge reads the same file.
#include <gtest/gtest.h>

#include <regex>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// A number that the probe host printed for the first stream of a kind ("video" or "audio"), or -1.
double probed_field(const std::string& probed, const std::string& kind, const std::string& field) {
    std::smatch match;
    const std::regex line("stream \\d+: " + kind + " [^\\n]* " + field + "=([0-9.]+)");
    return std::regex_search(probed, match, line) ? std::stod(match[1]) : -1;
}

/// A field of the first stream of a kind ("v" or "a") as the judge reads it.
double judged_field(const std::string& path, const std::string& kind, const std::string& field) {
    const std::string value =
        ffprobe("-select_streams " + kind + ":0 -show_entries stream=" + field + " -of csv=p=0 " + path);
    return value.empty() || value[0] < '0' || value[0] > '9' ? -1 : std::stod(value);
}

TEST(StreamFacts, AreThoseThatTheStreamsCodeAndHold) {
    const TempDir dir;
    const std::string six = "-f lavfi -i sine=r=48000:d=1 -af \"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" ";
    const std::string pictures = "-f lavfi -i testsrc2=s=320x240:r=25:d=2 ";
    const struct {
        std::string judge, file;
        bool channels, video_bit_rate, audio_bit_rate = false;
    } cases[] = {
        // AC-3 states its channels in every syncframe (ATSC A/52 5.4.2.3), in whatever container it stands.
        {six + "-c:a ac3", "six.ts", true, false},
        {pictures + six + "-c:v mpeg2video -c:a ac3 -f vob", "six.vob", true, false},
        {six + "-c:a ac3", "six.ac3", true, false},
        // Opus, which nothing here decodes, is still described by its header (RFC 7845 5.1).
        {six + "-c:a libopus", "six.opus.ogg", true, false},
        // The main header of an AVI gives the largest rate of the whole file, or the encoder's nominal one, which
        // these pictures exceed threefold.
        {pictures + "-c:v mpeg4 -q:v 2", "mpeg4.avi", false, true},
        {pictures + "-f lavfi -i sine=r=48000:d=2 -c:v mjpeg -c:a pcm_s16le", "mjpeg.avi", false, true},
        // An MP4 sample entry of H.264 states no rate at all: the samples' sizes tell it (ISO/IEC 14496-12 8.7.3).
        {pictures + "-c:v libx264 -b:v 300k", "h264.mp4", false, true},
        // Writers state no rate in the format of MPEG audio in AVI, which may vary from frame to frame.
        {pictures + "-f lavfi -i sine=r=48000:d=2 -c:v mpeg4 -c:a libmp3lame", "mp3.avi", false, false, true},
    };
    for (const auto& [judge, file, channels, video_bit_rate, audio_bit_rate] : cases) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ffmpeg(judge + " " + path);
        const std::string probed = probe(path).text();
        if (channels) {
            EXPECT_EQ(probed_field(probed, "audio", "channels"), judged_field(path, "a", "channels")) << probed;
            EXPECT_EQ(probed_field(probed, "audio", "rate"), judged_field(path, "a", "sample_rate")) << probed;
        }
        if (video_bit_rate) {
            const double judged = judged_field(path, "v", "bit_rate");
            EXPECT_NEAR(probed_field(probed, "video", "bitrate"), judged, judged * 0.02) << probed;
        }
        if (audio_bit_rate) {
            const double judged = judged_field(path, "a", "bit_rate");
            EXPECT_NEAR(probed_field(probed, "audio", "bitrate"), judged, judged * 0.02) << probed;
        }
    }
}

}  // namespace
}  // namespace jobs
