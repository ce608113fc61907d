// What media information tells of a file's streams besides their durations: the channels that the sound codes and the
// bit rate that each stream's samples hold, as the judge reads the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "jobs/support/job.h"
#include "media/audio/aac/encoder/aac_encoder.h"
#include "primitives/bitstream/byte_order.h"
#include "support/signals.h"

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

/// The bits of a stream's packets, as the judge finds them, over the stream's duration, as it reads it. Its own rate of
/// an AVI stream spans the packets' starts alone, and leaves out the last picture's time: 2% more for 50 pictures.
double judged_rate(const std::string& path, const std::string& kind) {
    std::istringstream sizes(ffprobe("-select_streams " + kind + ":0 -show_entries packet=size -of csv=p=0 " + path));
    double bytes = 0;
    for (std::string line; std::getline(sizes, line);)
        if (!line.empty()) bytes += std::stod(line);
    return 8 * bytes / judged_field(path, kind, "duration");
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
        // As does E-AC-3, which nothing here decodes (A/52 E.1.2.2), where an MP4 sample entry states two channels.
        {six + "-c:a eac3", "six.eac3.ts", true, false},
        {six + "-c:a eac3", "six.eac3.mp4", true, false},
        // AAC in the LATM multiplex, which nothing here reads, states them in its StreamMuxConfig (ISO/IEC 14496-3
        // 1.7.3), as broadcasts carry it.
        {"-f lavfi -i sine=r=22050:d=1 -c:a aac -mpegts_flags latm", "mono.latm.ts", true, false},
        // Apple Lossless, which nothing here decodes either, states its own in the configuration of its entry.
        {"-f lavfi -i sine=r=44100:d=1 -c:a alac", "mono.alac.m4a", true, false},
        // A DTS core header counts the low frequencies apart from the other channels (ETSI TS 102 114 5.3.1).
        {six + "-c:a dca -strict -2", "six.dts.ts", true, false},
        {pictures + six + "-c:v mpeg2video -c:a dca -strict -2 -f vob", "six.dts.vob", true, false},
        {six + "-c:a dca -strict -2", "six.dts", true, false},
        {six + "-c:a dca -strict -2", "six.dts.mp4", true, false},
        // Opus, which nothing here decodes, is still described by its header (RFC 7845 5.1), and in a transport stream,
        // where it has none, by the packets of its streams, a coupled one coding two channels.
        {six + "-c:a libopus", "six.opus.ogg", true, false},
        {six + "-c:a libopus", "six.opus.ts", true, false},
        {"-f lavfi -i sine=r=48000:d=1 -c:a libopus", "mono.opus.ts", true, false},
        // As are FLAC (RFC 9639 10.1) and Speex, by the headers of their Ogg mappings, and FLAC in MP4 by its
        // STREAMINFO, whose rate the sound description can't hold above 65535 Hz.
        {six + "-c:a flac", "six.flac.ogg", true, false},
        {"-f lavfi -i sine=r=96000:d=1 -c:a flac -strict -2", "96k.flac.mp4", true, false},
        {"-f lavfi -i sine=r=32000:d=1 -ac 2 -c:a libspeex", "stereo.speex.ogg", true, false},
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
            const double judged = judged_rate(path, "v");
            EXPECT_NEAR(probed_field(probed, "video", "bitrate"), judged, judged * 0.002) << probed;
        }
        if (audio_bit_rate) {
            const double judged = judged_field(path, "a", "bit_rate");
            EXPECT_NEAR(probed_field(probed, "audio", "bitrate"), judged, judged * 0.02) << probed;
        }
    }
}

/// An MP4 file of one sound track, its AudioSpecificConfig replaced by `config` and the descriptors and boxes around
/// it grown to hold that. The judge writes the movie box behind the media, whose chunk offsets stay.
Bytes with_sound_config(Bytes file, const Bytes& config) {
    const auto find = [&](const std::string& type, size_t from) {
        const auto at = std::search(file.begin() + from, file.end(), type.begin(), type.end());
        EXPECT_NE(at, file.end()) << type;
        return static_cast<size_t>(at - file.begin()) - 4;
    };
    size_t moov = 0;
    for (size_t box = 0; box + 8 <= file.size(); box += kvx::load_be<uint32_t>(&file[box])) {
        if (std::string(file.begin() + box + 4, file.begin() + box + 8) == "moov") moov = box;
    }
    std::vector<size_t> boxes = {moov};
    for (const std::string type : {"trak", "mdia", "minf", "stbl", "stsd", "mp4a", "esds"})
        boxes.push_back(find(type, boxes.back() + 8));
    // The ES, decoder configuration and decoder specific descriptors (ISO/IEC 14496-1 7.2.6), each with its length in
    // its last byte, and the fields between them.
    std::vector<size_t> lengths;
    size_t at = boxes.back() + 12;
    for (const int fields : {3, 13, 0}) {
        while (file[++at] & 0x80) {
        }
        lengths.push_back(at);
        if (fields > 0) at += fields + 1;
    }
    const int grown = static_cast<int>(config.size()) - file[at];
    const auto config_at = file.begin() + static_cast<ptrdiff_t>(at) + 1;
    file.erase(config_at, config_at + file[at]);
    file.insert(file.begin() + static_cast<ptrdiff_t>(at) + 1, config.begin(), config.end());
    for (const size_t length : lengths) file[length] = static_cast<uint8_t>(file[length] + grown);
    for (const size_t box : boxes) kvx::store_be<uint32_t>(&file[box], kvx::load_be<uint32_t>(&file[box]) + grown);
    return file;
}

// Parametric stereo that an MP4 file's configuration signals makes a pair of the one channel that is coded, as the
// decoder plays it and the judge reads it: the file's description told one channel, where the sound has two.
TEST(StreamFacts, SoundOfParametricStereoHasTwoChannels) {
    const TempDir dir;
    const std::string mono = dir / "mono.m4a";
    ffmpeg("-f lavfi -i sine=r=24000:d=1 -ac 1 -c:a aac " + mono);
    // AAC at 24 kHz of one channel, behind which SBR at 48 kHz and parametric stereo are signalled
    // (ISO/IEC 14496-3 1.6.5.2).
    const std::string stereo =
        dir.write("stereo.m4a", with_sound_config(read_file(mono), {0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80}));
    const std::string probed = probe(stereo).text();
    EXPECT_EQ(probed_field(probed, "audio", "channels"), 2) << probed;
    EXPECT_EQ(judged_field(stereo, "a", "channels"), 2);
    EXPECT_EQ(probed_field(probed, "audio", "rate"), judged_field(stereo, "a", "sample_rate")) << probed;
}

/// HE-AAC of one channel in ADTS frames, whose headers tell only the core's rate, at half the sound's.
Bytes implicitly_signalled_he_aac() {
    kvx::AACEncoderParams params;
    params.input = {.channels = 1, .sample_rate = 44100};
    params.output.bit_rate = 32000;
    params.objectType = kvx::aac::AudioObjectType::kSbr;
    kvx::AACEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), kvx::Status::kOk);
    encoder.GetInfo(&params);
    std::vector<int16_t> pcm = support::tones({440}, 44100, 44100);
    pcm.resize(pcm.size() + 3 * params.suggested_input_size / sizeof(int16_t));
    const Bytes bytes = support::bytes_of(pcm);
    kvx::MediaData in(bytes), out(params.suggested_output_size);
    Bytes stream;
    while (encoder.ProcessFrame(&in, &out) == kvx::Status::kOk)
        stream.insert(stream.end(), out.Data().begin(), out.Data().end());
    return stream;
}

// SBR and parametric stereo that only the frames carry (ISO/IEC 14496-3, implicit signalling) make the sound
// play at twice the core's rate and, from one channel, in two, as the judge plays it: media information told the
// core's 22050 Hz and one channel, and the decoder gave them, so every job lost the treble and the stereo. A first
// frame that damage spoilt tells nothing of them, but the frames behind it do: such a file was still described, and
// decoded, by the core alone.
TEST(StreamFacts, SoundWhoseFramesAloneCarrySbrIsDescribedAsItPlays) {
    const TempDir dir;
    const Bytes clean = implicitly_signalled_he_aac();
    ASSERT_GT(clean.size(), 7u);
    Bytes spoilt = clean;
    const size_t first_size = size_t{spoilt[3] & 3u} << 11 | size_t{spoilt[4]} << 3 | spoilt[5] >> 5;
    ASSERT_LT(first_size, spoilt.size());
    for (size_t at = 9; at < first_size; at += 3) spoilt[at] ^= 0x55;
    for (const auto& [name, stream] : {std::pair<std::string, const Bytes&>{"clean", clean}, {"spoilt", spoilt}}) {
        const std::string adts = dir.write(name + ".aac", stream);
        for (const std::string extension : {".aac", ".m4a", ".ts"}) {
            SCOPED_TRACE(name + extension);
            const std::string path = dir / (name + extension), decoded = path + ".wav";
            if (extension != ".aac") ffmpeg("-i " + adts + " -c copy " + path);
            const std::string probed = probe(path).text();
            EXPECT_EQ(probed_field(probed, "audio", "rate"), 44100) << probed;
            EXPECT_EQ(probed_field(probed, "audio", "channels"), 2) << probed;
            if (name == "clean") {
                EXPECT_EQ(judged_field(path, "a", "sample_rate"), 44100);
                EXPECT_EQ(judged_field(path, "a", "channels"), 2);
            }
            ASSERT_TRUE(transcode("--audio pcm " + path + " " + decoded).silent_success());
            EXPECT_EQ(judged_field(decoded, "a", "sample_rate"), 44100);
            EXPECT_EQ(judged_field(decoded, "a", "channels"), 2);
        }
    }
}

/// The channels and speakers that media information gives the first sound of a file.
std::pair<int, int> described_speakers(const std::string& path) {
    const auto info = adopt(crv_create_media_info());
    info->setInputFile(toUtf16(path).c_str());
    if (!info->open()) return {-1, -1};
    for (int index = 0; index < info->streams()->count(); ++index) {
        const StreamInfo* stream = info->streams()->at(index);
        if (stream && stream->mediaType() == MediaType::Audio) {
            const auto& audio = static_cast<const AudioStreamInfo&>(*stream);
            return {audio.channels(), audio.channelLayout()};
        }
    }
    return {0, 0};
}

// The speakers of AC-3 are those that acmod and lfeon arrange (ATSC A/52 Table 5.8), in whatever container it
// stands, and those of Opus of the first two mapping families Vorbis's (RFC 7845 5.1.1.2). Opus in WebM, which nothing
// here decodes, is still described with its channels and rate, and in a transport stream with those that its
// descriptor states: stereo whose encoder coded one channel throughout, as at a low rate, is no mono. AAC in the LATM
// multiplex has those of its configuration, as in any other container.
TEST(StreamFacts, SoundNamesTheSpeakersThatItsCodingArranges) {
    const TempDir dir;
    const std::string tone = "-f lavfi -i sine=r=48000:d=1 ";
    const struct {
        std::string judge, file;
        int channels, speakers;
    } cases[] = {
        {tone + "-c:a ac3 -ac 1", "mono.ac3", 1, 0x4},
        {tone + "-c:a ac3 -af aformat=channel_layouts=2.1", "lfe.mp4", 3, 0xB},
        {tone + "-c:a ac3 -af aformat=channel_layouts=4.0", "back.ts", 4, 0x107},
        {tone + "-c:a ac3 -ac 6 -f vob", "six.vob", 6, 0x3F},
        {tone + "-c:a libopus -ac 2", "two.opus.ogg", 2, 0x3},
        {tone + "-c:a libopus -ac 6", "six.opus.ogg", 6, 0x3F},
        {tone + "-c:a libopus -ac 1", "one.opus.webm", 1, 0x4},
        {tone + "-c:a libopus -ac 6", "six.opus.webm", 6, 0x3F},
        {tone + "-c:a libopus -ac 6", "six.opus.ts", 6, 0x3F},
        {tone + "-c:a aac -ac 6 -mpegts_flags latm", "six.latm.ts", 6, 0x3F},
        {tone + "-c:a libopus -ac 2 -b:a 8k", "two-coded-as-one.opus.ts", 2, 0x3},
        // Linear PCM of a disc's form in a program or transport stream: one channel or a pair is all it can be.
        {tone + "-c:a pcm_s16be -ac 1 -f vob", "one.vob", 1, 0x4},
        {tone + "-ac 2", "two.wav", 2, 0x3},
    };
    for (const auto& [judge, file, channels, speakers] : cases) {
        SCOPED_TRACE(file);
        const std::string path = dir / file;
        ffmpeg(judge + " " + path);
        EXPECT_EQ(judged_field(path, "a", "channels"), channels);
        EXPECT_EQ(described_speakers(path), std::pair(channels, speakers));
    }
    for (const std::string copy : {"two.m2ts", "two.ts", "two.mpg"}) {
        SCOPED_TRACE(copy);
        ASSERT_TRUE(transcode("--audio copy " + dir / "two.wav" + " " + dir / copy).silent_success());
        EXPECT_EQ(judged_field(dir / copy, "a", "channels"), 2);
        EXPECT_EQ(described_speakers(dir / copy), std::pair(2, 0x3));
    }
}

// Of AAC of an object type that isn't decoded here, as the low-delay one, the configuration's channelConfiguration
// tells the channels, whatever count the sample entry gives.
TEST(StreamFacts, AacOfAnyObjectTypeHasTheChannelsOfItsConfiguration) {
    const TempDir dir;
    const std::string mono = dir / "mono.m4a";
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 1 -c:a aac " + mono);
    // ER AAC LD (object type 23) at 48 kHz in the six channels of configuration 6, frames of 512 samples.
    const std::string low_delay = dir.write("low-delay.m4a", with_sound_config(read_file(mono), {0xB9, 0xB1, 0x00}));
    EXPECT_EQ(judged_field(low_delay, "a", "channels"), 6);
    EXPECT_EQ(described_speakers(low_delay), std::pair(6, 0x3F));
}

// HEVC, which nothing here decodes, has the size that its sequence parameter set states, within the conformance window
// (H.265 7.4.3.2.1), in a transport stream as in MP4, where it had none; the shape of its pixels that the video
// usability information states, where no "pasp" box restates it (E.2.1); the rate of its timing, or else the one
// that its pictures' stamps keep, which times the last picture of a transport stream; and its chroma format.
TEST(StreamFacts, PicturesOfHevcHaveTheSizeShapeAndRateThatTheirSequenceStates) {
    const TempDir dir;
    const std::string x265 = "-c:v libx265 -x265-params log-level=none:sar=4\\:3";
    const struct {
        std::string judge, file;
        bool without_pasp = false;
    } cases[] = {
        {"-f lavfi -i testsrc2=s=200x150:r=25:d=1 " + x265, "hevc.ts"},
        {"-f lavfi -i testsrc2=s=200x150:r=30000/1001:d=1 " + x265 + ":vui-timing-info=0", "untimed.hevc.ts"},
        {"-f lavfi -i testsrc2=s=200x150:r=25:d=1 -pix_fmt yuv422p " + x265, "422.hevc.ts"},
        {"-f lavfi -i testsrc2=s=200x150:r=25:d=1 -pix_fmt yuv444p " + x265, "hevc.mp4"},
        {"-f lavfi -i testsrc2=s=200x150:r=25:d=1 " + x265, "without-pasp.hevc.mp4", true},
    };
    for (const auto& [judge, file, without_pasp] : cases) {
        SCOPED_TRACE(file);
        std::string path = dir / file;
        ffmpeg(judge + " " + path);
        if (without_pasp) {
            Bytes mp4 = read_file(path);
            const std::string_view pasp = "pasp";
            std::ranges::copy(std::string_view("free"), std::search(mp4.begin(), mp4.end(), pasp.begin(), pasp.end()));
            path = dir.write("in-" + file, mp4);
        }
        // A transport stream's program lists the stream again.
        const std::string judged =
            ffprobe("-show_entries stream=width,height,display_aspect_ratio -of csv=p=0 " + path);
        const std::string first = judged.substr(0, judged.find('\n'));
        EXPECT_EQ(first.substr(0, first.rfind(',')), "200,150");
        const std::string probed = probe(path).text();
        EXPECT_NE(probed.find("video unknown size=200x150 "), std::string::npos) << probed;
        EXPECT_NE(probed.find(" aspect=" + first.substr(first.rfind(',') + 1) + " "), std::string::npos) << probed;
        // The judge's planar formats end in 'p'.
        std::string format = ffprobe("-select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 " + path);
        format = format.substr(0, format.find('\n'));
        EXPECT_NE(probed.find(" format=" + format.substr(0, format.size() - 1) + " "), std::string::npos) << probed;
        std::istringstream rate(ffprobe("-select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + path));
        double numerator = 0, denominator = 1;
        char slash = 0;
        rate >> numerator >> slash >> denominator;
        EXPECT_NEAR(probed_field(probed, "video", "rate"), numerator / denominator, 0.01) << probed;
        EXPECT_NEAR(probed_field(probed, "video", "duration"), judged_field(path, "v", "duration"), 0.001) << probed;
    }
}

}  // namespace
}  // namespace jobs
