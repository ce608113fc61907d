#include "encoding.h"
#include "media/audio/aac/decoder/adts_frame_blocks.h"
#include "media/audio/aac/decoder/raw_data_block.h"
#include "media/audio/aac/filter_bank.h"
#include "media/audio/crc16.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::aac {
namespace {

Bytes judge_encode(bool surround, const std::string& options) {
    static const support::TempDir folder;
    static const std::string sources[] = {support::transient_wav(folder), support::surround_wav(folder)};
    return support::ffmpeg("-i " + sources[surround] + " -c:a aac " + options + " -f adts -");
}

const Bytes& short_stream() {
    static const Bytes stream = judge_encode(false, "-t 0.6 -b:a 64k");
    return stream;
}

TEST(AacDecoder, EqualsAnIndependentDecode) {
    const struct {
        bool surround;
        const char* options;
        uint32_t channel_mask;
    } cases[] = {
        {false, "-b:a 128k", 0x3},
        {false, "-aac_pce 1", 0x3},
        {false, "-t 1 -ar 8000 -ac 1", 0x4},
        {false, "-t 1 -ar 7350", 0x3},
        {false, "-t 1 -ar 96000 -b:a 40k", 0x3},
        {true, "", 0x3F},
        {true, "-t 0.5 -af aformat=channel_layouts=3.0", 0x7},
        {true, "-t 0.5 -af aformat=channel_layouts=4.0", 0x107},
        {true, "-t 0.5 -af aformat=channel_layouts=5.0", 0x37},
        {true, "-t 0.5 -af 'pan=7.1|c0=c0|c1=c1|c2=c2|c3=c3|c4=c4|c5=c5|c6=c0+c4|c7=c1+c5'", 0x63F},
    };
    for (const auto& [surround, options, channel_mask] : cases) {
        SCOPED_TRACE(options);
        const Bytes stream = judge_encode(surround, std::string("-aac_pns 0 ") + options);
        const Decoded decoded = decode(stream);
        EXPECT_EQ(decoded.damaged, 0);
        EXPECT_EQ(decoded.info.output.channel_mask, channel_mask);
        EXPECT_LE(support::max_error(judge_decode(stream), decoded.pcm), 1);
    }
}

// The predictors feed rounded values back, so two decoders drift apart by more than the last bit.
TEST(AacDecoder, PredictsAsAnIndependentDecoderDoes) {
    for (const std::string tool : {"aac_main -aac_pred 1 -aac_is 0", "aac_ltp -aac_ltp 1"}) {
        SCOPED_TRACE(tool);
        const Bytes stream = judge_encode(false, "-aac_pns 0 -strict -2 -profile:a " + tool);
        const Decoded decoded = decode(stream);
        EXPECT_EQ(decoded.damaged, 0);
        EXPECT_GE(support::snr(judge_decode(stream), decoded.pcm), 50);
        for (const Bytes& damaged : support::damaged_copies(ByteSpan(stream).first(8000), 40)) decode(damaged);
    }
}

/// The energy, in dB, of the right channel in sixteen bands of equal width.
std::array<double, 16> band_levels(const Pcm& pcm) {
    std::array<double, 16> levels{};
    Frame previous{}, current, spectrum;
    for (size_t start = 0; start < pcm.size(); start += 2 * kFrameLength, previous = current) {
        for (int i = 0; i < kFrameLength; ++i) current[i] = pcm[start + 2 * i + 1];
        AACFilterBank::shared().forward(previous, current, {}, spectrum);
        for (int i = 0; i < kFrameLength; ++i) levels[i / 64] += spectrum[i] * spectrum[i];
    }
    for (double& level : levels) level = 10 * std::log10(level);
    return levels;
}

TEST(AacDecoder, SubstitutedNoiseHasTheRightEnergy) {
    const Bytes stream = judge_encode(false, "-b:a 48k");
    const Pcm reference = judge_decode(stream);
    const Pcm decoded = decode(stream).pcm;
    ASSERT_EQ(decoded.size(), reference.size());
    EXPECT_LE(support::max_error(band_levels(reference), band_levels(decoded)), 1);
}

TEST(AacDecoder, DecodesAccessUnitsByTheirConfiguration) {
    const Pcm expected = decode(short_stream()).pcm;
    const Bytes stereo = {0x12, 0x10}, claims_mono = {0x12, 0x08}, program = {0x12, 0, 0x05, 0x04, 0, 0, 0x20, 0};
    for (const Bytes& config : {stereo, claims_mono, program}) {
        AACDecoder decoder;
        ASSERT_EQ(init_with_config(decoder, config), Status::kOk);
        Decoded decoded;
        for (const Bytes& unit : payloads_of(short_stream())) decode_into(decoded, decoder, unit);
        EXPECT_EQ(decoded.pcm, expected);

        decoded = {};
        decode_into(decoded, decoder, ByteSpan(payloads_of(short_stream())[5]).first(20));
        EXPECT_EQ(decoded.damaged, 1);
        EXPECT_EQ(decoded.pcm, Pcm(2 * kFrameLength));
    }
}

TEST(AacDecoder, RefusesWhatItCannotDecode) {
    AACDecoder decoder;
    EXPECT_EQ(init_with_config(decoder, Bytes{0x12, 0x14}), Status::kUnsupported) << "960 samples";
    EXPECT_EQ(init_with_config(decoder, Bytes{0xBA, 0x31, 0x00}), Status::kInvalidParams) << "low delay";
    EXPECT_EQ(init_with_config(decoder, Bytes{0x16, 0x90}), Status::kInvalidParams) << "a reserved rate";
    AACDecoderParams params;
    params.input.stream_type = AudioStreamType::kAacMp4;
    EXPECT_EQ(decoder.Init(&params), Status::kOutOfRange);

    const Bytes junk(100, 1);
    MediaData in(junk), out(40960);
    EXPECT_EQ(decoder.ProcessFrame(&in, &out), Status::kNotInitialized);
    params = {};
    decoder.Init(&params);
    EXPECT_EQ(decoder.ProcessFrame(&in, &out), Status::kUnsupported);
    EXPECT_EQ(decoder.GetInfo(&params), Status::kNothingDecoded);
    EXPECT_EQ(params.suggested_input_size, 7680);
    EXPECT_EQ(params.suggested_output_size, 40960);
}

TEST(AacDecoder, WaitsForInputAndRoomWithoutLosingAnything) {
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 34};
    tag.resize(300, 0xFF);
    const Bytes stream = joined({tag, short_stream()});
    AACDecoder decoder;
    AACDecoderParams params;
    decoder.Init(&params);

    Bytes pcm;
    MediaData in(stream.size()), cramped(4095), out(4096);
    for (size_t fed = 0; fed < stream.size(); fed += 7) {
        in.Append(ByteSpan(stream).subspan(fed, std::min<size_t>(7, stream.size() - fed)));
        const Status status = decoder.ProcessFrame(&in, &cramped);
        if (status == Status::kNeedMoreInput) continue;
        ASSERT_EQ(status, Status::kBufferTooSmall);
        ASSERT_EQ(decoder.ProcessFrame(&in, &out), Status::kOk);
        EXPECT_NEAR(out.StartTime(), static_cast<double>(pcm.size()) / 4 / 44100, 1e-9);
        pcm.insert(pcm.end(), out.Data().begin(), out.Data().end());
    }
    EXPECT_EQ(support::samples_of<int16_t>(pcm), decode(short_stream()).pcm);
}

TEST(AacDecoder, ResetForgetsTheOverlapAndTheClock) {
    const Bytes stream = judge_encode(false, "-t 0.2 -aac_pns 0");
    AACDecoder decoder;
    AACDecoderParams params;
    decoder.Init(&params);
    Decoded cut, whole;
    decode_into(cut, decoder, ByteSpan(stream).first(stream.size() / 2));
    decoder.Reset();
    decode_into(whole, decoder, stream);
    EXPECT_EQ(whole.pcm, decode(stream).pcm);
    float seconds = 0;
    decoder.GetDuration(seconds);
    EXPECT_FLOAT_EQ(seconds, static_cast<float>(whole.pcm.size()) / 2 / 44100);
}

// An MP4 configuration may not tell the channels truthfully, so a first block of other elements gives the layout. But
// a first block that holds some of the configuration's elements and nothing else may be one that damage cut short:
// the layout gives way only where the block behind it agrees. Five channels and the LFE played as one, for good.
TEST(AacDecoder, AFirstBlockThatLacksSomeOfTheConfiguredElementsLeavesTheLayout) {
    const Bytes surround = judge_encode(true, "-t 0.2"), mono = judge_encode(true, "-t 0.1 -ac 1");
    std::vector<Bytes> units = payloads_of(surround);
    ASSERT_GT(units.size(), 4u);
    const Bytes config = aac_write_audio_specific_config(*audio_specific_config_of_adts_frame(surround));
    // A block of the center's element alone in place of the first block, or of the first two, whose silence takes
    // the layout of the configuration.
    const struct {
        size_t lacking;
        int channels;
        size_t samples;
    } cases[] = {{1, 6, units.size() * kFrameLength * 6}, {2, 1, (units.size() + 5) * kFrameLength}};
    for (const auto& [lacking, channels, samples] : cases) {
        SCOPED_TRACE(lacking);
        AACDecoder decoder;
        ASSERT_EQ(init_with_config(decoder, config), Status::kOk);
        Decoded decoded;
        for (size_t i = 0; i < lacking; ++i) decode_into(decoded, decoder, payloads_of(mono).front());
        for (size_t i = lacking; i < units.size(); ++i) decode_into(decoded, decoder, units[i]);
        EXPECT_EQ(decoded.info.output.channels, channels);
        EXPECT_EQ(decoded.pcm.size(), samples);
    }
}

TEST(AacDecoder, SurvivesDamage) {
    for (const Bytes& stream : {short_stream(), judge_encode(true, "-t 0.2 -aac_pce 1")})
        for (const Bytes& copy : support::damaged_copies(stream, 400)) decode(copy);

    // Without headers in between, damage reaches all of the block syntax.
    AACDecoder decoder;
    init_with_config(decoder, Bytes{0x12, 0x10});
    for (const Bytes& unit : payloads_of(short_stream())) {
        Decoded decoded;
        for (const Bytes& copy : support::damaged_copies(unit, 200)) decode_into(decoded, decoder, copy);
    }
}

/// The stream's frames of one raw data block each, `count` to a frame (ISO/IEC 14496-3, 1.A.2); blocks that don't
/// fill a last frame are left out. With protection, adts_header_error_check holds the position of every block but the
/// first, from the start of the first, and the CRC of the header and the positions; each block is followed by the CRC
/// of its protected regions.
Bytes joined_frames(ByteSpan stream, int count) {
    AdtsHeader header = *aac_read_adts_header(stream);
    header.number_of_raw_data_blocks_in_frame = count - 1;
    const size_t crc_bytes = header.protection_absent ? 0 : AdtsHeader::kCrcBytes;
    RawDataBlockDecoder parser({aac_adts_object_type(header), scalefactor_bands(header.sampling_frequency_index)});
    const std::vector<Bytes> blocks = payloads_of(stream);
    Bytes frames;
    for (size_t first = 0; first + count <= blocks.size(); first += count) {
        BitWriter frame;
        header.frame_length = header.size();
        for (int i = 0; i < count; ++i) header.frame_length += blocks[first + i].size() + crc_bytes;
        aac_write_adts_header(header, frame);
        if (crc_bytes > 0) {
            for (size_t i = 1, position = 0; i < size_t(count); ++i)
                frame.write(position += blocks[first + i - 1].size() + crc_bytes, 16);
            Crc16 crc;
            crc.update_bits(frame.bytes(), 0, frame.position());
            frame.write(crc.value(), 16);
        }
        for (int i = 0; i < count; ++i) {
            const Bytes& block = blocks[first + i];
            frame.write_bytes(block);
            if (crc_bytes == 0) continue;
            BitReader bits(block);
            EXPECT_TRUE(parser.parse(bits));
            Crc16 crc;
            parser.protected_regions().feed(block, crc);
            frame.write(crc.value(), 16);
        }
        frames.insert(frames.end(), frame.bytes().begin(), frame.bytes().end());
    }
    return frames;
}

// A frame of several raw data blocks decodes as the frames of one that they came from, and a writer that stores one
// to a sample finds them: by their positions where the frame has them, and else by parsing each block. The judge's
// encoder writes no CRCs, this one does.
TEST(AdtsFrames, SeveralRawDataBlocksDecodeAndAreFoundAsFramesOfOneEach) {
    const Bytes protected_stream = joined(
        encode(support::tones(std::vector<double>{441, 1260}, 44100, 44100 / 2, 0.4), settings(2, 44100, 128000)));
    for (const auto& [stream, name] : {std::pair{short_stream(), "unprotected"}, {protected_stream, "protected"}}) {
        SCOPED_TRACE(name);
        constexpr int kBlocks = 3;
        const std::vector<Bytes> blocks = payloads_of(stream);
        const size_t kept = blocks.size() / kBlocks * kBlocks;
        Bytes single;
        ByteSpan rest = stream;
        for (size_t frame = 0; frame < kept; ++frame) {
            const size_t length = aac_read_adts_header(rest)->frame_length;
            single.insert(single.end(), rest.begin(), rest.begin() + static_cast<ptrdiff_t>(length));
            rest = rest.subspan(length);
        }
        Bytes multiple = joined_frames(stream, kBlocks);

        const Decoded decoded = decode(multiple);
        EXPECT_EQ(decoded.damaged, 0);
        EXPECT_EQ(decoded.pcm, decode(single).pcm);

        const auto found_in = [](ByteSpan frames) {
            std::vector<Bytes> found;
            while (const std::optional<AdtsHeader> header = aac_read_adts_header(frames)) {
                for (const ByteSpan block : adts_raw_data_blocks(*header, frames.first(header->frame_length)))
                    found.emplace_back(block.begin(), block.end());
                frames = frames.subspan(header->frame_length);
            }
            return found;
        };
        const std::vector<Bytes> expected(blocks.begin(), blocks.begin() + static_cast<ptrdiff_t>(kept));
        EXPECT_EQ(found_in(multiple), expected);
        if (name == std::string("protected")) {
            // Positions beyond the frame leave the blocks to be parsed.
            for (size_t at = 0; at < multiple.size();
                 at += aac_read_adts_header(ByteSpan(multiple).subspan(at))->frame_length)
                std::fill_n(multiple.begin() + static_cast<ptrdiff_t>(at + AdtsHeader::kBytes), 2, 0xFF);
            EXPECT_EQ(found_in(multiple), expected);
        }
    }
}

}  // namespace
}  // namespace kvx::aac
