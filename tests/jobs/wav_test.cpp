#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "jobs/support/job.h"
#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/byte_order.h"
#include "primitives/bitstream/byte_writer.h"
#include "support/damage.h"
#include "support/quality.h"
#include "support/signals.h"

namespace jobs {
namespace {

using testing::HasSubstr;

Bytes chunk(const std::string& id, const Bytes& payload, uint32_t claimed_size = 0) {
    kvx::ByteWriter bytes;
    bytes.text(id);
    bytes.le32(claimed_size ? claimed_size : payload.size());
    bytes.append(payload);
    bytes.fill(payload.size() % 2);
    return bytes.release();
}

Bytes fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits) {
    kvx::ByteWriter bytes;
    bytes.le16(tag);
    bytes.le16(channels);
    bytes.le32(rate);
    bytes.le32(rate * block_align);
    bytes.le16(block_align);
    bytes.le16(bits);
    return chunk("fmt ", bytes.release());
}

/// The format chunk of `fmt`, with a size one byte short of its fields: its last byte, 0, stands where its pad would.
Bytes fmt_one_byte_short(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits) {
    Bytes bytes = fmt(tag, channels, rate, block_align, bits);
    EXPECT_EQ(bytes.back(), 0);
    kvx::store_le<uint32_t>(&bytes[4], static_cast<uint32_t>(bytes.size() - 9));
    return bytes;
}

Bytes list_of(const std::string& type, const std::vector<Bytes>& chunks) {
    Bytes bytes(type.begin(), type.end());
    for (const Bytes& part : chunks) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

Bytes riff(const std::vector<Bytes>& chunks) {
    return chunk("RIFF", list_of("WAVE", chunks));
}

/// Converts a file's samples to `wanted`, without a container.
Outcome decode(const Bytes& file, Bytes& samples, const Ref<AudioStreamInfo>& wanted = audio_of(StreamType::Lpcm)) {
    FallibleStream input(file), output;
    const Outcome outcome =
        run(stream_socket(input, StreamType::Wave), stream_socket(output, StreamType::Lpcm, {wanted}));
    samples = output.bytes;
    return outcome;
}

TEST(Wav, EveryCodingIsCopiedAsTheJudgeReadsIt) {
    const TempDir dir;
    for (const std::string codec : {"pcm_u8", "pcm_s16le", "pcm_f32le", "pcm_f64le", "pcm_alaw", "pcm_mulaw"}) {
        const std::string in = dir / (codec + ".wav"), out = dir / (codec + "-copy.wav");
        ffmpeg("-f lavfi -i sine=r=11025:d=1 -c:a " + codec + " " + in);
        ASSERT_EQ(run(file_socket(in), file_socket(out, {audio_of(StreamType::Unknown)})), kSuccess) << codec;
        const std::string fields = "-of csv -show_entries stream=codec_name,sample_rate,channels,duration_ts ";
        EXPECT_EQ(ffprobe(fields + out), ffprobe(fields + in));
        EXPECT_EQ(ffmpeg_decode_audio(out), ffmpeg_decode_audio(in)) << codec;
    }
}

// The judge writes WAVE_FORMAT_EXTENSIBLE for more than two channels, wide integers and other speakers.
TEST(Wav, ExtensibleFilesKeepTheirCodingAndSpeakers) {
    const TempDir dir;
    for (const auto& [codec, layout] : {std::pair{"pcm_s24le", "5.1"},
                                        {"pcm_s16le", "5.1(side)"},
                                        {"pcm_s16le", "7.1"},
                                        {"pcm_f32le", "3.0"},
                                        {"pcm_s32le", "stereo"},
                                        {"pcm_s24le", "mono"},
                                        {"pcm_u8", "quad"},
                                        {"pcm_mulaw", "5.1"},
                                        {"pcm_alaw", "4.0"}}) {
        std::string name = std::string(codec) + "-" + layout;
        std::erase_if(name, [](char letter) { return letter == '(' || letter == ')'; });
        const std::string in = dir / (name + ".wav");
        SCOPED_TRACE(name);
        ffmpeg("-f lavfi -i sine=r=44100:d=0.3 -af 'aformat=channel_layouts=" + std::string(layout) + "' -c:a " +
               codec + " " + in);
        const std::string fields =
            "-of csv -show_entries stream=codec_name,sample_rate,channels,channel_layout,bits_per_sample,duration_ts ";
        ASSERT_EQ(run(file_socket(in), file_socket(dir / (name + "-copy.wav"), {audio_of(StreamType::Unknown)})),
                  kSuccess);
        EXPECT_EQ(ffprobe(fields + dir / (name + "-copy.wav")), ffprobe(fields + in));
        EXPECT_EQ(ffmpeg_decode_audio(dir / (name + "-copy.wav")), ffmpeg_decode_audio(in));
    }
}

Bytes extensible_fmt(uint16_t coding, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask,
                     uint16_t guid_data2 = 0) {
    const uint16_t block_align = channels * bits / 8;
    kvx::ByteWriter bytes;
    for (const uint16_t field : {uint16_t{0xFFFE}, channels}) bytes.le16(field);
    bytes.le32(rate);
    bytes.le32(rate * block_align);
    for (const uint16_t field : {block_align, bits, uint16_t{22}, bits}) bytes.le16(field);
    bytes.le32(mask);
    // KSDATAFORMAT_SUBTYPE_PCM and its kin: {0000TTTT-0000-0010-8000-00AA00389B71}.
    bytes.le32(coding);
    for (const uint16_t field : {guid_data2, uint16_t{0x0010}}) bytes.le16(field);
    for (const uint8_t byte : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) bytes.u8(byte);
    return chunk("fmt ", bytes.release());
}

TEST(Wav, WidePcmAndOtherSpeakersAreWrittenInTheExtensibleForm) {
    using namespace ChannelLayout;
    const Bytes samples = random_bytes(6 * 3 * 4);
    struct Case {
        Ref<AudioStreamInfo> format;
        Bytes fmt;
    };
    const auto with_layout = [](Ref<AudioStreamInfo> audio, int layout) {
        audio->setChannelLayout(layout);
        return audio;
    };
    const Case cases[] = {
        {pcm(48000, 6, 24), extensible_fmt(1, 6, 48000, 24, 0x3F)},
        {pcm(48000, 2, 24), extensible_fmt(1, 2, 48000, 24, 0x3)},
        {with_layout(pcm(48000, 2, 16), FrontCenter | BackCenter), extensible_fmt(1, 2, 48000, 16, 0x104)},
        {with_layout(pcm(48000, 3, 16), Stereo | FrontCenter), extensible_fmt(1, 3, 48000, 16, 0x7)},
        {pcm(48000, 2, 16), fmt(1, 2, 48000, 4, 16)},
    };
    for (const auto& [format, expected_fmt] : cases) {
        SCOPED_TRACE(format->channels());
        FallibleStream file;
        Job(host_socket({format}), stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)}))
            .push_and_pull({{samples}});
        EXPECT_EQ(file.bytes, riff({expected_fmt, chunk("data", samples)}));
    }
    FallibleStream file;
    Job(host_socket({pcm(8000, 4, 32, PcmFlags::Float)}),
        stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)}))
        .push_and_pull({{samples}});
    EXPECT_EQ(file.bytes,
              riff({extensible_fmt(3, 4, 8000, 32, 0x107), chunk("fact", {4, 0, 0, 0}), chunk("data", samples)}));
}

TEST(Wav, TheExtensibleFormNamesItsCodingAndSpeakers) {
    const Bytes samples = random_bytes(6 * 2 * 10);
    const auto speakers_of = [](const Bytes& file) {
        FallibleStream stream(file);
        const auto info = adopt(crv_create_media_info());
        info->setInputStream(&stream);
        info->setInputStreamType(StreamType::Wave);
        EXPECT_TRUE(info->open());
        const auto* audio = static_cast<const AudioStreamInfo*>(info->streams()->at(0));
        return std::pair{audio->streamType(), audio->channelLayout()};
    };
    struct Case {
        Bytes fmt;
        int stream_type;
        int layout;
    };
    const Case cases[] = {
        {extensible_fmt(1, 6, 48000, 16, 0x60F), StreamType::Lpcm, 0x60F},
        {extensible_fmt(1, 2, 48000, 16, 0x7), StreamType::Lpcm, 0x3},   // bits beyond the channels are ignored
        {extensible_fmt(1, 6, 48000, 16, 0x3), StreamType::Lpcm, 0x3F},  // too few: the usual speakers
        {extensible_fmt(6, 2, 8000, 8, 0x3), StreamType::AlawPcm, 0x3},
        {extensible_fmt(7, 1, 8000, 8, 0x4), StreamType::MulawPcm, 0x4},
        {extensible_fmt(1, 2, 48000, 16, 0x3, 0x0721), StreamType::Unknown, 0x3},  // a GUID of no format tag
    };
    for (const auto& [format, stream_type, layout] : cases) {
        EXPECT_EQ(speakers_of(riff({format, chunk("data", samples)})), std::pair(stream_type, layout));
    }
}

TEST(Wav, PushedSamplesAreWrittenWithSizesTagsAndPadding) {
    const auto title = adopt(crv_create_meta_attribute());
    title->setName("Title");
    title->setValue(u"é");
    const auto metadata = adopt(crv_create_metadata());
    metadata->attributes()->add(title.get());
    FallibleStream file;
    const Socket output = stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)});
    output->setMetadata(metadata.get());

    Job(host_socket({pcm(8000, 1, 8)}), output).push_and_pull({{{0x80, 0x00, 0x7F}}});

    Bytes info = list_of("INFO", {chunk("INAM", {0xC3, 0xA9, 0})});
    info.pop_back();
    EXPECT_EQ(file.bytes, riff({chunk("LIST", info), fmt(1, 1, 8000, 1, 8), chunk("data", {0x00, 0x80, 0xFF})}));
}

TEST(Wav, FloatsKeepTheirFormatAndGetAFactChunk) {
    const Bytes samples = bytes_of(std::vector{0.5f, -2.0f});
    FallibleStream file;
    Job(host_socket({pcm(8000, 1, 32, PcmFlags::Float)}),
        stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)}))
        .push_and_pull({{samples}});
    EXPECT_EQ(file.bytes, riff({fmt(3, 1, 8000, 4, 32), chunk("fact", {2, 0, 0, 0}), chunk("data", samples)}));
}

// A job closed before any sample has written no sound, which fails it; the file is still finished as a WAV file.
TEST(Wav, ClosingWithoutSamplesFailsTheJobAndLeavesAValidEmptyFile) {
    FallibleStream file;
    Job job(host_socket({pcm(8000, 2)}), stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)}));
    ASSERT_TRUE(job->open());
    job->close();
    EXPECT_EQ(job.outcome(), codec_error(CodecError::Failed));
    EXPECT_EQ(file.bytes, riff({fmt(1, 2, 8000, 4, 16), chunk("data", {})}));
}

TEST(Wav, RefusesPicturesASecondStreamAndAStreamThatCannotSeek) {
    FallibleStream file, pipe, samples(Bytes(100));
    const Ref<StreamInfo> copy = audio_of(StreamType::Lpcm);
    Job two_streams(host_socket({pcm(8000, 1), pcm(8000, 1)}), stream_socket(file, StreamType::Wave, {copy, copy}));
    EXPECT_EQ(two_streams.run(), codec_error(CodecError::InvalidParams));
    Job pictures(host_socket({raw_video(64, 48)}), stream_socket(file, StreamType::Wave, {raw_video(64, 48)}));
    EXPECT_TRUE(refused(pictures.run(), codec_error(CodecError::Unsupported),
                        {"a WAV file can't carry UncompressedVideo (stream 0)"}));

    pipe.seekable = false;
    EXPECT_EQ(
        run(stream_socket(samples, StreamType::Lpcm, {pcm(8000, 1)}), stream_socket(pipe, StreamType::Wave, {copy})),
        codec_error(CodecError::StreamSeek));
}

// What the "fmt " chunk has no fields for is refused by its values.
TEST(Wav, RefusesSamplesThatItsFormatChunkCannotDescribe) {
    for (const auto& [channels, bits, refusal] :
         {std::tuple{2, 12, "The \"fmt \" chunk of a WAV file can't describe 2 channels of 12 bits at 8000 Hz."},
          {65, 16, "can't describe 65 channels of 16 bits at 8000 Hz."}}) {
        FallibleStream file;
        const Outcome outcome = run(host_socket({pcm(8000, channels, bits)}),
                                    stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)}));
        EXPECT_TRUE(refused(outcome, codec_error(CodecError::InvalidParams), {refusal}));
    }
}

TEST(Wav, FailsBeforeItsSizesOverflow) {
    const Bytes block(1 << 20);
    const auto sample = sample_of(block);
    FallibleStream file;
    file.kept_bytes = 44;
    Job job(host_socket({pcm(48000, 2)}), stream_socket(file, StreamType::Wave, {audio_of(StreamType::Lpcm)}));
    ASSERT_TRUE(job->open());

    int blocks = 0;
    while (blocks < 5000 && sample->buffer()->setData(0, 1 << 20) && job->push(0, sample.get())) ++blocks;
    EXPECT_EQ(blocks, 4095);
    EXPECT_THAT(job.outcome().text, HasSubstr("4 GiB"));
    job->close();
    EXPECT_EQ(kvx::ByteCursor(std::span(file.bytes).subspan(40)).le32(), 4095u << 20);
}

TEST(Wav, FindsItsSamplesAmongOtherChunks) {
    const Bytes samples = random_bytes(5000);
    const Bytes format = fmt(1, 2, 44100, 4, 16), data = chunk("data", samples);
    // As a recorder leaves the file when it stops before it can write the sizes.
    Bytes unfinished = riff({format, data});
    std::fill_n(unfinished.begin() + 4, 4, 0);
    std::fill_n(unfinished.end() - data.size() + 4, 4, 0);
    const Bytes files[] = {
        riff({chunk("odd ", {1, 2, 3}), format, data, chunk("LIST", list_of("INFO", {chunk("INAM", {'a', 0})}))}),
        riff({data, format}),
        riff({format, chunk("data", samples, 0xFFFFFFFF)}),
        unfinished,
        riff({format, data, chunk("LIST", list_of("INFO", {chunk("INAM", {'a'}, 0x70000000)}), 0x7FFFFFF0)}),
        // The id of the data with a bit flipped, to a letter and to a byte that no id holds: the file had no sound.
        riff({format, chunk("dcta", samples)}),
        riff({chunk("LIST", list_of("INFO", {chunk("INAM", {'a', 0})})), format,
              chunk("\xE4"
                    "ata",
                    samples)}),
    };
    for (const Bytes& file : files) {
        Bytes decoded;
        EXPECT_EQ(decode(file, decoded), kSuccess);
        EXPECT_EQ(decoded, samples);
    }
    // Data of size 0 that a chunk follows is no sound, whether the RIFF size was written or not.
    Bytes empty = riff({format, chunk("data", {}), chunk("LIST", list_of("INFO", {chunk("INAM", {'a', 0})}))});
    for (const bool sized : {true, false}) {
        if (!sized) std::fill_n(empty.begin() + 4, 4, 0);
        Bytes decoded;
        decode(empty, decoded);
        EXPECT_TRUE(decoded.empty()) << decoded.size();
    }
}

// A host's stream may not know its size, as that of a file still being recorded, whether it can seek or not: data
// whose size the writer left 0 or 0xFFFFFFFF runs on to where the reads end, and lasts for a time not known, where it
// was first said to last as many bytes as a position holds, 1.6 million years, and then 0. Data of a size that the
// file states lasts that long.
TEST(Wav, DataOfUnknownSizeRunsOnInAStreamThatDoesNotKnowItsSize) {
    const Bytes samples = random_bytes(5000);
    Bytes file = riff({fmt(1, 2, 44100, 4, 16), chunk("data", samples, UINT32_MAX)});
    for (const uint32_t size : {UINT32_MAX, 0u, 5000u}) {
        for (int at = 0; at < 4; ++at) file.end()[at - std::ssize(samples) - 4] = static_cast<uint8_t>(size >> 8 * at);
        for (const bool seekable : {true, false}) {
            FallibleStream input(file);
            input.tells_size = false;
            input.seekable = seekable;
            const auto info = adopt(crv_create_media_info());
            info->setInputStream(&input);
            info->setInputStreamType(StreamType::Wave);
            ASSERT_TRUE(info->open());
            EXPECT_EQ(info->streams()->at(0)->duration(), size == 5000 ? 5000 / 4 / 44100.0 : kNoTime) << size;
        }
        FallibleStream input(file), output;
        input.tells_size = false;
        EXPECT_EQ(run(stream_socket(input, StreamType::Wave),
                      stream_socket(output, StreamType::Lpcm, {audio_of(StreamType::Lpcm)})),
                  kSuccess);
        EXPECT_EQ(output.bytes, samples);
    }
}

// MPEG audio in the data chunk is cut into its frames, whatever the header says of blocks and rates, and nothing of the
// chunks around it is taken for frames. The judge itself reads the data in blocks, and so can't find the frames in
// blocks of one byte: files made here are held against its reading of their frames alone.
TEST(Wav, MpegAudioIsReadFrameByFrame) {
    const TempDir dir;
    const std::string tone = "-f lavfi -i sine=f=440:r=48000:d=1 ", other_tone = "-f lavfi -i sine=f=1000:r=48000:d=1 ";
    const Bytes mp3 = ffmpeg(tone + "-c:a libmp3lame -write_xing 0 -f mp3 -");
    const Bytes mp2 = ffmpeg(tone + "-c:a mp2 -f mp2 -"), other_mp2 = ffmpeg(other_tone + "-c:a mp2 -f mp2 -");
    const Bytes judge_mp3 = ffmpeg(tone + "-c:a libmp3lame -f wav -"), judge_mp2 = ffmpeg(tone + "-c:a mp2 -f wav -");
    kvx::ByteWriter frame_count;
    frame_count.le32(48000);
    struct Case {
        const char* name;
        Bytes file;
        Bytes frames;  ///< As the judge reads them.
        const char* kind_of_frames;
    };
    const Case cases[] = {
        {"MP3 as the judge writes it", judge_mp3, judge_mp3, "wav"},
        {"MP2 as the judge writes it", judge_mp2, judge_mp2, "wav"},
        {"MP3 in blocks of one byte, without a byte rate",
         riff({fmt(0x55, 1, 48000, 1, 0), chunk("fact", frame_count.release()), chunk("data", mp3)}), mp3, "mp3"},
        {"MP2 with the frames of another stream in a chunk behind the data",
         riff({fmt(0x50, 1, 48000, 1, 0), chunk("data", mp2), chunk("next", other_mp2)}), mp2, "mp2"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string input = dir.write("in.wav", test.file), decoded = dir / "out.wav", copy = dir / "copy.mp3";
        const std::vector<int16_t> theirs =
            ffmpeg_decode_audio(dir.write(std::string("frames.") + test.kind_of_frames, test.frames));
        ASSERT_GE(theirs.size(), 48000u);
        ASSERT_TRUE(transcode("--force --audio pcm " + input + " " + decoded).silent_success());
        const std::vector<int16_t> ours = ffmpeg_decode_audio(decoded);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_GT(snr(theirs, ours), 60);
        ASSERT_TRUE(transcode("--force --audio copy " + input + " " + copy).silent_success());
        EXPECT_EQ(ffmpeg_decode_audio(copy), theirs);
    }
}

// A fault is named with the byte where its chunk begins, and a chunk whose size lands where no chunk begins is named
// as the damaged one.
TEST(Wav, RefusesHeadersThatMakeNoSense) {
    const Bytes data = chunk("data", Bytes(400));
    const std::tuple<Bytes, Outcome, std::string> cases[] = {
        {riff({data}), codec_error(CodecError::InvalidStream), "The file has no \"fmt \" chunk before its sound."},
        {riff({fmt(1, 2, 44100, 0, 16), data}), codec_error(CodecError::InvalidStream),
         "The \"fmt \" chunk at byte 12 gives 0 as its block size."},
        {riff({fmt(1, 2, 44100, 4, 0), data}), codec_error(CodecError::InvalidStream),
         "The \"fmt \" chunk at byte 12 gives 0 as its sample size."},
        {riff({fmt(1, 2, 0, 4, 16), data}), codec_error(CodecError::InvalidStream),
         "The \"fmt \" chunk at byte 12 gives 0 as its sample rate."},
        {riff({fmt(1, 2, 0xFFFFFFFF, 4, 16), data}), codec_error(CodecError::InvalidStream),
         "The \"fmt \" chunk at byte 12 gives 4294967295 as its sample rate."},
        {riff({fmt(1, 2, 44100, 4, 16), chunk("data", {})}), codec_error(CodecError::InvalidStream),
         "The file has no sound in a \"data\" chunk."},
        {riff({fmt(1, 2, 44100, 4, 16), chunk("LIST", {'a', 'd', 't', 'l'}, 0x7FFFFFF0), data}),
         codec_error(CodecError::InvalidStream),
         "The \"LIST\" chunk at byte 36 gives a size beyond the end of the file, which hides the sound."},
        {riff({fmt(1, 2, 44100, 4, 16), chunk("LIST", {'I', 'N', 'F', 'O'}, 12), chunk("data", Bytes(400, 0x80))}),
         codec_error(CodecError::InvalidStream),
         "The \"LIST\" chunk at byte 36 gives a size that ends at byte 56, where no chunk begins: it is damaged."},
        {riff({fmt(1, 60000, 1, 60000, 8), data}), codec_error(CodecError::InvalidParams), ""},
        {riff({fmt(1, 2, 1, 4, 16), data}), codec_error(CodecError::InvalidParams), "the rates lie too far apart."},
        {riff({chunk("fmt ", {1, 0}), data}), codec_error(CodecError::InvalidStream),
         "The \"fmt \" chunk at byte 12 holds 2 bytes, too few for its fields: it is damaged."},
        {riff({fmt(0, 2, 44100, 4, 16), data}), codec_error(CodecError::InvalidStream),
         "The \"fmt \" chunk at byte 12 gives 0 as its format tag."},
        {riff({fmt(0xFFFE, 2, 44100, 4, 16), data}), transcoder_error(TranscoderError::NoCodec), ""},
    };
    for (const auto& [file, expected, reason] : cases) {
        Bytes decoded;
        const Outcome outcome = decode(file, decoded, pcm(48000, 0));
        EXPECT_EQ(outcome, expected);
        EXPECT_THAT(outcome.text, testing::HasSubstr(reason));
    }
}

TEST(Wav, AnRf64FileIsRefusedByItsForm) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=d=0.2 -rf64 always " + dir / "in.wav");
    const Outcome outcome = run(file_socket(dir / "in.wav"), file_socket(dir / "out.pcm", {pcm(48000, 0)}));
    EXPECT_TRUE(refused(outcome, codec_error(CodecError::Unsupported),
                        {"is RF64, the form of WAV beyond 4 GiB, which is not read here"}));
}

// A recording beyond 4 GiB keeps the size 0xFFFFFFFF that a writer put there for "unknown", as the data's size can't
// say more: the sound runs on to the end of the file, where the 4 GiB that the size would name end before it. The file
// is sparse, and holds one second that is not silence at its end.
TEST(Wav, DataOfUnknownSizeBeyond4GiBRunsToTheEnd) {
    const TempDir dir;
    constexpr uint64_t kSecond = 16000;
    constexpr uint64_t kDataSize = (uint64_t{1} << 32) + kSecond;
    const std::string path = dir.write("in.wav", riff({fmt(1, 1, 8000, 2, 16), chunk("data", {}, UINT32_MAX)}));
    const Bytes last_second = bytes_of(tones({440}, 8000, 8000));
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(44 + kDataSize - kSecond));
        file.write(reinterpret_cast<const char*>(last_second.data()), std::ssize(last_second));
    }
    ASSERT_EQ(std::filesystem::file_size(path), 44 + kDataSize);
    EXPECT_NEAR(probed_duration(probe(path).text(), "a"), kDataSize / 16000.0, 0.5);  // six digits

    const Socket input = file_socket(path);
    input->setSeekTime(static_cast<double>(kDataSize - kSecond) / 16000);
    Job job(input, host_socket({audio_of(StreamType::Lpcm)}));
    ASSERT_TRUE(job->open());
    EXPECT_EQ(joined(job.pull_all()), last_second);
}

// The systems demultiplexer reads WAVE too, for a host that names the file a program stream.
TEST(Wav, BothReadersJudgeTheFormatChunkAlike) {
    const Bytes data = chunk("data", Bytes(400));
    const Bytes mp2 = chunk("data", ffmpeg("-f lavfi -i sine=r=48000:d=0.1 -c:a mp2 -f mp2 -"));
    const std::pair<Bytes, bool> cases[] = {
        {riff({fmt(1, 2, 44100, 4, 16), data}), true},
        {riff({fmt(0x50, 0, 48000, 0, 0), mp2}), true},  // MPEG audio frames describe themselves
        {riff({fmt(1, 0, 44100, 4, 16), data}), false},
        {riff({fmt(1, 2, 44100, 0, 16), data}), false},
        {riff({fmt(1, 2, 0, 4, 16), data}), false},
        {riff({fmt(1, 2, 0xFFFFFFFF, 4, 16), data}), false},
    };
    for (const auto& [file, sound] : cases) {
        for (const int type : {StreamType::Wave, StreamType::MpegPs}) {
            SCOPED_TRACE(type);
            FallibleStream stream(file);
            const auto info = adopt(crv_create_media_info());
            info->setInputStream(&stream);
            info->setInputStreamType(type);
            EXPECT_EQ(info->open(), sound);
        }
    }
}

/// A channel count or a sample size that damage changed disagrees with the block size, which the byte rate confirms:
/// the sound is read as its other fields tell, in a WAV file as in an AVI stream; and so is a block size that damage
/// changed. In the extensible form, whose extension tells the coding, each was refused. A sample size of 48 bits,
/// which no samples have, told a block of one channel as well as one of 24-bit samples, and was refused. A format
/// chunk whose size damage made a byte short, so that its last byte is the pad byte behind it, was refused as too
/// short for its fields.
TEST(Wav, AFieldOfTheFormatThatDamageChangedIsToldByTheOthers) {
    const TempDir dir;
    const Bytes data = chunk("data", random_bytes(4 * 4410)), wide_data = chunk("data", random_bytes(6 * 4410));
    const Bytes wide = extensible_fmt(1, 2, 44100, 24, 0x3);
    // The offsets of nChannels, nBlockAlign and wBitsPerSample in a format chunk.
    const auto damaged_wide = [&](size_t field, uint16_t value) {
        Bytes format = wide;
        kvx::store_le<uint16_t>(&format[8 + field], value);
        return format;
    };
    constexpr size_t kChannels = 2, kBlockAlign = 12, kBitsPerSample = 14;
    const struct {
        Bytes format;
        bool is_wide;
    } cases[] = {{fmt(1, 2 | 1 << 10, 44100, 4, 16), false},    {fmt(1, 2, 44100, 4, 16 | 1 << 5), false},
                 {damaged_wide(kChannels, 2 | 1 << 10), true},  {damaged_wide(kBitsPerSample, 24 | 1 << 5), true},
                 {damaged_wide(kBlockAlign, 6 | 1 << 4), true}, {damaged_wide(kBlockAlign, 0), true},
                 {damaged_wide(kBitsPerSample, 48), true},      {fmt_one_byte_short(1, 2, 44100, 4, 16), false}};
    const std::string whole = dir.write("whole.wav", riff({fmt(1, 2, 44100, 4, 16), data}));
    const std::string whole_wide = dir.write("whole-wide.wav", riff({wide, wide_data}));
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(index);
        const auto& [format, is_wide] = cases[index];
        const std::string damaged = dir.write("damaged.wav", riff({format, is_wide ? wide_data : data}));
        const CommandResult result = transcode("--force --audio pcm " + damaged + " " + dir / "out.wav");
        ASSERT_TRUE(result.silent_success()) << result.messages;
        EXPECT_TRUE(ffmpeg_decode_audio(dir / "out.wav") == ffmpeg_decode_audio(is_wide ? whole_wide : whole));
    }
}

/// Sound that ends within a frame, where the data chunk or the file is cut, ends at the last whole frame: a copy
/// holds what the judge plays of it and nothing that it can't read.
TEST(Wav, ACutLastFrameIsLeftOut) {
    const TempDir dir;
    Bytes data = random_bytes(4 * 4410);
    const std::vector<int16_t> whole =
        ffmpeg_decode_audio(dir.write("whole.wav", riff({fmt(1, 2, 44100, 4, 16), chunk("data", data)})));
    Bytes cut = read_file(dir / "whole.wav");
    cut.pop_back();
    data.resize(data.size() + 3, 0x55);
    for (const auto& [file, frames] :
         {std::pair{riff({fmt(1, 2, 44100, 4, 16), chunk("data", data)}), 4410}, {cut, 4409}}) {
        SCOPED_TRACE(frames);
        const std::string out = dir / "out.wav";
        const CommandResult result = transcode("--force --audio copy " + dir.write("in.wav", file) + " " + out);
        ASSERT_TRUE(result.silent_success()) << result.messages;
        // The judge's decode fails the test at any complaint.
        const std::vector<int16_t> copied = ffmpeg_decode_audio(out);
        EXPECT_TRUE(std::ranges::equal(copied, std::span(whole).first(2 * frames)));
    }
}

TEST(Wav, SurvivesDamage) {
    const Bytes info = chunk("LIST", list_of("INFO", {chunk("INAM", {'a', 'b', 0}), chunk("IART", {'c', 0})}));
    const Bytes files[] = {
        riff({info, fmt(3, 2, 8000, 8, 32), chunk("fact", {8, 0, 0, 0}), chunk("data", random_bytes(64))}),
        riff({extensible_fmt(1, 6, 8000, 24, 0x60F), chunk("data", random_bytes(6 * 3 * 4))}),
    };
    for (const Bytes& file : files) {
        for (const Bytes& damaged : damaged_copies(file, 400)) {
            Bytes decoded;
            decode(damaged, decoded, pcm(0, 1));
        }
    }
}

TEST(Wav, ASeekStartsAtTheExactFrame) {
    const std::vector<int16_t> samples = tones({440, 1000}, 44100, 44100);
    const Bytes bytes = bytes_of(samples);
    FallibleStream file(riff({fmt(1, 2, 44100, 4, 16), chunk("data", bytes)}));
    const Socket input = stream_socket(file, StreamType::Wave);
    input->setSeekTime(0.57);
    Job job(input, host_socket({audio_of(StreamType::Lpcm)}));
    ASSERT_TRUE(job->open());

    const std::vector<Packet> packets = job.pull_all();
    EXPECT_EQ(joined(packets), Bytes(bytes.begin() + 25137 * 4, bytes.end()));
    EXPECT_NEAR(packets.front().start_time, 0, 1e-9);
    EXPECT_NEAR(packets.back().end_time, 0.43, 1e-9);
}

// At or beyond the end of the sound, a seek is refused as it is in every other container, as the end of the input.
TEST(Wav, ASeekBeyondTheEndIsTheEndOfTheInput) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=8000:d=1 " + dir / "in.wav");
    for (const std::string seek : {"1", "1.5"}) {
        SCOPED_TRACE(seek);
        for (const std::string coding : {"", "--audio copy "}) {
            const std::string output = dir / ("out" + seek + ".wav");
            EXPECT_TRUE(refused(transcode("--seek " + seek + " " + coding + dir / "in.wav" + " " + output),
                                {"End of stream (The seek time lies beyond the end of the input. Input #0 (" +
                                 dir / "in.wav" + ") is sought to " + seek + " s, and lasts 1.000 s.)"},
                                output));
        }
    }
}

TEST(Wav, TagsAreProbedAndCarriedOver) {
    const TempDir dir;
    ffmpeg("-f lavfi -i sine=r=8000:d=0.5 -bitexact -metadata title=Größe -metadata artist=Ann " + dir / "in.wav");
    EXPECT_EQ(probe(dir / "in.wav").text(),
              "container: wav\n"
              "stream 0: audio pcm rate=8000 channels=1 bits=16 bitrate=128000 mode=cbr duration=0.5\n"
              "metadata: LeadArtist=Ann\n"
              "metadata: Title=Größe\n");
    ASSERT_EQ(run(file_socket(dir / "in.wav"), file_socket(dir / "out.wav", {pcm(16000, 2)})), kSuccess);
    EXPECT_EQ(ffprobe("-of csv=p=0 -show_entries format_tags=artist,title " + dir / "out.wav"), "Ann,Größe");

    // A whole MP3 file behind a WAV header, as some converters wrap one, brings its ID3 tag along.
    const Bytes mp3 = ffmpeg("-f lavfi -i sine=r=8000:d=0.5 -metadata title=Größe -write_xing 0 -f mp3 -");
    const std::string wrapped = dir.write("mp3.wav", riff({fmt(0x55, 1, 8000, 1, 0), chunk("data", mp3)}));
    EXPECT_THAT(probe(wrapped).text(), HasSubstr("metadata: Title=Größe\n"));
}

}  // namespace
}  // namespace jobs
