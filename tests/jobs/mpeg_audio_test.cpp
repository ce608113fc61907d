#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "jobs/support/job.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/files.h"
#include "support/quality.h"

namespace jobs {
namespace {

using testing::HasSubstr;

// A rate or a bit rate that no MPEG audio header states, or speakers that the multichannel extension can't place, are
// refused by their values, whether the input brings them or the pin asks for them.
TEST(MpegAudioJobs, WhatNoHeaderCanStateIsRefusedByItsValue) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=96000:d=0.2 " + dir / "96k.wav");
    ffmpeg("-f lavfi -i sine=r=44100:d=0.2 -ac 2 " + dir / "stereo.wav");
    for (const auto& [options, input, output, refusal] :
         {std::tuple{"--audio mp3,rate=88200", "96k.wav", "out.mp3",
                     "MPEG audio has no sample rate of 88200 Hz, only 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                     "44100 and 48000 Hz."},
          {"--audio mp2,bitrate=100000", "stereo.wav", "out.mp2",
           "MPEG audio layer 2 has no bit rate of 100 kbit/s for 2 channels at 44100 Hz."},
          // Below a kbit/s it is named as it was given, and not as 0 kbit/s.
          {"--audio mp3,bitrate=999", "stereo.wav", "out.mp3",
           "MPEG audio layer 3 has no bit rate of 999 bit/s for 2 channels at 44100 Hz."},
          // The rates of the extension to 8 kHz are coded at twice their rate, which a pin that names one doesn't get.
          {"--audio mp2,rate=8000", "stereo.wav", "out.mpg",
           "A sample rate of 8000 Hz is not one that mpeg-audio-enc codes; it would code 16000 Hz."},
          {"--audio mp3,rate=11025", "stereo.wav", "out.mp3",
           "A sample rate of 11025 Hz is not one that mpeg-audio-enc codes; it would code 22050 Hz."},
          {"--audio mp2,channels=8", "stereo.wav", "out.mpg",
           "MPEG audio layer 2 has no place for 8 channels (speakers 0x63F): it codes one or two, or in the "
           "multichannel extension of ISO/IEC 13818-3 two or three front channels, a mono or stereo surround and the "
           "low frequencies, at most 5.1."}}) {
        EXPECT_TRUE(refused(transcode(std::string(options) + " " + dir / input + " " + dir / output),
                            {std::string("Invalid parameter (") + refusal}, dir / output))
            << options;
    }
}

// A rate that the pin leaves open comes from the input where the encoder codes it, and is else the lowest that keeps
// all of the input's frequencies, or the highest: 96 and 88.2 kHz recordings go into MPEG audio at 48 kHz, 36 kHz at
// 44.1 kHz, with their pitch and length.
TEST(MpegAudioJobs, AnOpenSampleRateBecomesOneThatTheEncoderCodes) {
    const TempDir dir;
    for (const auto& [rate, coded] : {std::pair{96000, 48000}, {88200, 48000}, {36000, 44100}}) {
        const std::string in = dir / (std::to_string(rate) + ".wav");
        ffmpeg("-f lavfi -i sine=r=" + std::to_string(rate) + ":d=1 " + in);
        for (const std::string pin : {"mp2", "mp3"}) {
            ASSERT_TRUE(transcode("--force --audio " + pin + " " + in + " " + dir / "out.mpg").silent_success());
            EXPECT_EQ(ffprobe("-show_entries stream=sample_rate -of csv=p=0 " + dir / "out.mpg"),
                      std::to_string(coded));
            const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.mpg");
            EXPECT_NEAR(static_cast<double>(decoded.size()) / coded, 1, 0.06) << rate << " " << pin;
            EXPECT_GT(tone_amplitude(decoded, 1, 0, 440, coded), 0.05) << rate << " " << pin;
        }
    }
}

// A file that ends within a frame still holds that frame's sound, which for Layer III lies largely in the frames
// before it. The judge decodes such a frame, from a container or a bare stream, and so must we; a copy into MP4, whose
// samples are whole frames, keeps it as far as it goes.
TEST(MpegAudioJobs, AFrameThatTheEndOfTheFileCutsShortIsDecodedAsFarAsItGoes) {
    const TempDir dir;
    for (const auto& [recipe, name, cut] : {std::tuple{"-c:a libmp3lame -write_xing 0 -f mp3", "in.mp3", 100},
                                            {"-c:a mp2 -f mp2", "in.mp2", 100},
                                            {"-c:a libmp3lame -f mpegts", "in.ts", 188}}) {
        SCOPED_TRACE(name);
        Bytes bytes = ffmpeg("-f lavfi -i sine=r=44100:d=1 " + std::string(recipe) + " -");
        bytes.resize(bytes.size() - cut);
        const std::string in = dir.write(name, bytes);
        const size_t decoded = ffmpeg("-i " + in + " -f s16le -").size();
        ASSERT_EQ(run(file_socket(in), file_socket(in + ".wav", {audio_of(StreamType::Lpcm)})), kSuccess);
        EXPECT_EQ(ffmpeg("-i " + in + ".wav -f s16le -").size(), decoded);
        ASSERT_EQ(run(file_socket(in), file_socket(in + ".m4a", {audio_of(StreamType::Unknown)})), kSuccess);
        EXPECT_EQ(ffmpeg("-i " + in + ".m4a -f s16le -").size(), decoded);
    }
}

/// The 33 bits of a system clock reference's base or a time stamp, with their marker bits (ISO/IEC 13818-1 2.5.3.4).
void write_clock(kvx::BitWriter& bits, uint64_t ticks) {
    bits.write(static_cast<uint32_t>(ticks >> 30), 3);
    bits.write(1, 1);
    bits.write(static_cast<uint32_t>(ticks >> 15), 15);
    bits.write(1, 1);
    bits.write(static_cast<uint32_t>(ticks), 15);
    bits.write(1, 1);
}

/// A program stream that carries each frame in a packet of its own, stamped with its time (ISO/IEC 13818-1 2.5.3).
Bytes program_stream_of(const std::vector<Bytes>& frames, double frame_seconds) {
    constexpr double kTicks = 90000;
    constexpr uint32_t kMuxRate = 20000;  // 50 bytes a second
    constexpr uint64_t kClockLead = 3000;
    kvx::BitWriter bits;
    for (size_t index = 0; index < frames.size(); ++index) {
        const auto time =
            static_cast<uint64_t>(std::llround(kTicks * (1 + static_cast<double>(index) * frame_seconds)));
        bits.write(0x1BA, 32);  // pack_start_code
        bits.write(1, 2);
        write_clock(bits, time - kClockLead);
        bits.write(1, 10);  // system_clock_reference_extension 0, marker
        bits.write(kMuxRate, 22);
        bits.write(3, 2);
        bits.write(0xF8, 8);  // reserved, pack_stuffing_length 0

        const Bytes& frame = frames[index];
        constexpr uint32_t kHeaderBytes = 8;
        bits.write(0x1C0, 32);  // packet_start_code_prefix, stream_id of the first MPEG audio stream
        bits.write(static_cast<uint32_t>(kHeaderBytes + frame.size()), 16);
        bits.write(0x808005, 24);  // PTS_DTS_flags '10', PES_header_data_length 5
        bits.write(2, 4);
        write_clock(bits, time);
        bits.write_bytes(frame);
    }
    bits.write(0x1B9, 32);  // MPEG_program_end_code
    return bits.to_vector();
}

// A frame of the free format tells its size only by the header that follows it, which may stand as far as the longest
// frame of any MPEG audio stream, 2881 bytes: the free format exists for bit rates beyond the listed ones, up to that
// size in every layer. Frames of listed streams made longer by ancillary data sound as they did (layer III coded
// without a bit reservoir, so that its main data stay in their frames); layer II relabelled from MPEG-2 to MPEG-2.5
// plays the same samples at half the rate, and its frames reach 2881 bytes. The bit rate of the free format is fixed,
// so the last frame, which no header follows, keeps the size of the others, as does a frame whose ancillary data hold
// the bits of a header by chance.
TEST(MpegAudioJobs, FreeFormatFramesAreReadUpToTheLongestFrameOfAnyLayer) {
    const TempDir dir;
    const char* const kLayer3 = "-c:a libmp3lame -b:a 320k -reservoir 0 -write_xing 0 -id3v2_version 0";
    const struct {
        int source_rate;
        const char* format;  ///< also the name of its decoder, with "float"
        const char* options;
        size_t listed_size;  ///< 144 x bit rate / sample rate, without the padding byte
        bool halves_rate;
        size_t size;
        bool is_read;
        size_t chance_header_at = 0;  ///< in the ancillary data of every frame after the first
    } cases[] = {
        {32000, "mp2", "-b:a 384k", 1728, false, 1729, true},
        {32000, "mp2", "-b:a 384k", 1728, false, 2000, true, 1800},
        {44100, "mp3", kLayer3, 1044, false, 1463, true},  // 448 kbit/s
        {44100, "mp3", kLayer3, 1044, false, 2089, true},  // 640 kbit/s
        {16000, "mp2", "-b:a 160k", 1440, true, 2881, true},
        {16000, "mp2", "-b:a 160k", 1440, true, 2882, false},
    };
    constexpr size_t kSamples = 1152;
    for (const auto& [source_rate, format, options, listed_size, halves_rate, size, is_read, chance_header_at] :
         cases) {
        const std::string listed = dir / (std::string("listed.") + format);
        ffmpeg("-f lavfi -i sine=r=" + std::to_string(source_rate) + ":d=1 -ac 2 " + options + " " + listed);
        const Bytes stream = read_file(listed);
        const int sample_rate = halves_rate ? source_rate / 2 : source_rate;
        SCOPED_TRACE(std::to_string(sample_rate) + " Hz, " + format + ", " + std::to_string(size) + " bytes");
        std::vector<Bytes> frames;
        for (size_t at = 0, length = 0; at + listed_size <= stream.size(); at += length) {
            length = listed_size + (stream[at + 2] >> 1 & 1);  // padding_bit
            ASSERT_LE(at + length, stream.size());
            Bytes frame(stream.begin() + at, stream.begin() + at + length);
            frame[1] &= halves_rate ? 0xEF : 0xFF;  // ID 0 and bit 20 clear: MPEG-2.5
            frame[2] &= 0x0D;                       // bitrate_index 0, no padding
            frame.resize(size);
            if (chance_header_at > 0 && !frames.empty())
                std::copy_n(frame.begin(), 3, frame.begin() + static_cast<ptrdiff_t>(chance_header_at));
            frames.push_back(frame);
        }
        const std::string in = dir.write("free.mpg", program_stream_of(frames, 1.0 * kSamples / sample_rate));
        const CommandResult result = transcode("--force --audio pcm " + in + " " + dir / "out.wav");
        if (!is_read) {
            EXPECT_TRUE(refused(result, {"Invalid stream"}));
            continue;
        }
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_THAT(probe(in).text(), HasSubstr("rate=" + std::to_string(sample_rate) + " channels=2"));
        const std::vector<int16_t> reference = ffmpeg_decode_audio(listed, std::string("-c:a ") + format + "float");
        const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.wav");
        ASSERT_EQ(decoded.size(), reference.size());
        EXPECT_LE(max_error(reference, decoded), 1);
    }
}

// Frames of the free format, whose sizes no header tells, go into an MP4 track as they come; a frame of another rate
// goes on under a sample entry of its own, since players take the rate from the entry.
TEST(MpegAudioJobs, FreeFormatFramesAreCopiedIntoMp4UnderAnEntryForEachRate) {
    const TempDir dir;
    const std::string listed = dir / "listed.mp2";
    ffmpeg("-f lavfi -i sine=r=32000:d=1 -ac 2 -b:a 384k " + listed);
    const Bytes stream = read_file(listed);
    constexpr size_t kListedSize = 1728, kFreeSize = 1800, kFramesAtFirstRate = 15;
    for (const bool changes_rate : {false, true}) {
        SCOPED_TRACE(changes_rate ? "to 48000 Hz" : "at one rate");
        std::vector<Bytes> frames;
        for (size_t at = 0; at + kListedSize <= stream.size(); at += kListedSize + (stream[at + 2] >> 1 & 1)) {
            Bytes frame(stream.begin() + at, stream.begin() + at + kListedSize);
            frame[2] &= 0x0D;                                                           // bitrate_index 0, no padding
            if (changes_rate && frames.size() >= kFramesAtFirstRate) frame[2] ^= 0x0C;  // sampling_frequency 48 kHz
            frame.resize(kFreeSize);
            frames.push_back(frame);
        }
        const std::string in = dir.write("free.mpg", program_stream_of(frames, 1152.0 / 32000));
        const std::string out = dir / (changes_rate ? "changed.m4a" : "out.m4a");
        const CommandResult result = transcode("--force --audio copy " + in + " " + out);
        EXPECT_TRUE(result.silent_success()) << result.messages;
        EXPECT_THAT(probe(out).text(), HasSubstr("rate=32000 channels=2"));
        // The judge doesn't decode free frames out of MP4 files; ours decodes the copy as it decodes the stream.
        const std::string copied = dir / "copied.wav", streamed = dir / "streamed.wav";
        ASSERT_TRUE(transcode("--force " + out + " " + copied).silent_success());
        ASSERT_TRUE(transcode("--force " + in + " " + streamed).silent_success());
        EXPECT_TRUE(read_file(copied) == read_file(streamed));
    }
}

// A recording cut within a frame begins with the rest of it, whose data may hold what looks like a free-format header
// with one of its like behind it, as the runs of 0xFF in coded sound bring them. A free-format frame is confirmed by
// the one behind it, which keeps its size: the sound is described and decoded from its first true frame, where the
// chance pair had made it sound of 8 kHz in stereo.
TEST(MpegAudioJobs, AChanceFreeFormatHeaderBeforeTheFirstFrameIsNoFrame) {
    const TempDir dir;
    const Bytes listed = ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -b:a 384k -f mp2 -");
    constexpr size_t kFrameSize = 1152, kChanceDistance = 300;  // 144 x 384 kbit/s / 48 kHz, without padding
    Bytes rest(2 * kChanceDistance, 0x55);
    for (const size_t at : {size_t{0}, kChanceDistance}) {
        const uint8_t chance[] = {0xFF, 0xE5, 0x0A, 0x1D};  // MPEG-2.5 layer II, free format, 8 kHz, stereo
        std::ranges::copy(chance, rest.begin() + static_cast<ptrdiff_t>(at));
    }
    std::vector<Bytes> frames{rest};
    for (size_t at = 0; at + kFrameSize <= listed.size(); at += kFrameSize)
        frames.emplace_back(listed.begin() + static_cast<ptrdiff_t>(at),
                            listed.begin() + static_cast<ptrdiff_t>(at + kFrameSize));
    const std::string in = dir.write("cut.mpg", program_stream_of(frames, 1152.0 / 48000));
    EXPECT_THAT(probe(in).text(), HasSubstr("audio mp2 rate=48000 channels=1"));
    ASSERT_TRUE(transcode("--audio pcm " + in + " " + dir / "out.wav").silent_success());
    EXPECT_EQ(ffprobe("-show_entries stream=sample_rate,channels -of csv=p=0 " + dir / "out.wav"), "48000,1");
    EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav").size(), ffmpeg_decode_audio(dir.write("listed.mp2", listed)).size());
}

Bytes concatenated(const std::vector<Bytes>& frames, size_t first) {
    Bytes all;
    for (size_t index = first; index < frames.size(); ++index)
        all.insert(all.end(), frames[index].begin(), frames[index].end());
    return all;
}

// A stream of listed bit rates may go on in the free format (ISO/IEC 11172-3 2.4.2.3), as where files are joined: the
// frames of the free format are decoded too, from a file as from a program stream, up to the last one, which no header
// follows. A file that begins in the free format is not read, and the refusal says so.
TEST(MpegAudioJobs, AStreamThatGoesOnInTheFreeFormatIsDecodedWhole) {
    const TempDir dir;
    const char* const kLayer3 = "-c:a libmp3lame -b:a 320k -reservoir 0 -write_xing 0 -id3v2_version 0";
    const struct {
        const char* format;  ///< also the name of its decoder, with "float"
        const char* options;
        size_t listed_size;  ///< 144 x bit rate / sample rate, without the padding byte
        size_t free_size;
    } cases[] = {{"mp2", "-b:a 384k", 1253, 1400}, {"mp3", kLayer3, 1044, 1463}};
    constexpr size_t kSamples = 1152, kListedFrames = 20;
    for (const auto& [format, options, listed_size, free_size] : cases) {
        SCOPED_TRACE(format);
        const std::string listed = dir / (std::string("listed.") + format);
        ffmpeg("-f lavfi -i sine=r=44100:d=2 -ac 2 " + std::string(options) + " " + listed);
        const Bytes stream = read_file(listed);
        std::vector<Bytes> frames;
        for (size_t at = 0, length = 0; at + listed_size <= stream.size(); at += length) {
            length = listed_size + (stream[at + 2] >> 1 & 1);  // padding_bit
            Bytes frame(stream.begin() + at, stream.begin() + at + length);
            if (frames.size() >= kListedFrames) {
                frame[2] &= 0x0D;  // bitrate_index 0, no padding
                frame.resize(free_size);
            }
            frames.push_back(frame);
        }
        const std::vector<int16_t> reference = ffmpeg_decode_audio(listed, std::string("-c:a ") + format + "float");
        for (const std::string& in : {dir.write(std::string("joined.") + format, concatenated(frames, 0)),
                                      dir.write("joined.mpg", program_stream_of(frames, 1.0 * kSamples / 44100))}) {
            SCOPED_TRACE(in);
            ASSERT_TRUE(transcode("--force --audio pcm " + in + " " + dir / "out.wav").silent_success());
            const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.wav");
            ASSERT_EQ(decoded.size(), reference.size());
            EXPECT_LE(max_error(reference, decoded), 1);
        }
        const std::string free_only = dir.write(std::string("free.") + format, concatenated(frames, kListedFrames));
        EXPECT_TRUE(refused(transcode("--audio pcm " + free_only + " " + dir / "free.wav"),
                            {"The stream begins in the free format"}, dir / "free.wav"));
    }
}

// Damage may hold what looks like a free-format header, with one of its like behind it: the search for the next frame
// tests such places and finds no chain of frames there, which leaves the stream's size as the frames read have told
// it. The last frame, which no header follows, keeps that size.
TEST(MpegAudioJobs, AChanceHeaderInDamageLeavesTheFreeFormatSizeAlone) {
    const TempDir dir;
    constexpr size_t kListedSize = 1253, kFreeSize = 1400, kListedFrames = 20;
    constexpr size_t kLead = 4000, kChanceSize = 700, kGap = 4000;  // Of the damage: no header, then two
    const std::string listed = dir / "listed.mp2";
    ffmpeg("-f lavfi -i sine=r=44100:d=2 -ac 2 -b:a 384k " + listed);
    const Bytes stream = read_file(listed);
    Bytes joined;
    size_t last = 0;  // Where the last frame begins
    for (size_t at = 0, length = 0; at + kListedSize <= stream.size(); at += length) {
        length = kListedSize + (stream[at + 2] >> 1 & 1);  // padding_bit
        Bytes frame(stream.begin() + at, stream.begin() + at + length);
        if (at / kListedSize >= kListedFrames) {
            frame[2] &= 0x0D;  // bitrate_index 0, no padding
            frame.resize(kFreeSize);
        }
        last = joined.size();
        joined.insert(joined.end(), frame.begin(), frame.end());
    }
    Bytes damage(kLead + kChanceSize + kGap);
    std::copy_n(joined.begin() + static_cast<ptrdiff_t>(last), 4, damage.begin() + kLead);
    std::copy_n(joined.begin() + static_cast<ptrdiff_t>(last), 4, damage.begin() + kLead + kChanceSize);
    joined.insert(joined.begin() + static_cast<ptrdiff_t>(last), damage.begin(), damage.end());
    const std::string in = dir.write("damaged.mp2", joined);
    ASSERT_EQ(transcode("--force --audio pcm " + in + " " + dir / "out.wav").exit_status, 0);
    const std::vector<int16_t> reference = ffmpeg_decode_audio(listed, "-c:a mp2float");
    const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.wav");
    ASSERT_EQ(decoded.size(), reference.size());
    EXPECT_LE(max_error(reference, decoded), 1);
}

// The encoder pushes the last sample through its filter banks, and then stops: less than a frame follows it.
TEST(MpegAudioJobs, EncodeEveryLayerToTheLastSampleAndDecodeItAgain) {
    const TempDir dir;
    // Whole frames of every layer, and 100 samples more.
    for (const int length : {11520, 11620}) {
        const std::string source_file = dir / (std::to_string(length) + ".wav");
        ffmpeg("-f lavfi -i sine=r=22050 -af atrim=end_sample=" + std::to_string(length) + " " + source_file);
        const std::vector<int16_t> source = ffmpeg_decode_audio(source_file);
        for (const auto& [subtype, lag, frame] : {std::tuple{StreamSubType::MpegAudioLayer1, 545, 384},
                                                  {StreamSubType::MpegAudioLayer2, 481, 1152},
                                                  {StreamSubType::Unknown, 1633, 576}}) {
            const std::string coded = source_file + std::to_string(lag) + ".mpa";
            ASSERT_EQ(run(file_socket(source_file), file_socket(coded, {audio_of(StreamType::MpegAudio, subtype)})),
                      kSuccess);
            ASSERT_EQ(run(file_socket(coded), file_socket(coded + ".wav", {audio_of(StreamType::Lpcm)})), kSuccess);
            const std::vector<int16_t> decoded = ffmpeg_decode_audio(coded + ".wav");
            ASSERT_GE(decoded.size(), source.size() + lag);
            EXPECT_LT(decoded.size(), source.size() + lag + frame) << length << " " << lag;
            EXPECT_GT(snr(source, std::span(decoded).subspan(lag, source.size())), 25) << lag;
        }
    }
}

/// The standard that an MP4 track's sample description names: the objectTypeIndication of its esds box.
int object_type_indication(const std::string& mp4) {
    const Bytes file = read_file(mp4);
    const uint8_t box[] = {'e', 's', 'd', 's'};
    const auto found = std::ranges::search(file, box);
    if (found.empty()) return -1;
    // After the version and flags: the ES descriptor (tag 3), its size, ES_ID and flags; then the decoder
    // configuration (tag 4) and its size. A size goes on in each byte whose top bit is set.
    size_t at = static_cast<size_t>(found.end() - file.begin()) + 4;
    const auto skip_size = [&] {
        while (at < file.size() && file[at++] & 0x80) continue;
    };
    if (at >= file.size() || file[at++] != 3) return -1;
    skip_size();
    at += 3;
    if (at >= file.size() || file[at++] != 4) return -1;
    skip_size();
    return at < file.size() ? file[at] : -1;
}

// ISO/IEC 13818-1 (stream_type) and ISO/IEC 14496-1 (objectTypeIndication) name the standard of MPEG audio, and at the
// lower rates that is ISO/IEC 13818-3, whether the sound is coded here or copied: as ffmpeg labels the same stream.
TEST(MpegAudioJobs, SoundAtTheLowerRatesIsLabelledAsOfTheLaterStandard) {
    const TempDir dir;
    for (const std::string rate : {"22050", "48000"}) {
        ffmpeg("-f lavfi -i sine=r=" + rate + ":d=0.5 " + dir / rate + ".wav");
        ffmpeg("-i " + dir / rate + ".wav -c:a mp2 " + dir / rate + ".mp2");
        for (const auto& [options, input] :
             {std::pair<std::string, std::string>{"--audio mp2 ", ".wav"}, {"--audio copy ", ".mp2"}}) {
            for (const std::string container : {".ts", ".mp4"}) {
                SCOPED_TRACE(options + rate + input + " to " + container);
                const std::string ours = dir / "ours" + container, theirs = dir / "theirs" + container;
                ASSERT_TRUE(transcode("--force " + options + dir / rate + input + " " + ours).silent_success());
                ffmpeg("-i " + ours + " -c copy " + theirs);
                if (container == ".ts") {
                    const std::string stream_type = "-show_entries stream=codec_tag -of csv=p=0 ";
                    EXPECT_EQ(ffprobe(stream_type + ours), ffprobe(stream_type + theirs));
                } else {
                    EXPECT_EQ(object_type_indication(ours), object_type_indication(theirs));
                }
                std::filesystem::remove(theirs);
            }
        }
    }
}

TEST(MpegAudioJobs, TagsAndCoversSurviveTranscoding) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc=s=320x240 -frames:v 1 " + dir / "cover.jpg");
    for (const std::string version : {"3", "4"}) {
        const std::string in = dir / (version + ".mp3");
        ffmpeg("-f lavfi -i sine=d=0.3 -i " + dir / "cover.jpg" +
               " -map 0 -map 1 -c:v copy -metadata title=Café -write_id3v1 1 -id3v2_version " + version + " " + in);
        // Without a bit rate the frames are copied.
        for (const std::string pin : {"mp3,bitrate=96000", "mp3"}) {
            const std::string out = in + "." + pin + ".mp3";
            ASSERT_TRUE(transcode("--audio " + pin + " " + in + " " + out).silent_success());
            EXPECT_EQ(ffprobe("-show_entries format_tags=title -of csv=p=0 " + out), "Café") << pin;
            EXPECT_EQ(ffmpeg("-i " + out + " -an -c:v copy -f mjpeg -"), read_file(dir / "cover.jpg")) << pin;
        }
        EXPECT_EQ(ffmpeg("-i " + in + " -map 0:a -c copy -f md5 -"),
                  ffmpeg("-i " + in + ".mp3.mp3 -map 0:a -c copy -f md5 -"));
    }
}

TEST(MpegAudioJobs, ATagWithAFooterIsSteppedOverWhole) {
    using namespace std::string_literals;
    const TempDir dir;
    const Bytes stream = ffmpeg("-f lavfi -i sine=d=0.3 -write_xing 0 -id3v2_version 0 -f mp3 -");
    const std::string title = "\3Caf\xC3\xA9";
    const std::string body = "TIT2\0\0\0"s + static_cast<char>(title.size()) + "\0\0"s + title;
    const std::string size = "\0\0\0"s + static_cast<char>(body.size());
    const std::string tag = "ID3\4\0\x10"s + size + body + "3DI\4\0\x10"s + size;
    Bytes tagged(tag.begin(), tag.end());
    tagged.insert(tagged.end(), stream.begin(), stream.end());

    const std::string bare = dir.write("bare.mp3", stream), with_tag = dir.write("tagged.mp3", tagged);
    for (const std::string& file : {bare, with_tag})
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + file + " " + file + ".wav").silent_success()) << file;
    EXPECT_EQ(ffmpeg_decode_audio(with_tag + ".wav"), ffmpeg_decode_audio(bare + ".wav"));
    ASSERT_TRUE(transcode("--audio mp3,bitrate=96000 " + with_tag + " " + dir / "out.mp3").silent_success());
    EXPECT_EQ(ffprobe("-show_entries format_tags=title -of csv=p=0 " + dir / "out.mp3"), "Café");
}

TEST(MpegAudioJobs, Layer3FramesFitAnMp4Track) {
    const TempDir dir;
    ffmpeg("-f lavfi -i anoisesrc=d=0.5:seed=1 " + dir / "in.wav");
    ASSERT_TRUE(transcode("--audio mp3 " + dir / "in.wav" + " " + dir / "out.mp4").silent_success());
    EXPECT_GE(ffmpeg_decode_audio(dir / "out.mp4", "-err_detect bitstream+buffer+explode").size(), 24000u);
}

// The first frame of an encoder's file holds its Info header and decodes to silence: no output is given it. Its tag
// tells the encoder's delay, which an MP4 file marks in its edit list, and which a WAV file keeps, as a decoder that
// doesn't read the tag gives it; every other output starts where the sound does.
TEST(MpegAudioJobs, TheInfoFrameIsNeitherDecodedNorCopiedAndItsTagMarksTheDelay) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=44100:d=1 -c:a libmp3lame " + dir / "in.mp3");
    // A stream of a programme is listed again under it: the first line is the stream's.
    const auto packets_of = [](const std::string& file) {
        const std::string listed = ffprobe(
            "-select_streams a:0 -count_packets -show_entries stream=nb_read_packets "
            "-of csv=p=0 " +
            file);
        return listed.substr(0, listed.find('\n'));
    };
    for (const std::string out : {"out.ts", "out.mpg", "out.mp4"}) {
        ASSERT_TRUE(transcode("--audio copy " + dir / "in.mp3" + " " + dir / out).silent_success()) << out;
        EXPECT_EQ(packets_of(dir / out), packets_of(dir / "in.mp3")) << out;
    }
    // ffmpeg takes the delay and the padding off by the tag: its decode is the sound, 1 s of it.
    const std::vector<int16_t> sound = ffmpeg_decode_audio(dir / "in.mp3");
    ASSERT_EQ(sound.size(), 44100u);
    // It takes off what an edit skips at the start, not what it leaves out at the end.
    const std::vector<int16_t> edited = ffmpeg_decode_audio(dir / "out.mp4");
    ASSERT_GE(edited.size(), sound.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), edited.begin()));

    // The encoder's delay of 576 samples and the decoder's 529; decoders differ by rounding alone, while a sample early
    // or late would leave less than 30 dB.
    constexpr size_t kDelay = 576 + 529;
    ASSERT_TRUE(transcode("--audio pcm,bits=16 " + dir / "in.mp3" + " " + dir / "out.wav").silent_success());
    const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.wav");
    ASSERT_EQ(decoded.size(), kDelay + sound.size());
    EXPECT_GT(snr(sound, std::span(decoded).subspan(kDelay)), 60);
    // Raw PCM has no timeline either, and holds the same samples.
    ASSERT_TRUE(transcode("--audio pcm,bits=16 " + dir / "in.mp3" + " " + dir / "out.pcm").silent_success());
    EXPECT_EQ(std::filesystem::file_size(dir / "out.pcm"), decoded.size() * sizeof(int16_t));
    // Encoded again, into MP4 that marks the new encoder's delay or into Ogg that has no way to mark the old one, the
    // sound starts where it did: shifted by the old delay, it would leave less than 20 dB.
    for (const auto& [pin, out] :
         {std::pair<std::string, std::string>{"aac,bitrate=192000", "out.m4a"}, {"vorbis", "out.ogg"}}) {
        ASSERT_TRUE(transcode("--audio " + pin + " " + dir / "in.mp3" + " " + dir / out).silent_success()) << out;
        const std::vector<int16_t> encoded = ffmpeg_decode_audio(dir / out);
        ASSERT_GE(encoded.size(), sound.size()) << out;
        EXPECT_GT(snr(sound, std::span(encoded).first(sound.size())), 30) << out;
    }
}

// A copy into an MP3 file writes the Info frame again, with the count of its frames and bytes and the encoder's tag of
// its delay and padding, so that players take off what the source's players took off, and know its length. Without
// it, 1105 samples and the padding play too at 8 kHz, and a variable bit rate leaves the length to a guess.
TEST(MpegAudioJobs, ACopyIntoAnMp3FileKeepsTheInfoFrameOfItsLengthDelayAndPadding) {
    const TempDir dir;
    for (const std::string options : {"-b:a 32k", "-q:a 4"}) {
        SCOPED_TRACE(options);
        const std::string in = dir / "in.mp3", out = dir / "out.mp3";
        ffmpeg("-f lavfi -i sine=r=8000:d=2 -c:a libmp3lame " + options + " " + in);
        ASSERT_TRUE(transcode("--force --audio copy " + in + " " + out).silent_success());
        const std::string duration = "-show_entries stream=duration -of csv=p=0 ";
        EXPECT_EQ(ffprobe(duration + out), ffprobe(duration + in));
        const std::vector<int16_t> sound = ffmpeg_decode_audio(in);
        EXPECT_EQ(sound.size(), 16000u);
        EXPECT_EQ(ffmpeg_decode_audio(out), sound);
        EXPECT_THAT(probe(out).text(), HasSubstr("duration=2\n"));
    }
}

// An MP4 file's edit that begins a copy at a later picture leaves the sound before it out. Copied into an MP3 file,
// the frames wholly before the reach of the encoder's tag are left out, the first one kept carries the main data that
// the next ones take from those, and the tag tells the rest of the edit's start as the encoder's delay: ffmpeg then
// plays the source's edit, sample for sample. Low rates reach three frames back into the reservoir. The edit's end
// within the last frame becomes the tag's padding: the judge, which plays the source's last frame whole, plays the
// copy only as far as the edit presents.
TEST(MpegAudioJobs, ACopyOfAnEditIntoAnMp3FilePlaysWhatTheEditPresents) {
    const TempDir dir;
    for (const std::string sound : {"r=48000 -b:a 64k", "r=22050 -b:a 32k", "r=44100 -ac 2 -b:a 128k"}) {
        SCOPED_TRACE(sound);
        const std::string whole = dir / "whole.mp4", in = dir / "in.mp4", out = dir / "out.mp3";
        const std::string rate = sound.substr(0, sound.find(' '));
        const size_t channels = sound.find("-ac 2") != std::string::npos ? 2 : 1;
        ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i sine=" + rate + ":d=3 -c:v libx264 -g 75 -c:a " +
               "libmp3lame" + sound.substr(sound.find(' ')) + " " + whole);
        // From the picture at 0 s, shown from 1.3 s on.
        ffmpeg("-ss 1.3 -i " + whole + " -c copy " + in);
        ASSERT_TRUE(transcode("--force --audio copy " + in + " " + out).silent_success());
        // The sound track counts its time in samples.
        const size_t presented =
            std::stoul(ffprobe("-select_streams a -show_entries stream=duration_ts -of csv=p=0 " + in)) * channels;
        const std::vector<int16_t> edited = ffmpeg_decode_audio(in);
        ASSERT_LT(presented, edited.size());
        EXPECT_EQ(ffmpeg_decode_audio(out), std::vector(edited.begin(), edited.begin() + presented));
        EXPECT_NEAR(probed_duration(probe(out).text(), "a"), 1.7, 0.001);
    }
}

// The same edit copied into a transport or program stream, which can't mark it: the frames before the reach that an
// MP3 file's tag would have are left out there too, the first one kept carrying the main data of those, and the time
// stamps carry the rest, so that the sound of the edit follows no more than that reach and a frame of the sound
// before, sample for sample. The whole 1.3 s before the edit had played.
TEST(MpegAudioJobs, ACopyOfAnEditIntoATransportOrProgramStreamLeavesOutTheFramesBeforeIt) {
    constexpr size_t kLongestReach = 4624 + 1152;
    const TempDir dir;
    for (const std::string sound : {"r=48000 -b:a 64k", "r=22050 -b:a 32k", "r=44100 -ac 2 -b:a 128k"}) {
        const std::string whole = dir / "whole.mp4", in = dir / "in.mp4";
        const std::string rate = sound.substr(0, sound.find(' '));
        const size_t channels = sound.ends_with("-ac 2 -b:a 128k") ? 2 : 1;
        ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i sine=" + rate + ":d=3 -c:v libx264 -g 75 -c:a " +
               "libmp3lame" + sound.substr(sound.find(' ')) + " " + whole);
        ffmpeg("-ss 1.3 -i " + whole + " -c copy " + in);
        const std::vector<int16_t> edited = ffmpeg_decode_audio(in);
        for (const std::string out : {"out.ts", "out.mpg"}) {
            SCOPED_TRACE(sound + " into " + out);
            ASSERT_TRUE(transcode("--force --audio copy --video none " + in + " " + dir / out).silent_success());
            const std::vector<int16_t> copied = ffmpeg_decode_audio(dir / out);
            ASSERT_GE(copied.size(), edited.size());
            const size_t most = std::min(copied.size() - edited.size(), kLongestReach * channels);
            bool found = false;
            for (size_t at = 0; at <= most && !found; at += channels)
                found = std::equal(edited.begin(), edited.end(), copied.begin() + static_cast<std::ptrdiff_t>(at));
            EXPECT_TRUE(found) << copied.size() - edited.size() << " samples more";
        }
    }
}

// An MP3 file that we encode plays from its source's first sample to its last: its header frame's tag tells the
// encoder's delay and the last frame's padding, which players take off. Without it, a burst played 1633 samples late
// and the file a frame or two longer than its source. At 8 kHz the sound is coded at 16 kHz.
TEST(MpegAudioJobs, AnEncodedMp3FilePlaysItsSourceAlignedAndNoLonger) {
    const TempDir dir;
    const auto first_loud = [](const std::vector<int16_t>& sound, int channels) {
        const auto loud = std::ranges::find_if(sound, [](int16_t sample) { return std::abs(sample) > 1000; });
        return static_cast<double>(loud - sound.begin()) / channels;
    };
    for (const int rate : {44100, 48000, 32000, 22050, 16000, 8000}) {
        for (const int channels : {1, 2}) {
            for (const std::string mode : {"", ",mode=vbr"}) {
                const std::string wav = dir / "in.wav", mp3 = dir / "out.mp3";
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels" + mode);
                // 0.5 s of a tone between 0.2 s of silence on each side.
                ffmpeg("-f lavfi -i sine=f=1000:r=" + std::to_string(rate) +
                       ":d=0.5,volume=0.5,adelay=200,apad=whole_len=" + std::to_string(rate * 9 / 10) + " -ac " +
                       std::to_string(channels) + " " + wav);
                ASSERT_TRUE(transcode("--force --audio mp3" + mode + " " + wav + " " + mp3).silent_success());
                const std::vector<int16_t> source = ffmpeg_decode_audio(wav), played = ffmpeg_decode_audio(mp3);
                const int coded_rate = rate < 16000 ? 2 * rate : rate;
                const double scale = static_cast<double>(coded_rate) / rate;
                EXPECT_EQ(played.size(), static_cast<size_t>(source.size() * scale));
                EXPECT_NEAR(first_loud(played, channels), first_loud(source, channels) * scale, 1);
                EXPECT_NEAR(probed_duration(probe(mp3).text(), "a"), 0.9, 1e-3);
            }
        }
    }
}

// In MP4 the edit list marks the encoder's delay, in the track's clock: a track is counted in the samples of the rate
// that its sound is coded at, which players take its clock to be. Counted in those of the rate given to the encoder,
// as 8 kHz coded at 16 kHz was, the judge left out half the delay, and the sound played up to 30 ms late.
TEST(MpegAudioJobs, EveryLayerInMp4PlaysAlignedWithItsSourceAtEveryRate) {
    const TempDir dir;
    const auto first_loud = [](const std::vector<int16_t>& sound) {
        return std::ranges::find_if(sound, [](int16_t sample) { return std::abs(sample) > 1000; }) - sound.begin();
    };
    for (const int rate : {8000, 11025, 22050, 48000}) {
        const std::string wav = dir / (std::to_string(rate) + ".wav");
        ffmpeg("-f lavfi -i sine=f=500:r=" + std::to_string(rate) +
               ":d=0.5,volume=0.5,adelay=200,apad=whole_len=" + std::to_string(rate * 9 / 10) + " " + wav);
        const std::vector<int16_t> source = ffmpeg_decode_audio(wav);
        for (const std::string layer : {"mp1", "mp2", "mp3"}) {
            SCOPED_TRACE(layer + " at " + std::to_string(rate) + " Hz");
            const std::string mp4 = dir / (layer + std::to_string(rate) + ".mp4");
            ASSERT_TRUE(transcode("--audio " + layer + " " + wav + " " + mp4).silent_success());
            const int coded_rate = rate < 16000 ? 2 * rate : rate;
            const std::vector<int16_t> played = ffmpeg_decode_audio(mp4);
            EXPECT_NEAR(first_loud(played), first_loud(source) * coded_rate / rate, 1);
            EXPECT_NEAR(probed_duration(probe(mp4).text(), "a"), 0.9, 1e-4);
        }
    }
}

// Other encoders write a "VBRI" header in place of sound into the first frame, 32 bytes behind its header word. That
// frame is neither decoded nor copied either: at 8 kHz its silence alone is 72 ms. A copy into an MP3 file tells the
// length in an Xing header, which more players read.
TEST(MpegAudioJobs, TheVbriFrameIsNeitherDecodedNorCopied) {
    const TempDir dir;
    const std::string plain = dir / "plain.mp3";
    ffmpeg("-f lavfi -i sine=r=8000:d=2 -ac 2 -c:a libmp3lame -q:a 4 -write_xing 0 -id3v2_version 0 " + plain);
    const Bytes stream = read_file(plain);
    ASSERT_GE(stream.size(), 4u);
    // MPEG-2.5 Layer III without a check word, 64 kbit/s at 8000 Hz: 576 bytes; the stream's mode.
    Bytes frame(576);
    const uint8_t header[] = {0xFF, 0xE3, 0x88, stream[3]};
    std::ranges::copy(header, frame.begin());
    // Version 1, no delay, quality 75, then the counts of bytes and frames.
    const uint8_t name[] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 75};
    std::ranges::copy(name, frame.begin() + 36);
    const auto frames = static_cast<uint32_t>(std::stoul(
        ffprobe("-select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + plain)));
    const auto bytes = static_cast<uint32_t>(frame.size() + stream.size());
    for (int i = 0; i < 4; ++i) {
        frame[46 + i] = static_cast<uint8_t>(bytes >> (24 - 8 * i));
        frame[50 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
    }
    Bytes with_vbri = frame;
    with_vbri.insert(with_vbri.end(), stream.begin(), stream.end());
    const std::string in = dir.write("in.mp3", with_vbri);

    const std::vector<int16_t> sound = ffmpeg_decode_audio(in);
    ASSERT_EQ(sound, ffmpeg_decode_audio(plain));
    ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + dir / "out.wav").silent_success());
    EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav").size(), sound.size());
    for (const std::string out : {"out.mp3", "out.mp4"}) {
        ASSERT_TRUE(transcode("--audio copy " + in + " " + dir / out).silent_success()) << out;
        EXPECT_EQ(ffmpeg_decode_audio(dir / out), sound) << out;
    }
    const Bytes copy = read_file(dir / "out.mp3");
    const auto holds = [&](std::string_view text) { return !std::ranges::search(copy, text).empty(); };
    EXPECT_TRUE(holds("Xing"));
    EXPECT_FALSE(holds("VBRI"));
}

// A copy from a seek into an MP3 file starts frames early enough for the reservoir and the decoder's overlap, leaves
// out the frames before, and tells the rest before the seek time as the encoder's delay: ffmpeg then plays the
// source's sound from the seek time on, sample for sample. Without it, up to a frame and the decoder's delay before
// the seek time played.
TEST(MpegAudioJobs, ACopyFromASeekIntoAnMp3FilePlaysFromTheSeekTime) {
    const TempDir dir;
    for (const auto& [sound, seeks] :
         {std::pair<std::string, std::vector<double>>{"sine=r=44100:d=4 -b:a 64k", {1.21, 0.1}},
          {"anoisesrc=r=48000:d=4:a=0.2:seed=1 -q:a 4", {0.5, 2.0}}}) {
        const std::string in = dir / "in.mp3", out = dir / "out.mp3";
        ffmpeg("-f lavfi -i " + sound.substr(0, sound.find(' ')) + " -c:a libmp3lame" + sound.substr(sound.find(' ')) +
               " " + in);
        const std::vector<int16_t> whole = ffmpeg_decode_audio(in);
        const int rate = sound.starts_with("sine") ? 44100 : 48000;
        for (const double seek : seeks) {
            SCOPED_TRACE(sound + " from " + std::to_string(seek));
            ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --audio copy " + in + " " + out)
                            .silent_success());
            const auto first = static_cast<size_t>(std::llround(seek * rate));
            EXPECT_EQ(ffmpeg_decode_audio(out),
                      std::vector(whole.begin() + static_cast<std::ptrdiff_t>(first), whole.end()));
            EXPECT_NEAR(probed_duration(probe(out).text(), "a"), 4 - seek, 1e-3);
        }
    }
}

// The first frame of a copy decodes whole only behind the frame before it, whose subband samples the synthesis filter
// bank still windows, and in layer III behind the frames that hold its main data. A copy from a seek into MP4 starts
// with them, and its edit leaves them out: the judge plays the source's sound from the seek time, sample for sample,
// from an elementary file, an MP4 file and a transport stream alike. Without them, a seek up to the decoder's delay
// into a frame began with sound that rose from silence, 412 samples of it at 24 samples into a frame of MP2.
TEST(MpegAudioJobs, ACopyFromASeekIntoMp4PlaysFromTheSeekTimeWhole) {
    const TempDir dir;
    constexpr int kRate = 48000;
    for (const auto& [coding, options] :
         {std::pair{"mp2", "-c:a mp2 -b:a 192k"}, {"mp3", "-c:a libmp3lame -b:a 128k"}}) {
        const std::string elementary = dir / (std::string("in.") + coding), whole = dir / "whole.mp4";
        ffmpeg("-f lavfi -i anoisesrc=r=48000:d=2:a=0.3:seed=3 " + std::string(options) + " " + elementary);
        ffmpeg("-i " + elementary + " -c copy " + whole);
        ffmpeg("-i " + elementary + " -c copy " + dir / "in.ts");
        for (const std::string& in : {elementary, whole, dir / "in.ts"}) {
            // The judge's own copy is decoded as ours is, in MP4, whose edit list it starts by but doesn't end by.
            ffmpeg("-i " + in + " -c copy " + dir / "judged.mp4");
            const std::vector<int16_t> sound = ffmpeg_decode_audio(dir / "judged.mp4");
            for (const double seek : {0.9845, 0.99, 0.96}) {
                SCOPED_TRACE(in + " from " + std::to_string(seek));
                ASSERT_TRUE(
                    transcode("--force --seek " + std::to_string(seek) + " --audio copy " + in + " " + dir / "out.mp4")
                        .silent_success());
                const std::vector<int16_t> copy = ffmpeg_decode_audio(dir / "out.mp4");
                const auto first = static_cast<std::ptrdiff_t>(std::llround(seek * kRate));
                const size_t compared = std::min(copy.size(), sound.size() - static_cast<size_t>(first));
                ASSERT_GT(compared, size_t{kRate});
                EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(compared),
                                       sound.begin() + first));
            }
        }
    }
}

// A layer III frame takes its main data from up to 511 bytes before its own, or 255 at the lower sampling frequencies
// (ISO/IEC 11172-3 2.4.1.7, ISO/IEC 13818-3 2.4.1.7), which at the lowest bit rates lie many frames back: 16 of the
// judge's frames at 16 kHz and 8 kbit/s, 77 at 24 kHz. A frame of the lower sampling frequencies holds one granule,
// whose overlap needs the one before, and one of layer I 12 of the 15 sets of subband samples that the synthesis filter
// bank windows, so two frames before the first that plays decode with it; one frame before those carries the main data
// of all the others, as the judge decodes no more than a second ahead of an MP4 file's edit. A copy from a seek plays
// from there as the copy of the whole stream does, sample for sample. Copies started no more than eight frames of 1152
// samples early, and a frame of these kinds behind one alone: their sound came out damaged for up to 290 ms.
TEST(MpegAudioJobs, ACopyFromASeekAtTheLowestRatesPlaysAsTheCopyOfTheWholeStream) {
    const TempDir dir;
    const std::string tone = "-f lavfi -i sine=f=440:d=4:r=";
    ffmpeg(tone + "32000 -ac 2 " + dir / "tone.wav");
    ASSERT_TRUE(transcode("--audio mp1 " + dir / "tone.wav" + " " + dir / "layer1.mpa").silent_success());
    const struct {
        std::string source;
        const char* made;  ///< by the judge, where not empty
        const char* output;
        double seek;
        int rate, channels;
    } cases[] = {
        {"lsf-22050.mp3", "22050 -ac 2 -c:a libmp3lame -b:a 8k", ".mp3", 2.5, 22050, 2},
        {"lsf-16000.mp3", "16000 -ac 2 -c:a libmp3lame -b:a 8k", ".mp4", 2.5, 16000, 2},
        {"lsf-24000.mp3", "24000 -ac 2 -c:a libmp3lame -b:a 8k", ".mp4", 3.0, 24000, 2},
        {"lsf-24000-mono.mp3", "24000 -ac 1 -c:a libmp3lame -b:a 8k", ".mp4", 2.5, 24000, 1},
        {"mpeg1-48000.mp3", "48000 -ac 2 -c:a libmp3lame -b:a 32k", ".mp4", 2.5, 48000, 2},
        {"layer1.mpa", "", ".mp4", 1.31, 32000, 2},
    };
    for (const auto& [source, made, output, seek, rate, channels] : cases) {
        SCOPED_TRACE(source + " into " + output);
        const std::string in = dir / source, whole = dir / ("whole" + std::string(output)),
                          from_seek = dir / ("from-seek" + std::string(output));
        if (*made) ffmpeg(tone + made + " " + in);
        ASSERT_TRUE(transcode("--force --audio copy " + in + " " + whole).silent_success());
        ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --audio copy " + in + " " + from_seek)
                        .silent_success());
        const std::vector<int16_t> all = ffmpeg_decode_audio(whole), copy = ffmpeg_decode_audio(from_seek);
        const auto first = static_cast<size_t>(std::llround(seek * rate)) * static_cast<size_t>(channels);
        ASSERT_GT(all.size(), first);
        EXPECT_EQ(copy, std::vector(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()));
    }
}

// Beside pictures coded anew, a copy of MPEG audio from a seek into MP4 starts with the frames before the first that
// plays that its decoder needs, as a copy of the sound alone does, and its edit leaves them out; the pictures start
// with the one on screen at the seek time, and none is coded for those frames. The judge plays the source's sound from
// that picture on, sample for sample, beside every picture from there, and a host's progress and its stop count from
// there too. Of the frames before the one that plays first, it keeps those whose main data that one's decoding takes:
// main_data_begin reaches 511 bytes back (ISO/IEC 11172-3 2.4.1.7), two frames of MP3 at 128 kbit/s and 48 kHz, behind
// the frame before, where it kept nine. Without the frames, a copy of MP3 began with 1606 wrong samples; with them,
// pictures were coded behind the edit, which the judge decoded out of order, and a stop that the host asked for at 1 s
// ended the copy 0.2 s early. Beside copied pictures, which start with their key picture, the sound plays from the
// picture on screen too, and the frames that it decodes by don't move the pictures to an earlier key: a copy of MP3
// from a key picture began with 1606 wrong samples, and one from later in the group with 72. Where the pictures start
// behind the sound, the sound still plays from the picture on screen, not from the sound's frame before it.
TEST(MpegAudioJobs, ACopyFromASeekBesidePicturesPlaysFromThePictureOnScreenWhole) {
    struct Stopper : ProgressRecorder {
        bool onContinue(double current_time) override { return current_time < 1; }
    };
    const TempDir dir;
    constexpr int kRate = 48000, kPicturesPerSecond = 25;
    constexpr double kSeconds = 3;
    // The pictures may start behind the sound, as a transport stream's often do.
    for (const auto& [coding, options, most_hidden, behind] : {std::tuple{"mp2", "-c:a mp2 -b:a 192k", 1, 0.0},
                                                               {"mp3", "-c:a libmp3lame -b:a 128k", 3, 0.0},
                                                               {"mp2-behind", "-c:a mp2 -b:a 192k", 1, 0.01}}) {
        const std::string in = dir / (std::string("in-") + coding + ".mp4"), out = dir / "out.mp4";
        const std::string made = behind > 0 ? dir / "made.mp4" : in;
        ffmpeg("-f lavfi -i testsrc=s=64x48:r=25:d=3 -f lavfi -i anoisesrc=r=48000:d=3:a=0.3:seed=3 -c:v mpeg4 " +
               std::string(options) + " " + made);
        if (behind > 0)
            ffmpeg("-itsoffset " + std::to_string(behind) + " -i " + made + " -i " + made +
                   " -map 0:v -map 1:a -c copy " + in);
        ffmpeg("-i " + in + " -map 0:a -c copy " + dir / "judged.mp4");
        const std::vector<int16_t> sound = ffmpeg_decode_audio(dir / "judged.mp4");
        // Copied pictures start with the key picture before the seek time, every 12th of the source's, and the
        // edit shows them from the one on screen then.
        for (const auto& [video, seek] : {std::pair{"h264", 0.99}, {"h264", 1.01}, {"copy", 0.99}, {"copy", 1.3}}) {
            SCOPED_TRACE(in + " from " + std::to_string(seek) + " with pictures " + video);
            const bool copied = video == std::string_view("copy");
            ASSERT_TRUE(transcode("--force --seek " + std::to_string(seek) + " --video " + video + " --audio copy " +
                                  in + " " + out)
                            .silent_success());
            const double shown = std::floor((seek - behind) * kPicturesPerSecond) / kPicturesPerSecond + behind;
            const double key = std::floor((seek - behind) * kPicturesPerSecond / 12) * 12 / kPicturesPerSecond + behind;
            const std::vector<int16_t> copy = ffmpeg_decode_audio(out);
            const auto first = static_cast<std::ptrdiff_t>(std::llround(shown * kRate));
            const size_t compared = std::min(copy.size(), sound.size() - static_cast<size_t>(first));
            ASSERT_GT(compared, size_t{kRate});
            EXPECT_TRUE(
                std::equal(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(compared), sound.begin() + first));
            const auto pictures = static_cast<size_t>(std::lround((kSeconds + behind - shown) * kPicturesPerSecond));
            EXPECT_EQ(pictures_decoded_silently(out, 64, 48).size(), pictures);
            EXPECT_EQ(
                ffprobe("-select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + out),
                std::to_string(copied ? std::lround((kSeconds + behind - key) * kPicturesPerSecond) : pictures));
            std::istringstream packets(
                ffprobe("-select_streams a -show_entries packet=pts_time,duration_time -of csv=p=0 " + out));
            int hidden = 0;
            double start = 0, length = 0;
            for (std::string line; std::getline(packets, line);)
                hidden += std::sscanf(line.c_str(), "%lf,%lf", &start, &length) == 2 && start + length < 1e-6;
            EXPECT_LE(hidden, most_hidden);
        }
        Stopper host;
        const Socket input = file_socket(in);
        input->setSeekTime(0.99);
        const std::string stopped = dir / (std::string("stopped-") + coding + ".mp4");
        Job job(input, file_socket(stopped, {video_of(StreamType::H264), audio_of(StreamType::Unknown)}));
        job->setCallback(&host);
        ASSERT_EQ(job.run(), kSuccess);
        EXPECT_NEAR(std::stod(ffprobe("-show_entries format=duration -of csv=p=0 " + stopped)), 1, 0.05);
    }
}

// A player times frames of a varying rate by their count, and where no header frame tells it, guesses the length from
// the first frame's rate. An MP3 file that we write of such frames, encoded or copied after a seek (where the source's
// header frame tells another length and delay), has a header frame of its own that tells their count, behind the tags,
// named "Xing"; one that we encode at one rate has one too, for its encoder's delay, named "Info".
TEST(MpegAudioJobs, AFileOfAVaryingRateTellsItsLengthInAHeaderFrameOfItsOwn) {
    const TempDir dir;
    const std::string wav = dir / "in.wav", mp3 = dir / "in.mp3";
    // Noise, then silence: the frames of a variable rate differ.
    const std::string sound = "-f lavfi -i anoisesrc=r=48000:d=4:a=0.2:seed=1,afade=t=out:st=2:d=0.1 ";
    ffmpeg(sound + "-metadata title=Café " + wav);
    ffmpeg(sound + "-metadata title=Café -c:a libmp3lame -q:a 4 " + mp3);
    const struct {
        std::string options;
        bool varies;
    } cases[] = {
        {"--audio mp3,mode=vbr " + wav, true},
        {"--audio mp3,mode=abr,bitrate=64000 " + wav, true},
        {"--seek 1.5 --audio copy " + mp3, true},
        {"--audio mp3,bitrate=64000 " + wav, false},
    };
    for (const auto& [options, varies] : cases) {
        SCOPED_TRACE(options);
        const std::string out = dir / "out.mp3";
        ASSERT_TRUE(transcode("--force " + options + " " + out).silent_success());
        // ffprobe's duration is that of all the frames, the encoder's delay and padding included.
        const double frames =
            std::stod(ffprobe("-count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + out));
        EXPECT_NEAR(std::stod(ffprobe("-show_entries stream=duration -of csv=p=0 " + out)), frames * 1152 / 48000,
                    1e-3);
        const Bytes bytes = read_file(out);
        const auto holds = [&](std::string_view name) { return !std::ranges::search(bytes, name).empty(); };
        EXPECT_EQ(holds("Xing"), varies);
        EXPECT_EQ(holds("Info"), !varies);
        EXPECT_EQ(ffprobe("-show_entries format_tags=title -of csv=p=0 " + out), "Café");
    }
}

TEST(Ac3Jobs, SurroundSoundKeepsItsDurationAndPitch) {
    const TempDir dir;
    ffmpeg("-i " + surround_wav(dir) + " -t 0.96 " + dir / "m.ac3");
    ASSERT_EQ(run(file_socket(dir / "m.ac3"), file_socket(dir / "out.wav", {audio_of(StreamType::Lpcm)})), kSuccess);
    const std::vector<int16_t> left =
        samples_of<int16_t>(ffmpeg("-i " + dir / "out.wav" + " -af 'pan=mono|c0=c0' -f s16le -"));
    EXPECT_EQ(left.size(), ffmpeg_decode_audio(dir / "m.ac3").size() / 6);
    EXPECT_NEAR(tone_amplitude(left, 1, 0, kSurroundTones[0], 48000), 0.2 * 0.29169, 0.005);
}

// The decoder gives the two channels of its mix: an output that leaves the count open gets those two, each with its
// own front tone, and no silent channels for the rest of the container's count.
TEST(Ac3Jobs, SurroundSoundBecomesTheTwoChannelsOfItsMixUnlessMoreAreAskedFor) {
    const TempDir dir;
    ffmpeg("-i " + surround_wav(dir) + " -t 0.48 " + dir / "m.ac3");
    const Ref<AudioStreamInfo> six = audio_of(StreamType::Lpcm);
    six->setChannels(6);
    struct Case {
        const char* file;
        Ref<AudioStreamInfo> pin;
        int channels;
        double tolerance;  ///< of each front tone's amplitude
    };
    for (const auto& [file, pin, channels, tolerance] :
         {Case{"open.wav", audio_of(StreamType::Lpcm), 2, 0.002}, Case{"open.m4a", audio_of(StreamType::Aac), 2, 0.01},
          Case{"six.wav", six, 6, 0}}) {
        const std::string out = dir / file;
        ASSERT_EQ(run(file_socket(dir / "m.ac3"), file_socket(out, {pin})), kSuccess) << file;
        EXPECT_EQ(ffprobe("-show_entries stream=channels -of csv=p=0 " + out), std::to_string(channels)) << file;
        if (channels != 2) continue;
        const std::vector<int16_t> mix = ffmpeg_decode_audio(out);
        for (const int channel : {0, 1})
            EXPECT_NEAR(tone_amplitude(mix, 2, channel, kSurroundTones[channel], 48000), 0.2 * 0.29169, tolerance)
                << file;
    }
}

// The header names only the stereo mix; the first frame's extension (ISO/IEC 13818-3, 2.5) tells the speakers that the
// decoder gives, and an output that leaves them open gets each in its place, whatever the container.
TEST(MpegAudioJobs, MultichannelLayer2DecodesToEverySpeakerFromEveryContainer) {
    const TempDir dir;
    ffmpeg("-i " + surround_wav(dir) + " -t 0.5 -f s16le " + dir / "m.pcm");
    const Ref<AudioStreamInfo> coded = audio_of(StreamType::MpegAudio, StreamSubType::MpegAudioLayer2);
    coded->setBitrate(384000);
    ASSERT_EQ(run(file_socket(dir / "m.pcm", {pcm(48000, 6)}, StreamType::Lpcm), file_socket(dir / "m.mp2", {coded})),
              kSuccess);
    for (const std::string file : {"m.mp2", "m.ts", "m.mp4"}) {
        SCOPED_TRACE(file);
        const std::string in = dir / file, out = in + ".wav";
        if (file != "m.mp2") {
            ASSERT_TRUE(transcode("--audio copy " + dir / "m.mp2" + " " + in).silent_success());
        }
        ASSERT_EQ(run(file_socket(in), file_socket(out, {audio_of(StreamType::Lpcm)})), kSuccess);
        ASSERT_EQ(ffprobe("-show_entries stream=channels -of csv=p=0 " + out), "6");
        const std::vector<int16_t> speakers = ffmpeg_decode_audio(out);
        for (int channel = 0; channel < 6; ++channel) {
            const double level = tone_amplitude(speakers, 6, channel, kSurroundTones[channel], 48000);
            EXPECT_NEAR(20 * std::log10(level / 0.2), 0, 1) << channel;
        }
    }
}

// Layer III codes one or two channels: surround sound whose output leaves the count open is mixed down to those, each
// front tone in its own side and the centre in both; a count asked for stays as asked, and is refused.
TEST(MpegAudioJobs, SurroundSoundIsMixedDownForLayer3UnlessMoreChannelsAreAskedFor) {
    const TempDir dir;
    ffmpeg("-i " + surround_wav(dir) + " -t 0.5 " + dir / "short.wav");
    ffmpeg("-i " + dir / "short.wav" + " -c:a aac " + dir / "short.m4a");
    for (const std::string& in : {dir / "short.wav", dir / "short.m4a"}) {
        SCOPED_TRACE(in);
        ASSERT_TRUE(transcode("--audio mp3 " + in + " " + in + ".mp3").silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=channels -of csv=p=0 " + in + ".mp3"), "2");
        const std::vector<int16_t> mix = ffmpeg_decode_audio(in + ".mp3");
        const auto level = [&](int channel, int speaker) {
            return tone_amplitude(mix, 2, channel, kSurroundTones[speaker], 48000);
        };
        for (const int side : {0, 1}) {
            EXPECT_GT(level(side, side), 0.03);
            EXPECT_LT(level(side, 1 - side), 0.005);
            EXPECT_GT(level(side, 2), 0.02);
        }
        EXPECT_TRUE(refused(transcode("--audio mp3,channels=6 " + in + " " + in + "-six.mp3"),
                            {"MPEG audio layer 3 codes one or two channels, not 6."}, in + "-six.mp3"));
    }
}

// At 24, 22.05 and 16 kHz (bsid 9), or 12, 11.025 and 8 kHz (bsid 10), syncframes name a rate two or four times the
// sound's, so a reader that went by fscod alone would time a copy that much too fast. Each reader refuses such a
// stream by its bsid, for decoding and copying alike, and still gives the other streams of its file.
TEST(Ac3Jobs, AStreamAtAReducedSampleRateIsRefusedByItsBsidInEveryContainer) {
    const TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=22050:d=1 ";
    const std::string pictures = "-f lavfi -i testsrc2=s=96x64:r=25:d=1 ";
    const struct {
        std::string recipe, input, cause;
    } cases[] = {
        {sound + "-c:a ac3", "half.ac3", "bsid 9, whose sound runs at half the sample rate that fscod names (22050 Hz"},
        {"-f lavfi -i sine=r=8000:d=1 -c:a ac3", "quarter.ac3", "bsid 10, whose sound runs at a quarter of the sample"},
        {pictures + sound + "-c:v mpeg2video -c:a ac3 -f vob", "half.mpg", "bsid 9"},
        {pictures + sound + "-c:v mpeg2video -c:a ac3", "half.ts", "bsid 9"},
        {sound + "-c:a ac3", "half.mp4", "bsid 9"},
        {sound + "-c:a ac3", "half.avi", "bsid 9"},
    };
    for (const auto& [recipe, input, cause] : cases) {
        SCOPED_TRACE(input);
        ffmpeg(recipe + " " + (dir / input));
        for (const auto& [extension, pin] : {std::pair{".wav", audio_of(StreamType::Lpcm)},
                                             {".ac3", audio_of(StreamType::Unknown)},
                                             {".mp4", audio_of(StreamType::Unknown)}}) {
            const std::string output = input + extension;
            SCOPED_TRACE(output);
            const Outcome outcome = run(file_socket(dir / input), file_socket(dir / output, {pin}));
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {cause}, dir / output));
        }
        if (recipe.starts_with(pictures)) {
            EXPECT_EQ(run(file_socket(dir / input), file_socket(dir / "pictures.m2v", {video_of(StreamType::Unknown)})),
                      kSuccess);
            std::filesystem::remove(dir / "pictures.m2v");
        }
    }

    // Syncframes pushed to the decoder are refused there, by the same cause.
    const Ref<AudioStreamInfo> described = audio_of(StreamType::Ac3);
    described->setSampleRate(44100);
    described->setChannels(1);
    Job job(host_socket({described}), file_socket(dir / "pushed.wav", {audio_of(StreamType::Lpcm)}));
    ASSERT_TRUE(job->open()) << job.outcome();
    const Bytes frames = read_file(dir / "half.ac3");
    if (job->push(0, sample_of(frames, 0).get())) job.pull_all();
    EXPECT_TRUE(refused(job.outcome(), codec_error(CodecError::Unsupported), {"bsid 9, whose sound runs at half"}));
}

// A stream keeps the rate that bsid halves or quarters, so a first syncframe whose bsid a flipped bit made 9 or 10,
// where the frame behind it is of the main body's bsid, is damage to that frame, which the decoder meets as it meets
// one in mid-stream: the sound lasts as long as the clean stream's, where the whole file was refused as of a reduced
// rate.
TEST(Ac3Jobs, AFirstFrameWhoseBsidDamageReducedItsRateIsDamageAlone) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -c:a ac3 " + (dir / "clean.ac3"));
    const Bytes clean = read_file(dir / "clean.ac3");
    ASSERT_TRUE(transcode("--audio pcm " + dir / "clean.ac3" + " " + dir / "clean.wav").silent_success());
    const size_t samples = ffmpeg_decode_audio(dir / "clean.wav").size();
    constexpr size_t kBsidByte = 5;  // behind the syncinfo; ffmpeg writes bsid 8
    for (const uint8_t flip : {0x08, 0x10}) {
        SCOPED_TRACE(testing::Message() << "bsid " << (clean[kBsidByte] >> 3 ^ flip >> 3));
        Bytes damaged = clean;
        damaged[kBsidByte] ^= flip;
        const std::string output = dir / "damaged.wav";
        ASSERT_TRUE(
            transcode("--force --audio pcm " + dir.write("damaged.ac3", damaged) + " " + output).silent_success());
        EXPECT_EQ(ffmpeg_decode_audio(output).size(), samples);
    }
}

// E-AC-3 shares AC-3's sync word but not its syntax. A file of it is valid sound that isn't read here, and is refused
// as such by its bsid, not as damage, whether it opens the file or stands behind a tag.
TEST(Ac3Jobs, AnEnhancedAc3StreamIsUnsupportedNotInvalid) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -c:a eac3 -f eac3 " + (dir / "plain.ac3"));
    const Bytes plain = read_file(dir / "plain.ac3");
    Bytes tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
    tagged.resize(tagged.size() + 20);
    tagged.insert(tagged.end(), plain.begin(), plain.end());
    for (const auto& input : {dir / "plain.ac3", dir.write("tagged.ac3", tagged)}) {
        SCOPED_TRACE(input);
        for (const auto& [output, pin] :
             {std::pair{"out.wav", audio_of(StreamType::Lpcm)}, {"out.mp4", audio_of(StreamType::Unknown)}}) {
            const Outcome outcome = run(file_socket(input), file_socket(dir / output, {pin}));
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                                {"E-AC-3 (A/52 Annex E, bsid 16) is neither decoded nor copied here."}, dir / output))
                << output;
        }
    }
}

// A bit that damage flipped in the bsid of one syncframe of a 48 kHz stream makes it read as one of half the rate. Its
// first check word fails, so it is damage, not such a stream: the frame is concealed, and the sound lasts as long.
TEST(Ac3Jobs, AFrameWhoseBsidDamageChangedIsConcealed) {
    const TempDir dir;
    const std::string clean = dir / "clean.ac3";
    ffmpeg("-f lavfi -i sine=r=48000:d=1 -c:a ac3 " + clean);
    Bytes bytes = read_file(clean);
    const std::vector<size_t> starts = ffprobe_packet_positions(clean);
    ASSERT_GT(starts.size(), 20u);
    // bsid, five bits behind the five bytes of syncinfo: 8 becomes 9 (ATSC A/52 5.4.2.1).
    ASSERT_EQ(bytes[starts[10] + 5] >> 3, 8);
    bytes[starts[10] + 5] ^= 0x08;
    const std::string spoilt = dir.write("spoilt.ac3", bytes);
    for (const std::string& in : {clean, spoilt})
        ASSERT_TRUE(transcode("--audio pcm " + in + " " + in + ".wav").silent_success()) << in;
    EXPECT_EQ(ffmpeg_decode_audio(spoilt + ".wav").size(), ffmpeg_decode_audio(clean + ".wav").size());
}

TEST(MpegAudioJobs, DamagedFilesEndInSuccessOrAnError) {
    for (const auto& [type, format] : {std::pair{StreamType::MpegAudio, "mp3"}, {StreamType::Ac3, "ac3"}}) {
        for (const Bytes& copy :
             damaged_copies(ffmpeg(std::string("-f lavfi -i anoisesrc=d=0.3:seed=1 -f ") + format + " -"), 60)) {
            FallibleStream input(copy), output;
            const Outcome outcome =
                run(stream_socket(input, type), stream_socket(output, StreamType::Wave, {audio_of(StreamType::Lpcm)}));
            EXPECT_TRUE(outcome == kSuccess || !outcome.text.empty());
        }
    }
}

// Streaming segments carry timed metadata in ID3 tags between frames; a cut or a bad copy leaves bytes that begin no
// frame, and a broken tagger a size beyond the file. None may end the stream early.
TEST(ElementaryAudioJobs, TagsAndDamageAnywhereLoseNoFrameAfterThem) {
    using namespace std::string_literals;
    const std::string body = "TXXX\0\0\0\x21\0\0\3"s + std::string(32, 'x');
    const std::string tag = "ID3\4\0\0\0\0\0"s + static_cast<char>(body.size()) + body;
    Bytes damage(777);
    for (size_t i = 0; i < damage.size(); ++i) damage[i] = static_cast<uint8_t>(i * 7 + (i >> 3));

    const TempDir dir;
    for (const std::string format : {"adts", "ac3", "mp3"}) {
        const auto half = [&](const char* tone) {
            return ffmpeg("-f lavfi -i sine=f="s + tone + ":d=0.6 -write_xing 0 -id3v2_version 0 -f " + format + " -");
        };
        const Bytes first = half("440"), second = half("880");
        Bytes clean = first, spoilt(tag.begin(), tag.end());
        clean.insert(clean.end(), second.begin(), second.end());
        spoilt.insert(spoilt.end(), first.begin(), first.end());
        spoilt.insert(spoilt.end(), tag.begin(), tag.end());
        spoilt.insert(spoilt.end(), damage.begin(), damage.end());
        spoilt.insert(spoilt.end(), tag.begin(), tag.end());
        spoilt.insert(spoilt.end(), second.begin(), second.end());

        // A tag in front whose size, as a broken tagger writes it, runs past the end of the file.
        const std::string oversized_header = "ID3\4\0\0\x7F\x7F\x7F\x7F"s;
        Bytes oversized(oversized_header.begin(), oversized_header.end());
        oversized.insert(oversized.end(), clean.begin(), clean.end());

        const std::string extension = format == "adts" ? ".aac" : "." + format;
        for (const auto& [name, bytes] : {std::pair{"clean", &clean}, {"spoilt", &spoilt}, {"oversized", &oversized}}) {
            const std::string in = dir.write(name + extension, *bytes);
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
        }
        for (const std::string name : {"spoilt", "oversized"}) {
            EXPECT_EQ(ffmpeg_decode_audio(dir / (name + extension + ".wav")),
                      ffmpeg_decode_audio(dir / ("clean" + extension + ".wav")))
                << format << " " << name;
        }

        // Past a megabyte of damage in a row the stream is given up, and the job fails rather than ending early.
        Bytes lost = first;
        lost.resize(lost.size() + (1 << 20) + 1, 0x55);
        lost.insert(lost.end(), second.begin(), second.end());
        const std::string in = dir.write("lost" + extension, lost);
        const std::string where = "the 1048576 bytes from byte " + std::to_string(first.size()) + " on hold no frame";
        EXPECT_TRUE(
            refused(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav"), {"Invalid stream", where}, in + ".wav"))
            << format;
        // So is damage that runs to the end, where no frame comes after it.
        lost.resize(first.size() + (1 << 20) + 1);
        const std::string cut = dir.write("lost-end" + extension, lost);
        EXPECT_TRUE(refused(transcode("--audio pcm,bits=16 " + cut + " " + cut + ".wav"), {"Invalid stream", where},
                            cut + ".wav"))
            << format;
    }
}

// Other data holds chance headers that follow each other for a few frames, with more bytes between such chains than in
// them. A stream that holds more damage than frames is of no format read here, where a file that frames fill for the
// most part keeps them all.
TEST(ElementaryAudioJobs, AStreamOfMoreDamageThanFramesIsRefused) {
    const TempDir dir;
    for (const std::string format : {"adts", "ac3", "mp3"}) {
        const auto half = [&](const char* tone) {
            return ffmpeg("-f lavfi -i sine=f=" + std::string(tone) + ":d=0.6 -write_xing 0 -id3v2_version 0 -f " +
                          format + " -");
        };
        const Bytes first = half("440"), second = half("880");
        const std::string extension = format == "adts" ? ".aac" : "." + format;
        for (const int more : {-1, 1}) {
            Bytes spoilt = first;
            spoilt.resize(first.size() + first.size() + second.size() + more, 0x55);
            spoilt.insert(spoilt.end(), second.begin(), second.end());
            const std::string in = dir.write(std::to_string(more) + extension, spoilt);
            const CommandResult result = transcode("--audio pcm,bits=16 " + in + " " + in + ".wav");
            if (more < 0)
                EXPECT_TRUE(result.silent_success()) << format << ": " << result.messages;
            else
                EXPECT_TRUE(refused(result, {"Invalid stream", "hold no frame, more than the"}, in + ".wav")) << format;
        }
    }
}

// Other data holds chance headers that chain for a few frames: our own H.263 at low rates holds chains of Layer I
// headers for seconds, and of the free format. A chain that begins a stream is of frames whose check words hold and
// whose emphasis isn't the reserved one unless the frame behind shares it, as the decoder demands of them; such video
// is refused as MPEG audio, forced or by its name, where it gave seconds of noise with exit 0 or was said to begin in
// the free format.
TEST(ElementaryAudioJobs, VideoForcedOrNamedAsMpegAudioIsRefused) {
    const TempDir dir;
    const std::string noise = dir.write(
        "noise.avi", ffmpeg("-f lavfi -i color=black:s=352x288:r=25:d=8,noise=alls=4:allf=t -c:v mjpeg -f avi -"));
    const std::string fractal =
        dir.write("fractal.avi", ffmpeg("-f lavfi -i mandelbrot=s=352x288:r=25 -t 4 -c:v mjpeg -f avi -"));
    for (const auto& [clip, bit_rate] : {std::pair{noise, 32000}, {noise, 64000}, {noise, 256000}, {fractal, 32000}}) {
        const std::string h263 = dir / (std::to_string(bit_rate) + "-" + std::to_string(clip == noise));
        ASSERT_TRUE(
            transcode("--video h263,bitrate=" + std::to_string(bit_rate) + " --output-type h263 " + clip + " " + h263)
                .silent_success());
        EXPECT_TRUE(refused(transcode("--input-type mpa " + h263 + " " + h263 + ".wav"),
                            {"Invalid stream", "looks like H.263, not MPEG_Audio"}, h263 + ".wav"))
            << h263;
        std::filesystem::copy_file(h263, h263 + ".mp3");
        EXPECT_THAT(probe(h263 + ".mp3").messages, HasSubstr("--input-type h263 opens it")) << h263;
    }
}

// The free format's bit rate is fixed (ISO/IEC 11172-3 2.4.2.3): its frames change their size only where the next
// frame shows the new size again. Headers of the free format at distances that vary, as chance brings them in other
// data, are no frames, and a stream that holds mostly them is refused, where each had been read as a frame of that
// distance.
TEST(ElementaryAudioJobs, FreeFormatHeadersAtDistancesThatVaryAreNoFrames) {
    const TempDir dir;
    const Bytes listed = ffmpeg("-f lavfi -i sine=r=44100:d=0.3 -b:a 128k -f mp2 -");
    Bytes stream = listed;
    const size_t distances[] = {700, 1300, 950, 1800, 1100};
    for (size_t at = stream.size(), index = 0; stream.size() < 5 * listed.size(); ++index) {
        stream.resize(at + distances[index % std::size(distances)], 0x55);
        std::copy_n(listed.begin(), 3, stream.begin() + static_cast<ptrdiff_t>(at));
        stream[at + 2] &= 0x0D;  // bitrate_index 0, no padding
        at = stream.size();
    }
    const std::string in = dir.write("varying.mp2", stream);
    EXPECT_TRUE(refused(transcode("--audio pcm " + in + " " + in + ".wav"),
                        {"Invalid stream", "hold no frame, more than the"}, in + ".wav"));
}

// Files end with tags of several kinds, in any order before an ID3v1 tag: APEv2, with or without its header and with
// cover pictures of megabytes, Lyrics3 of either version, and ID3v2 with a footer. They are no damage, whatever their
// size: the sound is all that the frames hold, and a footer whose tag has no header takes none of it away.
TEST(ElementaryAudioJobs, TagsAtTheEndOfAFileAreNoDamageWhateverTheirSize) {
    using namespace std::string_literals;
    const auto le32 = [](uint32_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    const auto ape = [&](const std::string& value, bool has_header) {
        const std::string item =
            le32(static_cast<uint32_t>(value.size())) + le32(0) + "Cover Art (Front)"s + '\0' + value;
        const auto size = static_cast<uint32_t>(item.size() + 32);
        const auto block = [&](uint32_t flags) {
            return "APETAGEX"s + le32(2000) + le32(size) + le32(1) + le32(flags) + std::string(8, '\0');
        };
        const uint32_t has = has_header ? 1u << 31 : 0;
        return (has_header ? block(has | 1u << 29) : ""s) + item + block(has);
    };
    const std::string lyrics = "LYRICSBEGIN"s + "LYR00005hello";
    const std::string lyrics2 = lyrics + "0000" + std::to_string(lyrics.size()) + "LYRICS200";
    const std::string lyrics1 = "LYRICSBEGINla la la\r\nLYRICSEND"s;
    const std::string id3v2 = "ID3\4\0\x10\0\0\0\0"s, id3v2_footer = "3DI\4\0\x10\0\0\0\0"s;
    const std::string id3v1 = "TAG"s + std::string(125, '\0');
    // Bytes that begin a frame header of each format, a sync word every 16 bytes.
    std::string picture(3 << 19, '\0');
    for (size_t i = 0; i < picture.size(); i += 16) picture.replace(i, 4, "\xFF\xF1\x0B\x77");
    // Endings that look like a footer, whose size reaches back over frames where no header confirms a tag: they are
    // the last bytes of the stream, and take no frame with them.
    const std::string false_id3v2 = "3DI\4\0\x10\0\0\x10\0"s;
    std::string false_ape = ape("x", true).substr(32);
    false_ape.replace(false_ape.size() - 20, 4, le32(4096));
    const std::string endings[] = {ape(picture, true) + id3v1,
                                   ape(picture, false),
                                   lyrics2 + ape("x", true) + id3v1,
                                   lyrics1 + id3v1,
                                   id3v2 + id3v2_footer + lyrics2,
                                   false_id3v2,
                                   false_ape};

    const TempDir dir;
    for (const std::string format : {"adts", "ac3", "mp3"}) {
        const std::string extension = format == "adts" ? ".aac" : "." + format;
        const std::string bare = dir.write(
            "bare" + extension, ffmpeg("-f lavfi -i sine=d=0.5 -write_xing 0 -id3v2_version 0 -f " + format + " -"));
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + bare + " " + bare + ".wav").silent_success()) << format;
        const auto sound = ffmpeg_decode_audio(bare + ".wav");
        for (size_t ending = 0; ending < std::size(endings); ++ending) {
            Bytes tagged = read_file(bare);
            tagged.insert(tagged.end(), endings[ending].begin(), endings[ending].end());
            const std::string in = dir.write(std::to_string(ending) + extension, tagged);
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
            EXPECT_EQ(ffmpeg_decode_audio(in + ".wav"), sound) << in;
        }
    }
}

// A frame is told from a chance sync word by the header behind it. Where a stream ends with its first frame, the
// end of the file, or a tag and then the end, stands in for that header: a file of one frame holds that frame's sound,
// from a bare stream or a container. The judge gives the same frame as the first of the whole stream.
TEST(ElementaryAudioJobs, AStreamOfOneWholeFrameGivesThatFrame) {
    using namespace std::string_literals;
    const TempDir dir;
    const Bytes id3v1 = [] {
        Bytes tag(128, 0);
        std::ranges::copy("TAG"s, tag.begin());
        return tag;
    }();
    const Bytes id3v2 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    const auto joined = [](std::initializer_list<std::span<const uint8_t>> parts) {
        Bytes bytes;
        for (const std::span<const uint8_t> part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };

    // MPEG-1 Layer III at 128 kbit/s and 44100 Hz: 417 bytes, and one more with padding (ISO/IEC 11172-3 2.4.3.1).
    const std::string mp3 = dir.write(
        "whole.mp3", ffmpeg("-f lavfi -i sine=r=44100:d=0.5 -ac 2 -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 -"));
    const Bytes stream = read_file(mp3);
    const Bytes frame(stream.begin(), stream.begin() + 417 + ((stream[2] >> 1) & 1));
    const std::vector<int16_t> first_frame = [&] {
        std::vector<int16_t> samples = ffmpeg_decode_audio(mp3);
        samples.resize(2 * 1152);
        return samples;
    }();
    ffmpeg("-i " + mp3 + " -frames:a 1 -c copy " + dir / "one.mp4");
    for (const auto& [name, bytes] : {std::pair{"alone.mp3", frame},
                                      {"tagged.mp3", joined({frame, id3v1})},
                                      {"behind-a-tag.mp3", joined({id3v2, frame})},
                                      {"one.mp4", read_file(dir / "one.mp4")}}) {
        SCOPED_TRACE(name);
        const std::string in = dir.write(std::string("in-") + name, bytes);
        ASSERT_TRUE(transcode(in + " " + in + ".wav").silent_success());
        EXPECT_EQ(ffmpeg_decode_audio(in + ".wav"), first_frame);
    }

    // The reader of bare streams that all sound formats share takes the tag as the end too.
    const Bytes adts = ffmpeg("-f lavfi -i sine=d=0.5 -c:a aac -f adts -");
    const Bytes adts_frame(adts.begin(), adts.begin() + (((adts[3] & 3) << 11) | (adts[4] << 3) | (adts[5] >> 5)));
    for (const auto& [name, bytes] :
         {std::pair{"alone.aac", adts_frame}, {"tagged.aac", joined({adts_frame, id3v1})}}) {
        const std::string in = dir.write(name, bytes);
        ASSERT_TRUE(transcode(in + " " + in + ".wav").silent_success()) << name;
    }
    EXPECT_EQ(ffmpeg_decode_audio(dir / "tagged.aac.wav"), ffmpeg_decode_audio(dir / "alone.aac.wav"));
    EXPECT_FALSE(ffmpeg_decode_audio(dir / "alone.aac.wav").empty());
}

/// A second of a tone in the elementary `format`, without the tags and header frames that its writer may add, as
/// "clean" with `extension` in `dir`.
std::string write_clean_tone(const TempDir& dir, const std::string& format, const std::string& extension) {
    return dir.write("clean" + extension,
                     ffmpeg("-f lavfi -i sine=d=1 -write_xing 0 -id3v2_version 0 -f " + format + " -"));
}

/// Whether the judge decodes the 16-bit PCM that a job makes of `spoilt` as that of `clean`, sample for sample, or,
/// where the damage may cost up to `lost` samples, as no more than that shorter.
testing::AssertionResult decodes_as_clean(const std::string& clean, const std::string& spoilt, size_t lost = 0) {
    for (const std::string& in : {clean, spoilt})
        if (const CommandResult job = transcode("--audio pcm,bits=16 " + in + " " + in + ".wav"); !job.silent_success())
            return testing::AssertionFailure() << in << ": exit " << job.exit_status << ", " << job.messages;
    const std::vector<int16_t> clean_sound = ffmpeg_decode_audio(clean + ".wav"),
                               spoilt_sound = ffmpeg_decode_audio(spoilt + ".wav");
    if (lost == 0 ? spoilt_sound == clean_sound : spoilt_sound.size() + lost >= clean_sound.size())
        return testing::AssertionSuccess();
    const auto differs = std::ranges::mismatch(spoilt_sound, clean_sound).in1 - spoilt_sound.begin();
    return testing::AssertionFailure() << spoilt << " decodes as " << spoilt_sound.size()
                                       << " samples, the clean stream as " << clean_sound.size()
                                       << "; they differ from sample " << differs;
}

// Emphasis 2 is reserved (ISO/IEC 11172-3 2.4.2.3), but changes nothing of the decoding, and some writers set it in
// every frame. Such a stream was refused as damaged from an MPEG audio file, and failed as holding a frame larger than
// the decoder allows from a transport or program stream, where players decode it. A stream begins with the reserved
// emphasis where the frame behind shares it, as chance headers in other data seldom do: it plays as the clean
// stream, and a lone first frame of it, as a flipped bit leaves it, is still damage.
TEST(MpegAudioJobs, FramesOfTheReservedEmphasisThroughoutAreDecoded) {
    const TempDir dir;
    for (const std::string format : {"mp3", "mp2"}) {
        SCOPED_TRACE(format);
        const std::string clean = write_clean_tone(dir, format, "." + format);
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + clean + " " + clean + ".wav").silent_success());
        const std::vector<int16_t> sound = ffmpeg_decode_audio(clean + ".wav");
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        const auto reserve = [](uint8_t& byte) { byte = static_cast<uint8_t>((byte & 0xFC) | 2); };
        Bytes bytes = read_file(clean);
        for (const size_t start : starts) reserve(bytes[start + 3]);
        const std::string reserved = dir.write("reserved." + format, bytes);
        const std::string ts = reserved + ".ts", ps = reserved + ".mpg";
        ffmpeg("-i " + reserved + " -c copy -f mpegts " + ts);
        ffmpeg("-i " + reserved + " -c copy -f vob " + ps);
        for (const std::string& in : {reserved, ts, ps}) {
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
            EXPECT_EQ(ffmpeg_decode_audio(in + ".wav"), sound) << in;
        }
        for (const std::string& in : {clean, reserved})
            ASSERT_TRUE(transcode("--audio copy " + in + " " + in + ".mp4").silent_success()) << in;
        EXPECT_EQ(ffmpeg_decode_audio(reserved + ".mp4"), ffmpeg_decode_audio(clean + ".mp4"));

        // Of a Layer III stream, the frame behind the lost one may lose the main data that it began in it.
        Bytes lone = read_file(clean);
        reserve(lone[starts[0] + 3]);
        const std::string first = dir.write("first." + format, lone);
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + first + " " + first + ".wav").silent_success());
        const size_t frame = sound.size() / starts.size(), decoded = ffmpeg_decode_audio(first + ".wav").size();
        EXPECT_LE(decoded, sound.size() - frame);
        EXPECT_GE(decoded, sound.size() - 2 * frame);
    }
}

// A link or a writer that puts a byte between frames leaves no two of them side by side, which the search past damage
// had waited for: a stream of ADTS or AC-3 with a byte behind every frame ended with success after its first frame,
// and one of MPEG audio was refused as holding none. Frames of one stream a few bytes apart are no chance: each is
// taken, and the sound is the clean stream's.
TEST(ElementaryAudioJobs, AByteBetweenEveryTwoFramesLosesNoFrame) {
    const TempDir dir;
    for (const auto& [format, extension] :
         {std::pair{"adts", ".aac"}, {"mp3", ".mp3"}, {"mp2", ".mp2"}, {"ac3", ".ac3"}}) {
        SCOPED_TRACE(format);
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        const Bytes bytes = read_file(clean);
        Bytes spaced;
        for (size_t frame = 0; frame < starts.size(); ++frame) {
            const size_t end = frame + 1 < starts.size() ? starts[frame + 1] : bytes.size();
            spaced.insert(spaced.end(), bytes.begin() + static_cast<ptrdiff_t>(starts[frame]),
                          bytes.begin() + static_cast<ptrdiff_t>(end));
            spaced.push_back(frame % 2 ? 0xFF : 0);
        }
        EXPECT_TRUE(decodes_as_clean(clean, dir.write(std::string("spaced") + extension, spaced)));
    }
}

// In mid-stream, two frames of the stream's own kind between two bursts of damage are no chance: a chance header that
// agrees with the stream seldom finds another where its frame ends. They were passed over as damage for want of five,
// with success.
TEST(ElementaryAudioJobs, TwoFramesBetweenBurstsOfDamageAreKept) {
    const TempDir dir;
    for (const auto& [format, extension, samples] :
         {std::tuple{"adts", ".aac", size_t{1024}}, {"mp3", ".mp3", size_t{1152}}, {"mp2", ".mp2", size_t{1152}}}) {
        SCOPED_TRACE(format);
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        // Frames 10 and 13 become damage of their length.
        for (const size_t frame : {10, 13})
            for (size_t at = starts[frame]; at < starts[frame + 1]; ++at)
                bytes[at] = static_cast<uint8_t>(at * 7 + (at >> 3));
        EXPECT_TRUE(decodes_as_clean(clean, dir.write(std::string("bursts") + extension, bytes), 3 * samples));
    }
}

// Our encoder protects every frame with a CRC (ISO/IEC 11172-3 2.4.3.1). A frame whose CRC fails is damaged, not a
// chance header, where a frame beside it whose CRC holds vouches for the chain: the first frames of a file with flipped
// bits in all but one of them were passed over as damage, with success, where the judge plays them.
TEST(MpegAudioJobs, FramesWhoseCrcFailsAmongOnesWhoseCrcHoldsBeginTheStream) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=d=1 " + dir / "tone.wav");
    for (const std::string codec : {"mp2", "mp3"}) {
        SCOPED_TRACE(codec);
        const std::string clean = dir / ("clean." + codec);
        ASSERT_TRUE(transcode("--audio " + codec + " " + dir / "tone.wav" + " " + clean).silent_success());
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        // A bit of the allocation of Layer II, of the side information of Layer III, which the CRC covers.
        for (const size_t frame : {0, 1, 2, 4}) bytes[starts[frame] + 7] ^= 0x40;
        const std::string spoilt = dir.write("spoilt." + codec, bytes);
        // The judge plays every frame, so we play as much as of the clean file. A WAV file keeps the delays of a
        // Layer III decoder and encoder that the judge takes off.
        ASSERT_EQ(ffmpeg_decode_audio(spoilt).size(), ffmpeg_decode_audio(clean).size());
        for (const std::string& in : {clean, spoilt})
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
        const double decoded = static_cast<double>(ffmpeg_decode_audio(spoilt + ".wav").size()),
                     whole = static_cast<double>(ffmpeg_decode_audio(clean + ".wav").size());
        EXPECT_NEAR(decoded, whole, 1152);
    }
}

// A flipped bit of those that every frame of a stream shares leaves a header that is none, or one of another stream
// that no frame beside agrees with: the frame was lost, and the sound behind it came that much early. Where the frame
// with the bit restored ends where the stream goes on, it is the stream's frame, and decodes as it did before the flip.
TEST(ElementaryAudioJobs, AFrameWithAFlippedBitOfTheStreamsOwnIsMended) {
    // A bit of the sync word, of the layer, of the sampling frequency (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-7
    // 6.2.1), in three frames.
    const struct {
        const char* format;
        const char* extension;
        std::array<std::pair<size_t, uint8_t>, 3> flips;  ///< a byte of the header and the bit to flip in it
    } cases[] = {{"mp3", ".mp3", {{{0, 0x10}, {1, 0x04}, {2, 0x08}}}},
                 {"mp2", ".mp2", {{{1, 0x80}, {1, 0x02}, {2, 0x04}}}},
                 {"adts", ".aac", {{{0, 0x01}, {1, 0x04}, {2, 0x20}}}}};
    const TempDir dir;
    for (const auto& [format, extension, flips] : cases) {
        SCOPED_TRACE(format);
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        for (size_t i = 0; i < flips.size(); ++i) bytes[starts[5 + 6 * i] + flips[i].first] ^= flips[i].second;
        EXPECT_TRUE(decodes_as_clean(clean, dir.write(std::string("flipped") + extension, bytes)));
    }
}

// Where the first frame's header is lost, the stream begins at a chain of frames past that damage, whose first frames
// stand side by side, as chance headers in other data seldom do. Three of them may then have a few bytes behind them,
// as frames further on may: the three were passed over as damage too, with success.
TEST(ElementaryAudioJobs, ThreeFramesBehindALostFirstHeaderBeginTheStreamBeforeAGap) {
    const TempDir dir;
    for (const auto& [format, extension, samples] :
         {std::tuple{"adts", ".aac", size_t{1024}}, {"mp3", ".mp3", size_t{1152}}, {"mp2", ".mp2", size_t{1152}}}) {
        SCOPED_TRACE(format);
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(starts[4]), {0x55, 0x21, 0x33});
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(starts[0]), 2, uint8_t{0});
        EXPECT_TRUE(decodes_as_clean(clean, dir.write(std::string("headless") + extension, bytes), 2 * samples));
    }
}

// A stream begins where five frames follow each other, so that a chance header in damage begins none. The frames at
// the start of the file need no such proof: damage behind the first, second or fourth of them had them all passed
// over as damage, and the job succeeded with that much less sound. A lone first frame is taken as a frame before
// damage is in mid-stream, where the stream goes on within two frames behind it and no chain of frames begins inside
// it; a chance header in front that runs into the stream is none. Where every frame has check words, as AC-3's,
// damage that begins within the first frame costs it.
TEST(ElementaryAudioJobs, DamageAmongTheFirstFramesLosesNoFrameBeforeIt) {
    Bytes damage(40);
    for (size_t i = 0; i < damage.size(); ++i) damage[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
    const TempDir dir;
    for (const auto& [format, extension] :
         {std::pair{"adts", ".aac"}, {"mp3", ".mp3"}, {"mp2", ".mp2"}, {"ac3", ".ac3"}}) {
        SCOPED_TRACE(format);
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        const Bytes bytes = read_file(clean);
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + clean + " " + clean + ".wav").silent_success());
        for (const size_t frames : {1, 2, 4}) {
            Bytes spoilt(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(starts[frames]));
            spoilt.insert(spoilt.end(), damage.begin(), damage.end());
            spoilt.insert(spoilt.end(), bytes.begin() + static_cast<ptrdiff_t>(starts[frames]), bytes.end());
            const std::string in = dir.write(std::to_string(frames) + extension, spoilt);
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
            EXPECT_EQ(ffmpeg_decode_audio(in + ".wav"), ffmpeg_decode_audio(clean + ".wav")) << frames;
        }
        Bytes chance(bytes.begin(), bytes.begin() + 4);
        chance.insert(chance.end(), bytes.begin(), bytes.end());
        const std::string fronted = dir.write(std::string("chance") + extension, chance);
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + fronted + " " + fronted + ".wav").silent_success()) << fronted;
        EXPECT_EQ(ffmpeg_decode_audio(fronted + ".wav"), ffmpeg_decode_audio(clean + ".wav"));
        if (std::string_view(format) == "adts" || std::string_view(format) == "mp2") {
            // Of a second frame whose header is lost, that frame alone: nothing else carries over to the next.
            Bytes headless = bytes;
            std::fill_n(headless.begin() + static_cast<ptrdiff_t>(starts[1]), 2, uint8_t{0});
            const std::string lost = dir.write(std::string("headless") + extension, headless);
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + lost + " " + lost + ".wav").silent_success()) << lost;
            const size_t samples = ffmpeg_decode_audio(clean + ".wav").size();
            EXPECT_EQ(ffmpeg_decode_audio(lost + ".wav").size(), samples - samples / starts.size());
        }
        if (std::string_view(format) != "ac3") continue;
        // Damage that begins within the first frame and runs past it costs both frames.
        Bytes spoilt = bytes;
        std::ranges::copy(damage, spoilt.begin() + static_cast<ptrdiff_t>(starts[1] - damage.size() / 2));
        const std::string in = dir.write(std::string("within") + extension, spoilt);
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
        const size_t samples = ffmpeg_decode_audio(clean + ".wav").size();
        EXPECT_EQ(ffmpeg_decode_audio(in + ".wav").size(), samples - 2 * (samples / starts.size()));
    }
}

// A flipped protection bit makes a header claim a check word that its frame lacks, so that the check fails, or, in
// ADTS, disagree with the headers beside it (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-7 6.2.1). Such a frame side by side
// with frames of the stream is one of them, for its decoder to judge, and one that opens the file still shows where
// the stream begins: with damage a frame behind it, a spoilt second frame costs no sound, and a spoilt first frame
// itself alone, where the judge loses two of MP3. The stream began only at five frames in a row past such a frame,
// and a spoilt second frame cost the first three.
TEST(ElementaryAudioJobs, AFrameWhoseProtectionBitFlippedBeforeDamageCostsNoFrameBeside) {
    Bytes damage(100);
    for (size_t i = 0; i < damage.size(); ++i) damage[i] = static_cast<uint8_t>(i * 37 + (i >> 2));
    const TempDir dir;
    for (const auto& [format, extension] : {std::pair{"adts", ".aac"}, {"mp3", ".mp3"}, {"mp2", ".mp2"}}) {
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + clean + " " + clean + ".wav").silent_success());
        const std::vector<int16_t> whole = ffmpeg_decode_audio(clean + ".wav");
        const size_t frame_samples = whole.size() / starts.size();
        for (const size_t spoilt_frame : {0, 1}) {
            SCOPED_TRACE(std::string(format) + ", frame " + std::to_string(spoilt_frame));
            Bytes bytes = read_file(clean);
            bytes[starts[spoilt_frame] + 1] ^= 0x01;
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(starts[spoilt_frame + 2]), damage.begin(),
                         damage.end());
            const std::string in = dir.write(std::string("spoilt") + extension, bytes);
            ASSERT_TRUE(transcode("--force --audio pcm,bits=16 " + in + " " + in + ".wav").silent_success());
            const std::vector<int16_t> sound = ffmpeg_decode_audio(in + ".wav");
            EXPECT_EQ(sound.size(), whole.size() - (spoilt_frame == 0 ? frame_samples : 0));
            // From the frames behind the damage on, the sound is the clean file's, but for the last bit where a frame
            // fewer went before it.
            const size_t tail = whole.size() / 2;
            ASSERT_GE(sound.size(), tail);
            const auto close = [](int16_t a, int16_t b) { return std::abs(a - b) <= 1; };
            EXPECT_TRUE(std::equal(sound.end() - static_cast<ptrdiff_t>(tail), sound.end(),
                                   whole.end() - static_cast<ptrdiff_t>(tail), close));
        }
    }
}

// A flipped bit in a frame's size makes it claim the frames after it, or run past the end of the file as though it
// were cut. Where no frame follows at the end that it claims, and frames follow each other from inside it, the size is
// damage: only that frame is lost.
TEST(ElementaryAudioJobs, AFrameWhoseSizeIsDamagedLosesNoFrameAfterIt) {
    const TempDir dir;
    // Each makes the header at `frame` claim a larger frame: ADTS's length gains 1024 bytes (ISO/IEC 13818-7
    // 6.2.2), MPEG audio's bit rate index becomes 320 kbit/s, AC-3's frame size code its largest (ATSC A/52 5.4.1.4).
    using Spoil = void (*)(uint8_t * frame);
    for (const auto& [format, extension, spoil] :
         {std::tuple{"adts", ".aac", Spoil{[](uint8_t* f) { f[4] |= 0x80; }}},
          {"mp3", ".mp3", Spoil{[](uint8_t* f) { f[2] = static_cast<uint8_t>((f[2] & 0x0F) | 0xE0); }}},
          {"ac3", ".ac3", Spoil{[](uint8_t* f) { f[4] = static_cast<uint8_t>((f[4] & 0xC0) | 37); }}}}) {
        SCOPED_TRACE(format);
        const std::string clean = dir.write(std::string("clean") + extension,
                                            ffmpeg(std::string("-f lavfi -i sine=d=1 -ac 1 -b:a 32k -write_xing 0 "
                                                               "-id3v2_version 0 -f ") +
                                                   format + " -"));
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        spoil(bytes.data() + starts[10]);
        spoil(bytes.data() + starts[starts.size() - 8]);
        // Each spoilt frame of at most 1536 samples, and what it leaves the next to overlap, may go.
        EXPECT_TRUE(decodes_as_clean(clean, dir.write(std::string("spoilt") + extension, bytes), 4 * 1536));
    }
}

/// An ADTS header's frame_length, 13 bits (ISO/IEC 13818-7 6.2.2).
void set_adts_frame_length(uint8_t* header, size_t length) {
    header[3] = static_cast<uint8_t>((header[3] & 0xFC) | (length >> 11));
    header[4] = static_cast<uint8_t>(length >> 3);
    header[5] = static_cast<uint8_t>((header[5] & 0x1F) | ((length & 7) << 5));
}

// Damage near the end may hold a chance header whose frame runs past the end of the file, or one of another stream
// whose frame ends a byte short of it. The stream went on from it as though the file were cut there, and the frames
// behind the damage were lost with success. A lone frame that the end cuts short proves no chain, and a change with no
// frame behind it is the stream's last frame only where it ends with the data.
TEST(ElementaryAudioJobs, AChanceHeaderNearTheEndLosesNoFrameBehindIt) {
    Bytes damage(24);
    for (size_t i = 0; i < damage.size(); ++i) damage[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
    // Each turns a copy of the first frame's header into the chance one, `rest` bytes from the end of the file.
    using Spoil = void (*)(uint8_t * header, size_t rest);
    const std::tuple<const char*, const char*, Spoil> cases[] = {
        {"adts", ".aac", [](uint8_t* header, size_t) { set_adts_frame_length(header, 8191); }},
        // 48 kHz in place of 44.1 (sampling_frequency_index 3).
        {"adts", ".aac",
         [](uint8_t* header, size_t rest) {
             header[2] = static_cast<uint8_t>((header[2] & 0xC3) | 3 << 2);
             set_adts_frame_length(header, rest - 1);
         }},
        // The greatest bit rate of Layer III, 320 kbit/s (ISO/IEC 11172-3 2.4.2.3), and the greatest frame size code
        // of AC-3 (ATSC A/52 5.4.1.4).
        {"mp3", ".mp3", [](uint8_t* header, size_t) { header[2] = static_cast<uint8_t>((header[2] & 0x0F) | 0xE0); }},
        {"ac3", ".ac3", [](uint8_t* header, size_t) { header[4] = static_cast<uint8_t>((header[4] & 0xC0) | 37); }}};
    const TempDir dir;
    for (size_t row = 0; row < std::size(cases); ++row) {
        const auto& [format, extension, spoil] = cases[row];
        SCOPED_TRACE(row);
        const std::string clean = write_clean_tone(dir, format, extension);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        const Bytes bytes = read_file(clean);
        const auto last = bytes.begin() + static_cast<ptrdiff_t>(starts.back());
        Bytes spoilt(bytes.begin(), last);
        spoilt.insert(spoilt.end(), damage.begin(), damage.end());
        const size_t chance = spoilt.size();
        spoilt.insert(spoilt.end(), bytes.begin(), bytes.begin() + 8);
        spoilt.insert(spoilt.end(), damage.begin(), damage.end());
        spoilt.insert(spoilt.end(), last, bytes.end());
        spoil(spoilt.data() + chance, spoilt.size() - chance);
        const std::string in = dir.write(std::to_string(row) + extension, spoilt);
        for (const std::string& file : {clean, in})
            ASSERT_TRUE(transcode("--force --audio pcm,bits=16 " + file + " " + file + ".wav").silent_success());
        EXPECT_EQ(ffmpeg_decode_audio(in + ".wav"), ffmpeg_decode_audio(clean + ".wav"));
    }
}

// A flipped bit that shortens an ADTS frame's aac_frame_length leaves the frame ending before its blocks do, with the
// next frame's header a little later. The frame was passed on cut, from an ADTS file or a transport stream: a copy
// held a frame at which players stop, and the rest of it was passed over as damage. It is taken up to the next header
// with its length restated, where its blocks then parse and, with protection, its CRC holds; bytes behind a sound
// frame stay damage.
TEST(ElementaryAudioJobs, AnAdtsFrameWhoseLengthDamageShortenedIsTakenWhole) {
    const TempDir dir;
    // The judge's frames carry no CRC; our encoder's carry one in every frame.
    const std::string plain = dir.write("plain.aac", ffmpeg("-f lavfi -i sine=d=1 -ac 1 -b:a 64k -f adts -"));
    ffmpeg("-f lavfi -i sine=d=1 -ac 1 " + dir / "tone.wav");
    const std::string protected_ = dir / "protected.aac";
    ASSERT_TRUE(transcode(dir / "tone.wav" + " " + protected_).silent_success());
    const std::string ts = dir / "plain.ts";
    ffmpeg("-i " + plain + " -c copy -f mpegts " + ts);
    for (const std::string& clean : {plain, protected_, ts}) {
        SCOPED_TRACE(clean);
        const Bytes frames = read_file(clean == ts ? plain : clean);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean == ts ? plain : clean);
        ASSERT_GT(starts.size(), 20u);
        // The header of the eleventh frame, where it stands whole in the file.
        const Bytes bytes = read_file(clean);
        const auto header = frames.begin() + static_cast<ptrdiff_t>(starts[10]);
        const auto found = std::search(bytes.begin(), bytes.end(), header, header + 7);
        ASSERT_NE(found, bytes.end());
        const size_t at = static_cast<size_t>(found - bytes.begin()), length = starts[11] - starts[10];
        std::vector<std::pair<std::string, Bytes>> spoilt;
        for (size_t bit = 1; bit <= length; bit <<= 1) {
            if ((length & bit) == 0) continue;
            spoilt.emplace_back("short-" + std::to_string(bit), bytes);
            set_adts_frame_length(spoilt.back().second.data() + at, length - bit);
        }
        if (clean != ts) {
            const auto behind = bytes.begin() + static_cast<ptrdiff_t>(starts[11]);
            Bytes spaced(bytes.begin(), behind);
            spaced.insert(spaced.end(), {0x55, 0x21, 0x33});
            spaced.insert(spaced.end(), behind, bytes.end());
            spoilt.emplace_back("spaced", spaced);
        }
        const std::string name = clean.substr(clean.rfind('/') + 1);
        ASSERT_TRUE(transcode("--audio copy " + clean + " " + clean + ".aac").silent_success());
        ASSERT_TRUE(transcode("--audio pcm,bits=16 " + clean + " " + clean + ".wav").silent_success());
        for (const auto& [damage, content] : spoilt) {
            const std::string in = dir.write(damage + "-" + name, content);
            ASSERT_TRUE(transcode("--audio copy " + in + " " + in + ".aac").silent_success()) << damage;
            EXPECT_EQ(read_file(in + ".aac"), read_file(clean + ".aac")) << damage;
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << damage;
            EXPECT_EQ(ffmpeg_decode_audio(in + ".wav"), ffmpeg_decode_audio(clean + ".wav")) << damage;
        }
    }
}

// Data holds chance headers of other streams, and in a stream of frames of one size such a header at the same place in
// every frame chains with the next. Where the second frame's header was lost, the search behind it took the chain for
// a change of stream: 1 s of Layer II or III decoded as 0.38 s of free-format Layer I, with exit 0. A stream changes
// only where it doesn't go on among the chain; there the frame whose header is lost is lost alone.
TEST(MpegAudioJobs, AChainOfChanceHeadersOfAnotherLayerAmongTheFramesIsNoChange) {
    // Layer I in the free format at 44.1 kHz, whose frames end where the next such header stands (ISO/IEC 11172-3
    // 2.4.2.3).
    constexpr std::array<uint8_t, 4> kChance = {0xFF, 0xFF, 0x00, 0x00};
    const TempDir dir;
    for (const std::string format : {"mp2", "mp3"}) {
        SCOPED_TRACE(format);
        const std::string extension = "." + format;
        const std::string clean = dir.write(
            "clean" + extension,
            ffmpeg("-f lavfi -i sine=r=48000:d=1 -ac 2 -b:a 256k -write_xing 0 -id3v2_version 0 -f " + format + " -"));
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        // Deep in the samples, where the chance bytes change their values alone.
        for (size_t frame = 1; frame < starts.size(); ++frame)
            std::ranges::copy(kChance, bytes.begin() + static_cast<ptrdiff_t>(starts[frame] + 400));
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(starts[1]), 2, uint8_t{0});
        const std::string spoilt = dir.write("spoilt" + extension, bytes);
        for (const std::string& in : {clean, spoilt})
            ASSERT_TRUE(transcode("--force --audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
        const double frame = 1152.0 / 48000, clean_seconds = ffmpeg_decode_audio(clean + ".wav").size() / 96000.0;
        EXPECT_NEAR(ffmpeg_decode_audio(spoilt + ".wav").size() / 96000.0, clean_seconds - frame, frame);
    }
}

// Joined files, or a broadcast that goes on with a programme coded otherwise, change the sample rate in mid-stream.
// The sound goes on as players hear it: the whole of both parts, each with its own tone, decoded or coded again at the
// output's one rate.
TEST(ElementaryAudioJobs, SoundGoesOnWholeAcrossAChangeOfSampleRate) {
    const TempDir dir;
    for (const auto& [format, extension, recoding, recoded] :
         {std::tuple{"adts", ".aac", "mp3", ".mp3"}, {"mp2", ".mp2", "aac", ".m4a"}, {"mp3", ".mp3", "mp2", ".ts"}}) {
        SCOPED_TRACE(format);
        const auto part = [&](const std::string& name, int tone, int rate) {
            return dir.write(name + extension, ffmpeg("-f lavfi -i sine=f=" + std::to_string(tone) + ":r=" +
                                                      std::to_string(rate) + ":d=1 -write_xing 0 -f " + format + " -"));
        };
        const std::string first = part("first", 440, 48000), second = part("second", 1000, 44100);
        Bytes joined = read_file(first);
        const Bytes rest = read_file(second);
        joined.insert(joined.end(), rest.begin(), rest.end());
        const std::string in = dir.write(std::string("joined") + extension, joined);
        const double seconds =
            ffmpeg_decode_audio(first).size() / 48000.0 + ffmpeg_decode_audio(second).size() / 44100.0;

        const std::string decoded = in + ".wav", coded = in + recoded;
        ASSERT_TRUE(transcode("--audio pcm " + in + " " + decoded).silent_success());
        ASSERT_TRUE(transcode("--audio " + std::string(recoding) + " " + in + " " + coded).silent_success());
        for (const std::string& output : {decoded, coded}) {
            SCOPED_TRACE(output);
            const std::vector<int16_t> sound =
                samples_of<int16_t>(ffmpeg("-i " + output + " -ac 1 -ar 48000 -f s16le -"));
            // Within a frame; a coded output may add its encoder's delay and a frame's padding.
            EXPECT_NEAR(static_cast<double>(sound.size()) / 48000, seconds, output == decoded ? 0.03 : 0.06);
            const auto tone = [&](double from, int frequency) {
                const size_t start = std::min(sound.size(), static_cast<size_t>(from * 48000));
                const std::span piece = std::span(sound).subspan(start, std::min<size_t>(sound.size() - start, 24000));
                return tone_amplitude(piece, 1, 0, frequency, 48000);
            };
            EXPECT_NEAR(tone(0.3, 440), 0.125, 0.01);
            EXPECT_NEAR(tone(1.3, 1000), 0.125, 0.01);
        }
    }
}

// The Info frame's side information is zero as its encoder wrote it. A bit that damage set there made it a frame of
// sound: it was decoded and copied as one, and the encoder's delay and padding that its tag tells were lost, so the
// sound played 2484 samples longer and a frame and the delay later, where the judge still reads the header.
TEST(MpegAudioJobs, AnInfoFrameWithABitOfItsSideInformationSetIsStillNoSound) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=44100:d=1 " + dir / "tone.wav");
    ffmpeg("-i " + dir / "tone.wav" + " -c:a libmp3lame " + dir / "judged.mp3");
    ASSERT_TRUE(transcode("--audio mp3 " + dir / "tone.wav" + " " + dir / "ours.mp3").silent_success());
    for (const std::string name : {"judged", "ours"}) {
        SCOPED_TRACE(name);
        const std::string clean = dir / (name + ".mp3");
        Bytes bytes = read_file(clean);
        const std::string_view tags[] = {"Xing", "Info"};
        auto tag = bytes.end();
        for (const std::string_view name_of_tag : tags)
            tag = std::min(tag, std::search(bytes.begin(), bytes.end(), name_of_tag.begin(), name_of_tag.end()));
        ASSERT_NE(tag, bytes.end());
        // The last byte of the side information, which holds part of the second granule's fields.
        *(tag - 1) ^= 0x10;
        const std::string spoilt = dir.write(name + "-spoilt.mp3", bytes);
        for (const std::string& in : {clean, spoilt}) {
            ASSERT_TRUE(transcode("--audio pcm,bits=16 " + in + " " + in + ".wav").silent_success()) << in;
            ASSERT_TRUE(transcode("--audio copy " + in + " " + in + ".mp4").silent_success()) << in;
        }
        EXPECT_EQ(ffmpeg_decode_audio(spoilt + ".wav"), ffmpeg_decode_audio(clean + ".wav"));
        EXPECT_EQ(ffmpeg_decode_audio(spoilt + ".mp4"), ffmpeg_decode_audio(clean + ".mp4"));
    }
}

// A frame that can't be decoded keeps its place in silence, where the stream goes on behind it. Our encoder protects
// every frame with a CRC, which covers Layer III's side information (ISO/IEC 11172-3 2.4.3.1): a frame whose CRC fails
// is damaged, and its main data, which later frames may use, stays in the reservoir. A first frame whose main data
// would begin before the stream can't be heard either. The first frame of sound was passed over as a chance header, or
// passed without sound, so that all the sound came a frame early, and shorter by as much.
TEST(MpegAudioJobs, AFrameThatCantBeDecodedKeepsItsPlaceInSilence) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=44100:d=1 " + dir / "tone.wav");
    const std::string ours = dir / "ours.mp3", unprotected = write_clean_tone(dir, "mp3", ".mp3");
    ASSERT_TRUE(transcode("--audio mp3 " + dir / "tone.wav" + " " + ours).silent_success());
    const struct {
        const std::string& clean;
        size_t frame;
        size_t at;  ///< a byte of the side information, within the frame
        uint8_t bit;
        const char* container;
    } cases[] = {
        {ours, 0, 7, 0x40, ".mp3"},       {ours, 0, 7, 0x40, ".ts"},
        {ours, 9, 7, 0x40, ".mp3"},       {unprotected, 0, 4, 0x80, ".mp3"},  // main_data_begin
        {unprotected, 0, 4, 0x80, ".ts"},
    };
    for (const auto& [clean, frame, at, bit, container] : cases) {
        SCOPED_TRACE(clean + " " + std::to_string(frame) + container);
        const std::vector<size_t> starts = ffprobe_packet_positions(clean);
        ASSERT_GT(starts.size(), 20u);
        Bytes bytes = read_file(clean);
        bytes[starts[frame] + at] ^= bit;
        const std::string spoilt = dir.write("spoilt.mp3", bytes);
        std::vector<std::vector<int16_t>> decoded;
        for (const std::string& source : {clean, spoilt}) {
            std::string in = source;
            if (std::string_view(container) != ".mp3") {
                in = source + container;
                ASSERT_TRUE(transcode("--force --audio copy " + source + " " + in).silent_success());
            }
            ASSERT_TRUE(transcode("--force --audio pcm,bits=16 " + in + " " + in + ".wav").silent_success());
            decoded.push_back(ffmpeg_decode_audio(in + ".wav"));
        }
        EXPECT_EQ(decoded[1].size(), decoded[0].size());
        if (decoded[1].size() != decoded[0].size()) continue;
        // The tone is one channel, so the frame's 1152 samples stand where its place in the stream says.
        const auto silent = [](std::span<const int16_t> samples) {
            return std::ranges::all_of(samples, [](int16_t sample) { return sample == 0; });
        };
        EXPECT_TRUE(silent(std::span(decoded[1]).subspan(frame * 1152, 1152)));
        // The frame behind it overlaps the silence.
        const auto past = static_cast<ptrdiff_t>((frame + 2) * 1152);
        EXPECT_TRUE(std::equal(decoded[1].begin() + past, decoded[1].end(), decoded[0].begin() + past));
    }
}

}  // namespace
}  // namespace jobs
