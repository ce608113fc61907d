#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "jobs/support/job.h"
#include "media/audio/aac/lossless_streams.h"
#include "primitives/signal/crc.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/quality.h"

namespace jobs {
namespace {

const std::string kStrict = "-err_detect bitstream+buffer+explode";

std::vector<int16_t> decode_file(const std::string& path) {
    EXPECT_EQ(run(file_socket(path), file_socket(path + ".wav", {audio_of(StreamType::Lpcm)})), kSuccess);
    return ffmpeg_decode_audio(path + ".wav");
}

TEST(AacJobs, DecodeAsTheJudgeDoes) {
    const TempDir dir;
    const std::string stereo = transient_wav(dir), surround = surround_wav(dir);
    for (const auto& [source, name] :
         {std::pair{stereo + " -aac_pce 1", "pce.aac"}, {surround, "m.aac"}, {stereo, "lc.ts"}}) {
        ffmpeg("-i " + source + " -t 1 -c:a aac -aac_pns 0 " + dir / name);
        EXPECT_LE(max_error(ffmpeg_decode_audio(dir / name), decode_file(dir / name)), 1) << name;
    }
}

// ADTS frames of silence take 13 bytes, so the 7680 bytes that a decoder may gather before its first frame held 12 s of
// sound. That sound came out behind 12 s of pictures, more than a WebM multiplexer holds to interleave them.
TEST(AacJobs, SoundOfALowBitRateIsDecodedAsItArrives) {
    const TempDir dir;
    ffmpeg(
        "-f lavfi -i color=black:s=64x48:r=25:d=13 -f lavfi -i aevalsrc=0:s=48000:d=13 -ac 2 -c:v libx264 -c:a aac " +
        dir / "in.ts");
    ASSERT_TRUE(transcode(dir / "in.ts" + " " + dir / "out.webm").silent_success());
    EXPECT_NEAR(static_cast<double>(ffmpeg_decode_audio(dir / "out.webm").size()) / (2 * 48000), 13, 0.05);
}

// Three channels are a centre and a pair (ISO/IEC 14496-3 Table 1.19), where a count alone would suggest a pair and
// low frequencies; the decoder's speakers win over those that the count suggests. Five channels, which no count
// names, are named by the ADTS header in a transport stream as in an ADTS file: without them the decode was written
// without speakers, and no mix took the sound.
TEST(AacJobs, DecodedSoundKeepsTheSpeakersThatTheStreamNames) {
    const TempDir dir;
    for (const auto& [layout, name] :
         {std::pair{"3.0", "three.m4a"}, {"3.0", "three.aac"}, {"quad", "quad.m4a"}, {"5.0", "five.ts"}}) {
        SCOPED_TRACE(name);
        ffmpeg(
            "-f lavfi -i 'aevalsrc=.2*sin(2*PI*300*t)|.2*sin(2*PI*500*t)|.2*sin(2*PI*700*t)|.2*sin(2*PI*900*t):"
            "s=48000:d=1' -af aformat=channel_layouts=" +
            std::string(layout) + " -c:a aac -aac_pns 0 " + dir / name);
        const std::vector<int16_t> ours = decode_file(dir / name), theirs = ffmpeg_decode_audio(dir / name);
        EXPECT_EQ(ffprobe("-show_entries stream=channel_layout -of csv=p=0 " + dir / name + ".wav"), layout);
        // The judge plays on beyond the end of an MP4 edit, into the padding of the last frame.
        ASSERT_GE(theirs.size(), ours.size());
        EXPECT_LE(max_error(std::span(theirs).first(ours.size()), ours), 1);
    }
}

// Four channels, which no channel_configuration names, are given by a program_config_element in the first ADTS frame;
// an MP4 copy states it in its sample entry. Copied on from there, framed in ADTS again or not, every frame decodes
// as the source does: the first had held two elements, which the judge refuses to decode.
TEST(AacJobs, SoundOfALayoutThatNoChannelCountNamesIsCopiedOnFromMp4WithEveryFrame) {
    const TempDir dir;
    ffmpeg("-f lavfi -i anoisesrc=r=48000:a=0.3:d=1:seed=1 -af aformat=channel_layouts=quad -c:a aac " +
           dir / "in.aac");
    const std::vector<int16_t> source = ffmpeg_decode_audio(dir / "in.aac", kStrict);
    ASSERT_TRUE(transcode("--audio copy " + dir / "in.aac" + " " + dir / "in.m4a").silent_success());
    for (const std::string to : {"out.aac", "out.ts", "out.m4a"}) {
        SCOPED_TRACE(to);
        ASSERT_TRUE(transcode("--audio copy " + dir / "in.m4a" + " " + dir / to).silent_success());
        EXPECT_TRUE(ffmpeg_decode_audio(dir / to, kStrict) == source);
    }
}

TEST(AacJobs, EncodeSurroundSoundFromWideSamples) {
    const TempDir dir;
    ffmpeg("-i " + surround_wav(dir) + " -t 1 -f s24le " + dir / "wide.pcm");
    ASSERT_EQ(run(file_socket(dir / "wide.pcm", {pcm(48000, 6, 24)}),
                  file_socket(dir / "out.aac", {audio_of(StreamType::Aac)})),
              kSuccess);

    const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "out.aac", kStrict);
    // A frame of priming, which the file can't mark, and the last frame filled up with silence.
    ASSERT_EQ(decoded.size(), (1u + 47) * 1024 * 6);
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_NEAR(
            tone_amplitude(std::span(decoded).subspan(1024 * 6, 48000 * 6), 6, channel, kSurroundTones[channel], 48000),
            0.2, 0.01);
}

// The low-frequency channel has a floor of bits, which at low bit rates left the other five speakers silent or faint.
TEST(AacJobs, EverySpeakerOfSurroundSoundIsCodedAtLowBitRates) {
    const TempDir dir;
    const std::string source = surround_wav(dir);
    for (const auto& [bitrate, tolerance] : {std::pair{16000, 0.125}, {24000, 0.01}, {32000, 0.01}}) {
        SCOPED_TRACE(bitrate);
        const std::string output = dir / (std::to_string(bitrate) + ".aac");
        ASSERT_TRUE(
            transcode("--audio aac,bitrate=" + std::to_string(bitrate) + " " + source + " " + output).silent_success());
        const std::vector<int16_t> decoded = ffmpeg_decode_audio(output, kStrict);
        ASSERT_GE(decoded.size(), 2u * 48000 * 6);
        for (int channel = 0; channel < 6; ++channel) {
            EXPECT_NEAR(tone_amplitude(std::span(decoded).subspan(48000 * 6, 48000 * 6), 6, channel,
                                       kSurroundTones[channel], 48000),
                        0.2, tolerance)
                << channel;
        }
    }
}

/// Half a second of stereo AAC-LC at 44.1 kHz in `file`, and where its AudioSpecificConfig begins: in the
/// DecoderSpecificInfo of the esds box, behind tag 5 and a size in four bytes.
void make_lc_file(const TempDir& dir, Bytes& file, size_t& config) {
    ffmpeg("-f lavfi -i sine=r=44100:d=0.5 -ac 2 -c:a aac " + dir / "lc.m4a");
    file = read_file(dir / "lc.m4a");
    const uint8_t tag[] = {0x05, 0x80, 0x80, 0x80};
    const auto found = std::ranges::search(file, tag);
    ASSERT_FALSE(found.empty());
    config = static_cast<size_t>(found.begin() - file.begin()) + std::size(tag) + 1;
    ASSERT_EQ(file[config], 0x12);  // object type 2, 44.1 kHz
}

// A configuration that the decoder can't take is refused at open with what it names, before any sound is lost.
TEST(AacJobs, AConfigurationThatIsNotDecodedHereIsRefusedByWhatItNames) {
    const TempDir dir;
    Bytes lc;
    size_t config = 0;
    ASSERT_NO_FATAL_FAILURE(make_lc_file(dir, lc, config));
    for (const auto& [first_bytes, refusal, unframed] :
         {std::tuple{std::array<uint8_t, 2>{0xBA, 0x10}, "object type 23 (ER AAC LD) is not decoded here",
                     "ADTS headers cannot describe this stream: MPEG-4 audio of object type 23 (ER AAC LD) has no "
                     "ADTS profile."},
          {std::array<uint8_t, 2>{0x12, 0x14}, "AAC frames of 960 samples are not decoded here",
           "ADTS headers cannot describe this stream: an ADTS frame holds 1024 samples, not 960."}}) {
        SCOPED_TRACE(refusal);
        Bytes patched = lc;
        std::ranges::copy(first_bytes, patched.begin() + static_cast<ptrdiff_t>(config));
        const std::string in = dir.write("in.m4a", patched);
        // Neither can ADTS describe them, so AAC into a transport stream is no copy unless a copy is asked for. An
        // output that can't carry AAC at all says so first.
        for (const auto& [output, pin, reason] :
             {std::tuple{"out.wav", StreamType::Lpcm, refusal},
              {"out.ts", StreamType::Aac, refusal},
              {"copy.ts", StreamType::Unknown, unframed},
              {"copy.wav", StreamType::Unknown, "a WAV file can't carry AAC (stream 0)"},
              {"copy.mp3", StreamType::Unknown, "An elementary MPEG_Audio file can't carry AAC (stream 0)"}}) {
            const Outcome outcome = run(file_socket(in), file_socket(dir / output, {audio_of(pin)}));
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {reason})) << output;
        }
    }
}

/// A configuration that no decoder can read, of a reserved rate, no channels or object type 0, fails a copy as it fails
/// a decode, by its fault, where a copy wrote a track that nothing plays.
TEST(AacJobs, ADamagedConfigurationIsRefusedByItsFaultAlsoForACopy) {
    const TempDir dir;
    Bytes lc;
    size_t config = 0;
    ASSERT_NO_FATAL_FAILURE(make_lc_file(dir, lc, config));
    // audioObjectType (5 bits), samplingFrequencyIndex (4), channelConfiguration (4)
    for (const auto& [first_bytes, fault] :
         {std::pair{std::array<uint8_t, 2>{0x12, 0x78}, "names no channels (channelConfiguration 15)"},
          {std::array<uint8_t, 2>{0x16, 0x90}, "names the reserved sampling frequency index 13"},
          {std::array<uint8_t, 2>{0x02, 0x10}, "names object type 0, which codes nothing."}}) {
        SCOPED_TRACE(fault);
        Bytes patched = lc;
        std::ranges::copy(first_bytes, patched.begin() + static_cast<ptrdiff_t>(config));
        const std::string in = dir.write("in.m4a", patched);
        for (const auto& [output, pin] : {std::pair{"copy.m4a", StreamType::Unknown},
                                          {"copy.ts", StreamType::Unknown},
                                          {"out.wav", StreamType::Lpcm}}) {
            const Outcome outcome = run(file_socket(in), file_socket(dir / output, {audio_of(pin)}));
            EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {fault}, dir / output)) << output;
        }
    }
}

// 7350 Hz has an index of its own in the standard's table, but no band tables of the encoder; a rate outside the
// table has neither. A pin that asks for such a rate is refused by it; one that leaves the rate open gets the lowest
// rate of the encoder above the input's, or its highest, with the sound's pitch and length.
TEST(AacJobs, ASampleRateThatTheEncoderHasNoTablesForIsRefusedByItsValueOrLeftOpenForOneItHas) {
    const TempDir dir;
    for (const auto& [rate, coded] : {std::pair{7350, 8000}, {44000, 44100}, {192000, 96000}}) {
        SCOPED_TRACE(rate);
        const std::string input = dir / (std::to_string(rate) + ".wav");
        ffmpeg("-f lavfi -i sine=r=" + std::to_string(rate) + ":d=0.3 " + input);
        EXPECT_TRUE(refused(transcode("--audio aac,rate=" + std::to_string(rate) + " " + input + " " + dir / "out.aac"),
                            {"Invalid parameter (AAC is encoded here at 96000, 88200, 64000, 48000, 44100, 32000, "
                             "24000, 22050, 16000, 12000, 11025 and 8000 Hz, not at " +
                             std::to_string(rate) + " Hz. Output #0 stream #0 (audio AAC))"},
                            dir / "out.aac"));

        ASSERT_TRUE(transcode("--audio aac " + input + " " + dir / "open.aac").silent_success());
        EXPECT_EQ(ffprobe("-show_entries stream=sample_rate -of csv=p=0 " + dir / "open.aac"), std::to_string(coded));
        const std::vector<int16_t> decoded = ffmpeg_decode_audio(dir / "open.aac");
        // The priming and the padding of the last frame are in the file.
        EXPECT_NEAR(static_cast<double>(decoded.size()) / coded, 0.3, 2048.0 / coded + 0.001);
        EXPECT_GT(tone_amplitude(decoded, 1, 0, 440, coded), 0.05);
        std::filesystem::remove(dir / "open.aac");
    }
}

// Frames in the middle of a stream whose header has MPEG-2's reserved profile hold nothing to decode: they pass as
// silence of their length, and the frames around them decode as those of the stream that they replaced, which lasts as
// long as the judge decodes it. A stream of such frames alone is refused, saying why.
TEST(AacJobs, FramesOfAReservedProfileAreSilenceWithinTheStream) {
    const TempDir dir;
    const std::string whole = dir / "whole.aac";
    ffmpeg("-f lavfi -i sine=f=440:r=44100:d=3 -c:a aac " + whole);
    Bytes bytes = read_file(whole);
    constexpr size_t kFirst = 40, kEnd = 80, kFrame = 1024;
    size_t at = 0, at_first = 0;
    for (size_t frame = 0; frame < kEnd && at + 7 <= bytes.size(); ++frame) {
        if (frame == kFirst) at_first = at;
        if (frame >= kFirst) {
            bytes[at + 1] |= 0x08;                                       // ID: MPEG-2
            bytes[at + 2] = static_cast<uint8_t>(bytes[at + 2] | 0xC0);  // profile 3
        }
        at += (bytes[at + 3] & 3) << 11 | bytes[at + 4] << 3 | bytes[at + 5] >> 5;
    }
    const std::string reserved = dir.write("reserved.aac", bytes);
    const std::vector<int16_t> expected = decode_file(whole), decoded = decode_file(reserved);
    ASSERT_EQ(expected.size(), ffmpeg_decode_audio(whole).size());
    ASSERT_EQ(decoded.size(), expected.size());
    const auto part = [](const std::vector<int16_t>& samples, size_t from, size_t to) {
        return std::vector<int16_t>(samples.begin() + from * kFrame, samples.begin() + to * kFrame);
    };
    EXPECT_EQ(part(decoded, 0, kFirst - 1), part(expected, 0, kFirst - 1));
    // State that the decoder carries across the silence may move a sample by one.
    EXPECT_LE(max_error(part(expected, kEnd + 2, 120), part(decoded, kEnd + 2, 120)), 1);
    const std::vector<int16_t> silence = part(decoded, kFirst + 1, kEnd - 1);
    EXPECT_TRUE(std::ranges::all_of(silence, [](int16_t sample) { return sample == 0; }));

    const std::string only_reserved =
        dir.write("only-reserved.aac", Bytes(bytes.begin() + at_first, bytes.begin() + at));
    const Outcome outcome = run(file_socket(only_reserved), file_socket(dir / "out.wav", {audio_of(StreamType::Lpcm)}));
    EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                        {"The ADTS frames have the profile that MPEG-2 reserves (3)"}));
}

TEST(AacJobs, DamagedFilesEndInSuccessOrAnError) {
    for (const Bytes& copy : damaged_copies(ffmpeg("-f lavfi -i anoisesrc=d=0.3:seed=1 -c:a aac -f adts -"), 100)) {
        FallibleStream input(copy), output;
        const Outcome outcome = run(stream_socket(input, StreamType::Aac),
                                    stream_socket(output, StreamType::Wave, {audio_of(StreamType::Lpcm)}));
        EXPECT_TRUE(outcome == kSuccess || !outcome.text.empty());
    }
}

/// A damaged frame is a frame of silence, and the job goes on, in ADTS as in MP4; a stream of which no frame can be
/// decoded fails, with the cause. A frame whose header is damaged is passed like junk.
TEST(AacJobs, ADamagedFrameIsSilenceWhileAStreamOfNothingElseFails) {
    const TempDir dir;
    const std::string sine = "-f lavfi -i sine=f=440:r=48000:d=2 -c:a aac ";
    ffmpeg(sine + dir / "in.m4a");
    const Bytes adts = ffmpeg(sine + "-f adts -"), m4a = read_file(dir / "in.m4a");
    std::vector<size_t> frames;
    for (size_t at = 0; at + 7 < adts.size(); at += (adts[at + 3] & 3) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5)
        frames.push_back(at);
    const auto spoiled = [](Bytes bytes, std::span<const size_t> starts) {
        for (const size_t start : starts) bytes[start + 7] ^= 0xff, bytes[start + 8] ^= 0xff;
        return bytes;
    };
    const size_t media = static_cast<size_t>(std::ranges::search(m4a, std::string_view("mdat")).begin() - m4a.begin());
    // A frame length of 8191 bytes, which no frame of one channel reaches, is damage to the header: the frame is lost.
    Bytes long_frame = adts;
    long_frame[frames[40] + 3] |= 0x03, long_frame[frames[40] + 4] = 0xFF, long_frame[frames[40] + 5] |= 0xE0;
    const struct {
        std::string name;
        Bytes bytes;
        bool fails;
    } cases[] = {
        {"one.aac", spoiled(adts, std::array{frames[40]}), false},
        {"one.m4a", spoiled(m4a, std::array{media + (m4a.size() - media) / 2}), false},
        {"length.aac", long_frame, false},
        {"every.aac", spoiled(adts, frames), true},
    };
    for (const auto& [name, bytes, fails] : cases) {
        SCOPED_TRACE(name);
        const std::string input = dir.write(name, bytes), output = dir / "out.wav";
        const CommandResult result = transcode("--audio pcm " + input + " " + output);
        if (!fails) {
            EXPECT_TRUE(result.silent_success()) << result.messages;
            EXPECT_NEAR(ffmpeg_decode_audio(output).size() / 48000.0, 2.0, 0.05);
        } else {
            EXPECT_TRUE(refused(result, {"frames of the stream is damaged"}, output));
        }
        std::filesystem::remove(output);
    }
}

/// A frame whose fixed header damage changed in more than one bit, while the frames around it agree, is damage and
/// lost: a copy into MP4, whose track has one sample description, goes on. A stream whose parameters change from some
/// frame on stays read.
TEST(AacJobs, ALoneFrameOfOtherParametersIsDamage) {
    const TempDir dir;
    const Bytes adts = ffmpeg("-f lavfi -i sine=f=440:r=48000:d=2 -c:a aac -f adts -"),
                other = ffmpeg("-f lavfi -i sine=f=440:r=32000:d=1 -c:a aac -f adts -");
    std::vector<size_t> frames;
    for (size_t at = 0; at + 7 < adts.size(); at += (adts[at + 3] & 3) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5)
        frames.push_back(at);
    Bytes spoilt = adts;
    spoilt[frames[40] + 2] ^= 0x24;  // sampling_frequency_index 3 (48 kHz) becomes 10 (11.025 kHz)
    const CommandResult copied = transcode("--audio copy " + dir.write("spoilt.aac", spoilt) + " " + dir / "out.m4a");
    ASSERT_TRUE(copied.silent_success()) << copied.messages;
    EXPECT_EQ(ffprobe("-count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + dir / "out.m4a"),
              std::to_string(frames.size() - 1));

    // Of the fixed header, private_bit, original_copy and home tell the decoder nothing: a frame in which damage
    // flipped them was lost all the same, and now is not.
    Bytes harmless = adts;
    harmless[frames[40] + 2] ^= 0x02;
    harmless[frames[41] + 3] ^= 0x20;
    harmless[frames[42] + 3] ^= 0x10;
    ASSERT_TRUE(
        transcode("--audio copy " + dir.write("harmless.aac", harmless) + " " + dir / "harmless.m4a").silent_success());
    EXPECT_EQ(ffprobe("-count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + dir / "harmless.m4a"),
              std::to_string(frames.size()));

    Bytes changing = adts;
    changing.insert(changing.end(), other.begin(), other.end());
    const CommandResult decoded =
        transcode("--audio pcm " + dir.write("changing.aac", changing) + " " + dir / "out.wav");
    ASSERT_TRUE(decoded.silent_success()) << decoded.messages;
    EXPECT_NEAR(ffmpeg_decode_audio(dir / "out.wav").size() / 48000.0, 3.0, 0.1);
}

// The first frame is no exception. One whose fixed header damage changed, while the frames behind it agree, began the
// stream and described it: a reserved profile, or a channel configuration that no element in the frame fills, failed
// the whole job. It is damage, and the sound is the rest of the stream's.
TEST(AacJobs, AFirstFrameOfOtherParametersIsDamage) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=f=440:r=48000:d=1 -ac 2 " + dir / "tone.wav");
    // Our encoder's frames are of MPEG-2, whose profile 3 is reserved (ISO/IEC 13818-7 6.2.1), and carry a CRC.
    const std::string clean = dir / "clean.aac";
    ASSERT_TRUE(transcode(dir / "tone.wav" + " " + clean).silent_success());
    ASSERT_TRUE(transcode("--audio pcm " + clean + " " + clean + ".wav").silent_success());
    const size_t samples = ffmpeg_decode_audio(clean + ".wav").size();
    using Spoil = void (*)(uint8_t * header);
    for (const auto& [name, spoil] : {std::pair{"profile", Spoil{[](uint8_t* header) { header[2] |= 0xC0; }}},
                                      {"channels", Spoil{[](uint8_t* header) {
                                           header[2] &= 0xFE;
                                           header[3] &= 0x3F;
                                       }}}}) {
        Bytes bytes = read_file(clean);
        spoil(bytes.data());
        const std::string in = dir.write(std::string(name) + ".aac", bytes);
        const CommandResult decoded = transcode("--audio pcm " + in + " " + in + ".wav");
        ASSERT_TRUE(decoded.silent_success()) << name << ": " << decoded.messages;
        EXPECT_EQ(ffmpeg_decode_audio(in + ".wav").size(), samples - 2 * 1024) << name;
    }
}

// Lossless sound from a seek on is what the whole stream decodes to from there, decoded or copied: the frames count
// from the stream's start, as its configuration counts its samples, so the short last frame keeps its length; a copy
// holds the random access unit that plays at the seek time and those behind, its configuration counts only their
// samples and leaves out the CRC of the whole stream, and its edit presents them from the seek time. Counted from the
// first frame after the seek, the last came out at full length, garbled and then silent, and a copy said so to every
// player. A sample of several frames, a random access unit, times each of them: all had its time, and the seek left
// none. A seek into the last sample copies that one, where the copy had held the track from its start.
TEST(AacJobs, LosslessSoundFromASeekIsTheRestOfTheWholeStream) {
    namespace lossless = kvx::aac::lossless;
    const TempDir dir;
    for (const int random_access : {1, 4, 0}) {
        SCOPED_TRACE(random_access);
        lossless::Tools tools{.frame_length = 2048, .frames = 96, .last_length = 253, .random_access = random_access};
        const std::vector<Bytes> frames = lossless::frames_of(tools);
        const auto file = [&](const std::string& name) {
            return dir.write(name, lossless::mp4_of(tools, lossless::audio_specific_config(tools), frames, true));
        };
        const std::vector<int16_t> whole = ffmpeg_decode_audio(file("plain.m4a"));
        ASSERT_EQ(whole.size(), size_t{2} * tools.samples());
        tools.crc_enabled = true;
        kvx::crc32_reflected(reinterpret_cast<const uint8_t*>(whole.data()), static_cast<int>(2 * whole.size()),
                             &tools.crc);
        const std::string in = file("in.m4a");

        // Within the 44th frame, the 91st, and the last, after the start of the track's last sample.
        for (const int seek_sample : {90000, 185328, 194640}) {
            const std::string seek = std::to_string(seek_sample / 48000.0);
            SCOPED_TRACE(seek);
            const auto rest_from = [&](int sample) {
                return std::vector<int16_t>(whole.begin() + 2 * sample, whole.end());
            };
            const CommandResult decoded =
                transcode("--force --seek " + seek + " --audio pcm " + in + " " + dir / "out.wav");
            ASSERT_TRUE(decoded.silent_success()) << decoded.messages;
            EXPECT_EQ(ffmpeg_decode_audio(dir / "out.wav"), rest_from(seek_sample));

            const CommandResult copied =
                transcode("--force --seek " + seek + " --audio copy " + in + " " + dir / "out.m4a");
            ASSERT_TRUE(copied.silent_success()) << copied.messages;
            const int unit = tools.frame_length * (random_access > 0 ? random_access : tools.frames);
            EXPECT_EQ(ffmpeg_decode_audio(dir / "out.m4a", "-ignore_editlist 1 -err_detect crccheck+explode"),
                      rest_from(seek_sample / unit * unit));
            EXPECT_EQ(ffprobe("-show_entries stream=duration_ts -of csv=p=0 " + dir / "out.m4a"),
                      std::to_string(tools.samples() - seek_sample));
        }
    }
}

}  // namespace
}  // namespace jobs
