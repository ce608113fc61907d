// A container that has no way to carry a codec refuses the job at open, says which stream it can't carry, and leaves no
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>

#include "jobs/support/job.h"
#include "jobs/support/transport_packets.h"
#include "support/signals.h"

namespace jobs {
namespace {

TEST(ContainerRefusals, NameTheContainerAndEachStreamThatItCantCarry) {
    const TempDir dir;
    const std::string clip = "-f lavfi -i testsrc2=s=96x64:r=25:d=0.5 -f lavfi -i sine=r=48000:d=0.5 -ac 2 ";
    const struct {
        std::string recipe, input, output, refusal;
    } cases[] = {
        {clip + "-c:v libx264 -c:a mp2", "h264-mp2.ts", "out.mpg",
         "an MPEG program stream can't carry AVC/H.264 (stream 0)"},
        {clip + "-c:v mpeg2video -c:a mp2", "mpeg2-mp2.ts", "out.m2ts",
         "a BDAV transport stream can't carry MPEG_Audio (stream 1)"},
        {clip + "-c:v mpeg2video -c:a ac3 -f vob", "mpeg2-ac3.mpg", "out.webm",
         "a WebM file can't carry MPEG2_Video (stream 0), AC3 (stream 1)"},
        {clip + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", "mjpeg-pcm.avi", "out.mp4",
         "an MP4 file can't carry LPCM (stream 1)"},
        {clip + "-c:v libvpx -c:a libvorbis", "vp8-vorbis.webm", "out.ts",
         "an MPEG transport stream can't carry VP8 (stream 0), Vorbis (stream 1)"},
        {clip + "-vn -c:a mp2", "mp2.mp2", "out.wav", "a WAV file can't carry MPEG_Audio (stream 0)"},
        // PCM that the discs' form of each stream has no code for is refused by its form, rate, size or channels.
        {clip + "-vn -c:a pcm_f32le", "float.wav", "float.ts",
         "an MPEG transport stream can't carry LPCM (stream 0: PCM is taken as signed little-endian integers only)"},
        {"-f lavfi -i sine=r=44100:d=0.5 -vn -c:a pcm_s16le", "cd.wav", "cd.ts",
         "an MPEG transport stream can't carry LPCM (stream 0: the Blu-ray form codes 48000, 96000 and 192000 Hz, not "
         "44100)"},
        {clip + "-vn -c:a pcm_s32le", "deep.wav", "deep.m2ts",
         "a BDAV transport stream can't carry LPCM (stream 0: the Blu-ray form codes 16, 20 and 24 bits a sample, not "
         "32)"},
        {"-f lavfi -i sine=r=48000:d=0.5 -vn -af 'pan=2.1|c0=c0|c1=c0|c2=c0' -c:a pcm_s16le", "low.wav", "low.m2ts",
         "a BDAV transport stream can't carry LPCM (stream 0: the Blu-ray form has no code for 3 channels (speakers "
         "0xB) at 48000 Hz)"},
        {clip + "-vn -c:a pcm_s32le", "deep.wav", "deep.mpg",
         "an MPEG program stream can't carry LPCM (stream 0: the DVD form codes 16 and 24 bits a sample, not 32)"},
        {clip + "-vn -c:a aac", "aac.aac", "out.ogg", "an Ogg file can't carry AAC (stream 0)"},
        // Containers that are read but not written, and a name that names none.
        {clip + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le", "mjpeg-pcm.avi", "out.avi",
         "Nothing here writes AVI files"},
        {clip + "-vn -c:a pcm_s16le", "pcm.wav", "out.flv", "Nothing here writes FLV files"},
        {clip + "-vn -c:a pcm_s16le", "pcm.wav", "out.xyz",
         "its extension .xyz names no container that is written here"},
    };
    for (const auto& [recipe, input, output, refusal] : cases) {
        SCOPED_TRACE(input + " into " + output);
        ffmpeg(recipe + " " + (dir / input));
        const bool has_video = recipe.find("-vn") == std::string::npos;
        const Pins copy = has_video ? copies() : Pins{audio_of(StreamType::Unknown)};
        const Outcome outcome = run(file_socket(dir / input), file_socket(dir / output, copy));
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                            {refusal, "Output #0 (" + dir / output + ")"}, dir / output));
        EXPECT_TRUE(outcome.text.starts_with("Unsupported format/operation")) << outcome.text;
    }
}

// Of a job's outputs, the one that refuses its stream is named behind the cause, by its file where it has one: its
// format's refusal by the output, an encoder's by the output's stream.
TEST(ContainerRefusals, OfSeveralOutputsTheOneThatRefusesIsNamed) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=48000:d=0.5 -ac 2 -c:a pcm_s16le " + dir / "in.wav");
    const Ref<AudioStreamInfo> starved = audio_of(StreamType::Aac);
    starved->setBitrate(1);
    const struct {
        std::string output;
        Ref<StreamInfo> pin;
        Outcome outcome;
        std::string refusal, named;
    } cases[] = {
        {"out.ogg", audio_of(StreamType::Unknown), codec_error(CodecError::Unsupported),
         "an Ogg file can't carry LPCM (stream 0)", "\nOutput #1 (" + dir / "out.ogg" + ")\nstreams:1"},
        {"out.mp4", starved, codec_error(CodecError::InvalidParams), "AAC has no bit rate of 1 bit/s",
         "\nOutput #1 stream #0 (audio AAC) | aac-enc"},
        {"out.xyz", audio_of(StreamType::Unknown), codec_error(CodecError::Unsupported),
         "Output #1 (" + dir / "out.xyz" + ") has no type, and its extension .xyz names no container", ""},
    };
    for (const auto& [output, pin, outcome, refusal, named] : cases) {
        SCOPED_TRACE(output);
        const Outcome refusing =
            Job({file_socket(dir / "in.wav"), file_socket(dir / "in.wav")},
                {file_socket(dir / "kept.wav", {audio_of(StreamType::Unknown)}), file_socket(dir / output, {pin})})
                .run();
        EXPECT_TRUE(refused(refusing, outcome, {refusal, named}, dir / output));
        EXPECT_FALSE(std::filesystem::exists(dir / "kept.wav"));
    }
}

// An output refuses a codec that it can't carry before an encoder is made for the stream, which may code a picture as
// it opens (seconds of work for a large one): its refusal comes in place of the encoder's, which these pins' bit rate
// of 1 bit/s would have.
TEST(ContainerRefusals, AnOutputRefusesACodecBeforeAnEncoderIsMadeForIt) {
    const TempDir dir;
    ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.2 -f lavfi -i sine=r=48000:d=0.2 -ac 2 -c:v libx264 -c:a aac " +
           dir / "in.mp4");
    const auto starved = [](Ref<StreamInfo> pin) {
        pin->setBitrate(1);
        return pin;
    };
    const struct {
        std::string output;
        Pins pins;
        std::string refusal;
    } cases[] = {
        {"out.ogg", {starved(audio_of(StreamType::Aac))}, "an Ogg file can't carry AAC (stream 0)"},
        {"out.webm",
         {starved(video_of(StreamType::Vc1)), audio_of(StreamType::Vorbis)},
         "a WebM file can't carry VC1 (stream 0)"},
        {"out.mp4",
         {audio_of(StreamType::Aac), starved(video_of(StreamType::H263))},
         "an MP4 file can't carry H.263 (stream 1)"},
        {"out.h264",
         {starved(video_of(StreamType::Mpeg2Video))},
         "An elementary AVC/H.264 file can't carry MPEG2_Video (stream 0)"},
    };
    for (const auto& [output, pins, refusal] : cases) {
        SCOPED_TRACE(output);
        const Outcome outcome = run(file_socket(dir / "in.mp4"), file_socket(dir / output, pins));
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported), {refusal, "Output #0 (" + dir / output},
                            dir / output));
    }
}

// A stream of a coding that nothing here reads is refused with what its container calls the coding.
TEST(ContainerRefusals, AStreamOfACodingThatNothingReadsIsNamedByItsContainer) {
    const TempDir dir;
    const std::string sound = "-f lavfi -i sine=r=44100:d=0.3 ", pictures = "-f lavfi -i testsrc2=s=96x64:r=25:d=0.3 ";
    // A name that the file gives is shown as far as it prints.
    const auto unprintable_codec = [](const std::string& path) {
        Bytes file = read_file(path);
        const std::string_view codec = "A_OPUS";
        const auto at = std::search(file.begin(), file.end(), codec.begin(), codec.end());
        ASSERT_NE(at, file.end());
        at[2] = 0x07;
        write_file(path, file);
    };
    // A track entry whose CodecID element (RFC 9559 5.1.4.1.21) damage has turned into a Void one names no codec.
    const auto unnamed_codec = [](const std::string& path) {
        Bytes file = read_file(path);
        const std::string_view codec = "A_OPUS";
        const auto at = std::search(file.begin(), file.end(), codec.begin(), codec.end());
        ASSERT_NE(at, file.end());
        ASSERT_EQ(at[-2], 0x86);
        at[-2] = 0xEC;
        write_file(path, file);
    };
    // The decoder configuration of an "mp4a" entry names Vorbis by the private object type that old writers gave it.
    const auto private_object_type = [](const std::string& path) {
        Bytes file = read_file(path);
        const std::string_view esds = "esds";
        auto at = std::search(file.begin(), file.end(), esds.begin(), esds.end());
        ASSERT_NE(at, file.end());
        // ISO/IEC 14496-1 7.2.6.5: behind the box's version and flags, the tag and size of the ES_Descriptor, its
        // ES_ID and flags, and the tag and size of the DecoderConfigDescriptor.
        const auto past_size = [](auto size) {
            while (*size & 0x80) ++size;
            return size + 1;
        };
        at = past_size(at + 4 + 4 + 1) + 3;
        ASSERT_EQ(*at, 0x04);
        *past_size(at + 1) = 0xDD;
        write_file(path, file);
    };
    const struct {
        std::string recipe, input, unread;
        std::function<void(const std::string&)> patch = nullptr;
    } cases[] = {
        {sound + "-c:a aac", "dd.m4a",
         "(Audio) is of a coding that nothing here reads. Its sample entry is 'mp4a' of object type 0xDD.",
         private_object_type},
        {sound + "-c:a adpcm_ima_wav", "ima.wav",
         "(Audio) is of a coding that nothing here reads. Its format tag is 0x0011."},
        {sound + "-c:a adpcm_ima_wav", "ima.avi",
         "(Audio) is of a coding that nothing here reads. Its format tag is 0x0011."},
        {sound + "-c:a alac", "alac.m4a",
         "(Audio) is of a coding that nothing here reads. Its sample entry is 'alac'."},
        {sound + "-c:a libopus", "opus.ogg", "(Audio) is of a coding that nothing here reads. Its codec is Opus."},
        {sound + "-c:a flac", "flac.ogg", "(Audio) is of a coding that nothing here reads. Its codec is FLAC."},
        {sound + "-c:a libopus", "opus.webm", "(Audio) is of a coding that nothing here reads. Its codec is A_OPUS."},
        {sound + "-c:a libopus", "bell.webm", "(Audio) is of a coding that nothing here reads. Its codec is A_?PUS.",
         unprintable_codec},
        {sound + "-c:a libopus", "unnamed.webm",
         "(Audio) is of a coding that nothing here reads. The file names no codec for it.", unnamed_codec},
        {pictures + "-c:v huffyuv", "huffyuv.avi",
         "(Video) is of a coding that nothing here reads. Its compression is 'HFYU'."},
        {pictures + "-s 720x576 -pix_fmt yuv420p -c:v dvvideo", "dv.avi",
         "(Video) is of a coding that nothing here reads. Its compression is 'dvsd'."},
        // A coding that the container names and nothing here decodes.
        {pictures + "-c:v libtheora", "theora.ogg", "(video Theora) is of a coding that nothing here decodes."},
        // A phone's 3GPP speech, with and without the configuration box that only the narrow-band entry gets.
        {sound + "-ar 8000 -ac 1 -c:a libopencore_amrnb -f 3gp", "amr.m4a",
         "(audio AMRNB) is of a coding that nothing here decodes."},
        {sound + "-ar 16000 -ac 1 -c:a libvo_amrwbenc -f 3gp", "amr-wb.m4a",
         "(audio AMRWB) is of a coding that nothing here decodes."},
    };
    for (const auto& [recipe, input, unread, patch] : cases) {
        SCOPED_TRACE(input);
        ffmpeg(recipe + " " + dir / input);
        if (patch) patch(dir / input);
        const bool is_video = recipe.starts_with(pictures);
        const Pins pins = is_video ? Pins{video_of(StreamType::UncompressedVideo)} : Pins{audio_of(StreamType::Lpcm)};
        const Outcome outcome =
            run(file_socket(dir / input), file_socket(dir / (is_video ? "out.yuv" : "out.wav"), pins));
        EXPECT_TRUE(refused(outcome, transcoder_error(TranscoderError::NoCodec),
                            {"Input #0 (" + dir / input + ") stream #0 " + unread}));
    }
}

// Gives the E-AC-3 of a DVB transport stream the descriptor of AC-3 in each copy of the programme's map (which ffmpeg
// puts on PID 0x1000, in one packet), so that only the frames tell what it is.
void label_enhanced_ac3_as_ac3(const std::string& path) {
    constexpr size_t kPacketSize = 188;
    constexpr uint8_t kAc3Tag = 0x6A, kEnhancedAc3Tag = 0x7A;
    Bytes file = read_file(path);
    int relabelled = 0;
    for (size_t at = 0; at + kPacketSize <= file.size(); at += kPacketSize) {
        uint8_t* const packet = &file[at];
        if (((packet[1] & 0x1F) << 8 | packet[2]) != 0x1000 || !(packet[1] & 0x40)) continue;
        uint8_t* const section = packet + 5 + packet[4];
        const size_t crc_at = 3 + ((section[1] & 0x0F) << 8 | section[2]) - 4;
        for (size_t entry = 12 + ((section[10] & 0x0F) << 8 | section[11]); entry + 5 <= crc_at;) {
            const size_t end = entry + 5 + ((section[entry + 3] & 0x0F) << 8 | section[entry + 4]);
            for (size_t descriptor = entry + 5; descriptor + 2 <= end; descriptor += 2 + section[descriptor + 1]) {
                if (section[descriptor] != kEnhancedAc3Tag) continue;
                section[descriptor] = kAc3Tag;
                ++relabelled;
            }
            entry = end;
        }
        const uint32_t crc = section_crc({section, crc_at});
        for (int i = 0; i < 4; ++i) section[crc_at + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    ASSERT_GT(relabelled, 0);
    write_file(path, file);
}

/// Spoils the major sync of MLP that opens the first packet of private stream 1, as damage, or a recording that begins
/// within a stream, leaves its first packet without one.
void spoil_first_major_sync(const std::string& path) {
    constexpr size_t kPacketSize = 188;
    constexpr uint8_t kPrivateStream1 = 0xBD;
    Bytes file = read_file(path);
    for (size_t at = 0; at + kPacketSize <= file.size(); at += kPacketSize) {
        const uint8_t* const packet = &file[at];
        if (!(packet[1] & 0x40) || !(packet[3] & 0x10)) continue;
        const size_t pes = 4 + (packet[3] & 0x20 ? 1 + packet[4] : 0);
        if (packet[pes + 3] != kPrivateStream1) continue;
        // Behind the access unit's length and time.
        std::fill_n(&file[at + pes + 9 + packet[pes + 8] + 4], 4, uint8_t{0});
        return write_file(path, file);
    }
    FAIL() << "no packet of private stream 1";
}

// A container may hold pictures or sound of a coding that nothing here reads. A job that wants that stream, decoded
// or copied, fails and names it with its coding; one that wants only the other stream gets it.
TEST(ContainerRefusals, AStreamOfACodingThatNothingReadsIsNamedByTheJobThatWantsIt) {
    const struct {
        const char* codecs;
        const char* name;
        bool video_is_read;
        const char* coding;
        void (*relabel)(const std::string& path) = nullptr;
    } cases[] = {
        {"-c:v huffyuv -c:a pcm_s16le", "in.avi", false, "Its compression is 'HFYU'."},
        // The MPEG-4 coding that came before ISO/IEC 14496-2, under a name that suggests the standard's.
        {"-c:v msmpeg4 -vtag DIV3 -c:a pcm_s16le", "in.avi", false,
         "Its compression is 'DIV3', which is not MPEG-4 Part 2."},
        {"-c:v mpeg4 -c:a adpcm_ms", "in.avi", true, "Its format tag is 0x0002."},
        // G.726 is read in WAV files, whose readers list its tag; those of AVI don't.
        {"-c:v mpeg4 -c:a g726 -ar 8000 -ac 1", "in.avi", true, "Its format tag is 0x0045."},
        {"-c:v prores -c:a pcm_s16le", "in.mov", false, "Its sample entry is 'apcn'."},
        {"-c:v libx264 -c:a libopus -strict -2", "in.mp4", true, "Its sample entry is 'Opus'."},
        {"-c:v libvpx -c:a libopus", "in.webm", true, "Its codec is A_OPUS."},
        {"-c:v libx265 -c:a mp2", "in.ts", false, "Its codec is HEVC."},
        {"-c:v mpeg2video -c:a eac3", "in.ts", true, "Its codec is E-AC-3."},
        // AAC in LOAS/LATM frames, as broadcasts carry it.
        {"-c:v mpeg2video -c:a aac -mpegts_flags latm", "in.ts", true, "Its codec is AAC in the LATM multiplex."},
        // MLP under the stream type of DVD LPCM, whose headers it would give a reserved format: read as PCM, it was
        // noise.
        {"-c:v mpeg2video -c:a truehd -strict -2", "in.ts", true, "Its codec is MLP."},
        // Without the major sync in its first packet, the packets behind tell it.
        {"-c:v mpeg2video -c:a truehd -strict -2", "in.ts", true, "Its codec is MLP.", spoil_first_major_sync},
        // Private data registered as "Opus".
        {"-c:v mpeg2video -c:a libopus", "in.ts", true, "Its codec is Opus."},
        // DVB's private data with the descriptor of E-AC-3 (ETSI EN 300 468 Annex D), and with that of AC-3, whose
        // frames alone say otherwise.
        {"-c:v mpeg2video -c:a eac3 -mpegts_flags system_b", "in.ts", true, "Its codec is E-AC-3."},
        {"-c:v mpeg2video -c:a eac3 -mpegts_flags system_b", "in.ts", true, "", label_enhanced_ac3_as_ac3},
    };
    for (const auto& [codecs, name, video_is_read, coding, relabel] : cases) {
        SCOPED_TRACE(std::string(codecs) + (relabel ? ", relabelled" : ""));
        const TempDir dir;
        const std::string input = dir / name, both = dir / "out.ts";
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=25:d=0.5 -f lavfi -i sine=r=48000:d=0.5 -ac 2 " + std::string(codecs) +
               " " + input);
        if (relabel) relabel(input);
        const std::string unread =
            "Input #0 (" + input + ")" + (video_is_read ? " stream #1 (Audio)" : " stream #0 (Video)");
        for (const Pins& pins : {Pins{video_of(StreamType::H264), audio_of(StreamType::Aac)}, copies()}) {
            const Outcome outcome = run(file_socket(input), file_socket(both, pins));
            EXPECT_TRUE(refused(outcome, transcoder_error(TranscoderError::NoCodec),
                                {unread + " is of a coding that nothing here reads. " + coding}, both));
        }
        if (video_is_read) {
            const std::string pictures = dir / "out.yuv";
            ASSERT_EQ(run(file_socket(input), file_socket(pictures, {video_of(StreamType::UncompressedVideo)})),
                      kSuccess);
            EXPECT_EQ(read_file(pictures).size(), ffmpeg_decode_video(input).size());
        } else {
            const std::string sound = dir / "out.wav";
            ASSERT_EQ(run(file_socket(input), file_socket(sound, {audio_of(StreamType::Lpcm)})), kSuccess);
            const std::vector<int16_t> ours = ffmpeg_decode_audio(sound), theirs = ffmpeg_decode_audio(input);
            // PCM comes out as it went in; coded sound decodes to as many samples.
            if (std::string(codecs).find("pcm") != std::string::npos) {
                EXPECT_EQ(ours, theirs);
            } else {
                EXPECT_EQ(ours.size(), theirs.size());
            }
        }
    }
}

// Whatever refuses a job at open, a file of the job's outputs is left behind only if it was there before.
TEST(ContainerRefusals, AJobThatFailsAtOpenLeavesNoFileOfItsOwn) {
    const TempDir dir;
    const std::string sound = dir / "in.wav", pictures = dir.write("in.yuv", moving_clip(64, 48, 2).bytes);
    ffmpeg("-f lavfi -i sine=r=48000:d=0.2 -ac 2 " + sound);
    Ref<VideoStreamInfo> too_fast = video_of(StreamType::H264);
    too_fast->setFrameRate(1e9);
    const Bytes theirs = {'k', 'e', 'e', 'p'};
    const std::string found = dir.write("found.wav", theirs);
    const struct {
        Socket input;
        std::vector<Socket> outputs;
    } cases[] = {
        // The first output opens, the second refuses.
        {file_socket(sound), {file_socket(dir / "a.wav"), file_socket(dir / "a.ogg", {audio_of(StreamType::Aac)})}},
        {file_socket(sound), {file_socket(dir / "b.mp3", {audio_of(StreamType::Unknown)})}},
        {file_socket(pictures, {raw_video(64, 48)}), {file_socket(dir / "c.mp4", {too_fast})}},
        {file_socket(sound), {file_socket(found)}},
    };
    for (const auto& [input, outputs] : cases) {
        EXPECT_NE(Job({input}, outputs).run(), kSuccess);
        for (const Socket& output : outputs) {
            const std::string path = toUtf8(output->file());
            EXPECT_EQ(std::filesystem::exists(path), path == found) << path;
        }
    }
    EXPECT_EQ(read_file(found), theirs);
}

}  // namespace
}  // namespace jobs
