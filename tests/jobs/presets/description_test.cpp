/*
 * Looks up presets by name through the public factory function and compares what each sets on its
 * media socket with text written out in the tests. One helper flattens a socket, its pins and
 * their parameters into a single line, in the order in which the socket holds them. The tests then
 * need only string equality, so a changed value, a missing parameter or a different order of
 * parameters all show up as a mismatch. A name that yields no socket becomes the word "unknown",
 * which the name-matching test relies on.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "jobs/support/job.h"

namespace jobs {
namespace {

/// Everything that a preset sets, with the parameters' names cut down to what follows their codec's.
std::string summary(const char* name) {
    const Socket socket = adopt(crv_create_media_socket_from_preset(name));
    if (!socket) return "unknown";
    std::ostringstream text;
    // Types are in hex and subtypes in decimal. std::hex stays in force on the stream, so each
    // type is followed by std::dec, or the numbers after it would come out in hex too.
    text << std::hex << socket->streamType() << std::dec << '/' << socket->streamSubType();
    for (int index = 0; index < socket->pins()->count(); ++index) {
        const MediaPin& pin = *socket->pins()->at(index);
        const StreamInfo& info = *pin.streamInfo();
        text << " | " << std::hex << info.streamType() << std::dec << '/' << info.streamSubType() << ' '
             << info.bitrate() << '/' << info.bitrateMode();
        if (info.mediaType() == MediaType::Video) {
            const auto& video = static_cast<const VideoStreamInfo&>(info);
            // The stream prints six significant digits, so a rate of 30000/1001 reads as 29.97,
            // just as a plain 29.97 does.
            text << ' ' << video.frameWidth() << 'x' << video.frameHeight() << ' ' << video.displayRatioWidth() << ':'
                 << video.displayRatioHeight() << ' ' << video.frameRate() << " color " << video.colorFormat()
                 << " scan " << video.scanType();
        } else {
            const auto& audio = static_cast<const AudioStreamInfo&>(info);
            text << ' ' << audio.sampleRate() << ' ' << audio.channels() << '/' << audio.channelLayout() << ' '
                 << audio.bitsPerSample() << '/' << audio.bytesPerFrame();
        }
        for (int at = 0; at < pin.params()->count(); ++at) {
            const Parameter* parameter = pin.params()->at(at);
            const std::string full_name = parameter->name();
            // Keeps what follows the first underscore at index 8 or later. Where there is none,
            // npos + 1 wraps to 0 and the whole name stays.
            text << ' ' << full_name.substr(full_name.find('_', 8) + 1) << '=';
            if (parameter->type() == ParamType::Int) text << static_cast<const IntParameter*>(parameter)->value();
            if (parameter->type() == ParamType::Float) text << static_cast<const FloatParameter*>(parameter)->value();
        }
    }
    return text.str();
}

TEST(Presets, EachFamilyDescribesItsOutput) {
    // Zeros are values that the preset leaves open, such as the 0x0 size of "mp4.h264.aac". A
    // sound pin reads type/subtype, bit rate/mode, sample rate, channels/layout, then bits per
    // sample/bytes per frame: "16/4" is 16 bits in two channels, 2 * 16 / 8 = 4 bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"dvd.ntsc.16x9.pcm",
         "3004/0 | 2003/0 6000000/1 720x480 16:9 29.97 color 6 scan 1 GOPSIZE=18 RATE_FILTER=1"
         " | 1001/0 0/1 48000 2/3 16/4"},
        {"vcd.pal", "3004/11 | 2002/0 1100000/0 352x288 4:3 25 color 0 scan 0 | 1007/7 192000/0 44100 2/3 0/0"},
        {"hdv.m2t.1080i.30p",
         "3005/0 | 2003/0 25000000/1 1440x1080 16:9 29.97 color 6 scan 2 | 1007/7 384000/1 48000 2/3 16/0"},
        {"bdav-h264-1920x1080-50i-pcm",
         "3005/5 | 2007/13 25000000/2 1920x1080 16:9 25 color 0 scan 2 PROFILE_IDC=100 ENTROPY_CODING_MODE=1"
         " NUM_B_FRAMES=3 NUM_REF_FRAMES=2 TRANSFORM8X8=1 KEY_FRAME_INTERVAL=20 KEY_FRAME_IDR_INTERVAL=1 LEVEL_IDC=41"
         " PIC_CODING_TYPE=1 NUM_SLICES=4 ACCESS_UNIT_DELIMITERS=1 FIXED_FRAMERATE=1 | 1001/0 0/0 48000 2/3 16/4"},
        {"appletv.mpeg4.480p",
         "3002/0 | 2004/0 2000000/0 640x480 0:0 24 color 0 scan 0 | 1009/3 48000/0 48000 0/0 0/0"},
        {"mp4.h264.aac", "3002/0 | 2007/4 0/0 0x0 0:0 0 color 0 scan 0 | 1009/3 0/0 0 0/0 0/0"},
        {"Web.mp4.h264.720p",
         "3002/0 | 2007/4 2200000/0 1280x720 16:9 30 color 0 scan 1 PROFILE_IDC=77 ENTROPY_CODING_MODE=1 LEVEL_IDC=31"
         " NUM_B_FRAMES=2 NUM_REF_FRAMES=3 KEY_FRAME_INTERVAL=90 KEY_FRAME_IDR_INTERVAL=1 FIXED_FRAMERATE=1"
         " TRANSFORM8X8=0 | 1009/3 160000/0 44100 2/3 0/0"},
        {"cellular.h264.400x300.30p.400k.aac.40k",
         "3005/0 | 2007/13 400000/0 400x300 4:3 29.97 color 0 scan 1 PROFILE_IDC=66 ENTROPY_CODING_MODE=0 LEVEL_IDC=30"
         " NUM_B_FRAMES=0 NUM_REF_FRAMES=1 KEY_FRAME_INTERVAL=90 KEY_FRAME_IDR_INTERVAL=1 FIXED_FRAMERATE=1"
         " ACCESS_UNIT_DELIMITERS=1 | 1009/1 40000/0 22050 2/3 0/0"},
        {"webm.vp8.sd.576p.1600k.vorbis.128k",
         "300a/0 | 200c/0 1600000/0 720x576 0:0 25 color 0 scan 1 KEY_FRAME_MAX_DISTANCE=250"
         " KEY_FRAME_MIN_DISTANCE=250 | 1008/0 128000/3 44100 2/3 0/0"},
        {"webm.vp8.vorbis", "300a/0 | 200c/0 0/0 0x0 0:0 0 color 0 scan 1 | 1008/0 0/0 48000 2/3 0/0"},
        {"mp3.voice.64kbps", "1007/0 | 1007/8 64000/0 44100 1/4 0/0"},
        {"ogg.vorbis.q8", "3009/0 | 1008/0 0/0 0 0/0 0/0 QUALITY=0.8"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(summary(name), expected) << name;
}

TEST(Presets, NamesMatchWholeAndInAnyCase) {
    EXPECT_EQ(summary("WAV.AudioCD"), "3007/0 | 1001/0 0/0 44100 2/3 16/4");
    // A trailing space or a mere beginning of a preset's name must not match.
    for (const char* name : {"wav.audiocd ", "wav.audio", ""}) EXPECT_EQ(summary(name), "unknown");
    EXPECT_EQ(summary(nullptr), "unknown");
}

}  // namespace
}  // namespace jobs
