/*
 * Checks an MPEG audio decoder against ffmpeg, called the judge, and against levels worked out by
 * hand. Streams come from ffmpeg or, where a case needs exact fields, are put together bit by bit:
 * layer III intensity stereo and mixed blocks, and layer II with a multichannel extension. Both
 * builders fill a BitWriter and hand it to append_frame, which pads it to the size that the header
 * states. Damaged copies of some streams are decoded with the result thrown away, so those runs
 * ask only that the decoder return.
 */
#include <random>

#include "media/audio/crc16.h"
#include "media/audio/mpeg/decoder/mp3_decoder.h"
#include "media/audio/mpeg/encoder/framing/frame_writing.h"
#include "media/audio/mpeg/encoder/layer3/huffman_coding.h"
#include "media/audio/mpeg/multichannel.h"
#include "media/audio/mpeg/stream_channels.h"
#include "support/audio_decoding.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/quality.h"

namespace kvx::mpa {
namespace {

using namespace support;

constexpr auto decode = [](ByteSpan stream) { return decode_audio<MP3Decoder>(stream); };

Pcm judge_decode(ByteSpan stream) {
    const TempDir dir;
    return ffmpeg_decode_audio(dir.write("stream.mp3", stream), "-f mp3");
}

// Zeros fill the frame up to size. A fatal assertion leaves only this helper, not the calling
// test, so a frame that doesn't fit is left out while the test goes on.
void append_frame(Bytes& stream, const BitWriter& bits, size_t size) {
    ASSERT_LE(bits.bytes().size(), size);
    stream.insert(stream.end(), bits.bytes().begin(), bits.bytes().end());
    stream.resize(stream.size() + size - bits.bytes().size());
}

TEST(MpegAudioDecoder, DecodesAsTheJudgeDoesAndSurvivesDamage) {
    const TempDir dir;
    const std::string source = "-i " + transient_wav(dir) + " -t 2 ",
                      layer3 = " -write_xing 0 -id3v2_version 0 -f mp3 -";
    for (const std::string& options : {"-b:a 128k" + layer3, "-b:a 320k" + layer3, "-ar 22050 -q:a 4" + layer3,
                                       "-ar 8000 -b:a 32k" + layer3, std::string("-b:a 192k -f mp2 -"),
                                       std::string("-b:a 64k -f mp2 -"), std::string("-ac 1 -b:a 384k -f mp2 -")}) {
        const Bytes stream = ffmpeg(source + options);
        const std::string judge = options.ends_with(layer3) ? "-c:a mp3float" : "-c:a mp2float";
        EXPECT_LE(max_error(ffmpeg_decode_audio(dir.write("a.mpa", stream), judge), decode(stream)), 1) << options;
        for (const Bytes& copy : damaged_copies(std::span(stream).first(5000), 60)) decode(copy);
    }
}

TEST(MpegAudioDecoder, GivesTheSameSoundIntoAnOutputAtAnOddAddress) {
    const TempDir dir;
    const Bytes stream = ffmpeg("-i " + transient_wav(dir) + " -t 1 -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 -");
    MP3Decoder decoder;
    AudioCodecParams params;
    ASSERT_EQ(decoder.Init(&params), Status::kOk);
    MediaData in(stream);
    // The extra byte lets the output begin one past the vector's aligned start and still have
    // 32768 bytes.
    std::vector<uint8_t> memory((1 << 15) + 1);
    Pcm pcm;
    for (MediaData out;;) {
        out.SetBuffer(memory.data() + 1, memory.size() - 1);
        const Status status = decoder.ProcessFrame(&in, &out);
        if (status != Status::kOk && status != Status::kInvalidStream) break;
        const Pcm frame = samples_of<int16_t>(out.Data());
        pcm.insert(pcm.end(), frame.begin(), frame.end());
    }
    EXPECT_FALSE(pcm.empty());
    EXPECT_EQ(pcm, decode(stream));
}

/// Random spectra whose right channel ends early, so that its scalefactors serve as intensity positions.
Bytes hand_built_layer3(int mode_extension, bool mixed) {
    const FrameHeader header = {
        .layer = 3, .has_crc = true, .bitrate_index = 14, .mode = Mode::kJointStereo, .mode_extension = mode_extension};
    const MainDataCoder coder(header, false);
    // The order is a legal window sequence, which the granules follow across frame borders:
    // granule 1 of frame 1 takes entry (2 + 1) % 5 = 3, a short block, and granule 0 of frame 2
    // takes entry 4, the stop block. Both channels of a granule share the type.
    constexpr int kBlockTypes[] = {kNormalBlock, kStartBlock, kShortBlock, kShortBlock, kStopBlock};
    std::minstd_rand random;
    Bytes stream;
    for (int frame = 0; frame < 10; ++frame) {
        SideInfo side_info;
        BitWriter bits, main_data;
        for (int i = 0; i < 4; ++i) {
            const int type = kBlockTypes[(2 * frame + i / 2) % 5];
            Granule granule;
            granule.info = {.global_gain = 180,
                            .window_switching_flag = type != kNormalBlock,
                            .block_type = type,
                            .mixed_block_flag = mixed && type != kNormalBlock,
                            .subblock_gain = {0, type == kShortBlock, 0}};
            // random() is unsigned, so 0 - 3 wraps around, and the cast turns it into -3 again.
            for (int line = 0; line < (i % 2 ? 70 : 500); ++line)
                granule.values[line] = static_cast<int16_t>(random() % 7 - 3);
            for (uint8_t& scalefactor : granule.scalefactors) scalefactor = random() % 8;
            // The length counts scalefactor and Huffman bits together, and has to be set before
            // the info is copied into the side information below.
            granule.info.part2_3_length = coder.choose_scalefactor_format(granule) + coder.choose_tables(granule);
            coder.write(granule, main_data);
            side_info.granules[i / 2][i % 2] = granule.info;
        }
        mpa_write_header(bits, header);
        write_side_info(bits, header, side_info);
        // The check word covers the header and side information but not the main data, so it is
        // sealed before that is appended.
        seal_protected_bits(bits);
        bits.append(main_data);
        append_frame(stream, bits, header.frame_size());
    }
    return stream;
}

TEST(MpegAudioDecoder, IntensityStereoAndMixedBlocksDecodeAsTheJudgeDoes) {
    for (int mode_extension = 0; mode_extension < 4; ++mode_extension) {
        for (const bool mixed : {false, true}) {
            const Bytes stream = hand_built_layer3(mode_extension, mixed);
            EXPECT_LE(max_error(judge_decode(stream), decode(stream)), 1) << mode_extension << ' ' << mixed;
        }
    }
}

TEST(MpegAudioDecoder, FindsFreeFormatFramesBehindATagAndJunk) {
    const Bytes listed = ffmpeg("-f lavfi -i sine=r=48000:d=0.2 -ac 2 -b:a 256k -f mp2 -");
    const size_t frame_size = parse_frame_header(listed)->frame_size();
    Bytes stream = listed;
    // Clearing the upper four bits of the third header byte makes the bitrate index 0, which means
    // free format, and keeps the sampling frequency.
    for (size_t start = 0; start < stream.size(); start += frame_size) stream[start + 2] &= 0x0F;
    // The tag states a body of four bytes, and that body itself looks like a free-format layer II
    // header, so it has to be skipped by its size, not searched. Three bytes of junk follow.
    stream.insert(stream.begin(), {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 0xFF, 0xFD, 0x04, 0, 1, 2, 3});
    // The last frame has no header behind it that would tell its size.
    EXPECT_EQ(decode(stream), decode(std::span(listed).first(listed.size() - frame_size)));
}

/// A 3/0 frame with a steady level in subband 0 of Lo, and none in Ro. T2 is a copy of Lo, or predicted from it.
void append_multichannel_frame(Bytes& stream, int tc_allocation, bool predicted, bool spoilt = false) {
    const FrameHeader header = {.layer = 2, .bitrate_index = 12, .sampling_frequency = 1};
    const AllocationTable& table = mpa_layer2_select_alloc_table(header);
    BitWriter bits;
    mpa_write_header(bits, header);
    for (int sb = 0; sb < table.sblimit; ++sb)
        bits.write(sb == 0 ? 0x20 : 0, 2 * table.nbal(sb));  // seven steps for Lo
    // Scalefactor index 15 is a factor of 1/16, and code 6, the top one of seven steps, is 6/7:
    // together the level kLo of the test below.
    bits.write(2 << 6 | 15, 8);                              // scfsi, scalefactor
    for (int slot = 0; slot < 36; ++slot) bits.write(6, 3);

    const size_t start = bits.position();
    McHeader{.center = 1}.transfer([&](int value, int count) { bits.write(value, count); });
    bits.write(0, 16);
    bits.write((predicted ? 0b101 : 0b110) << 2 | tc_allocation, 5);
    if (predicted) {
        bits.write(0b1'01'00'0000000, 12);  // one coefficient, from Lo, in subband 0
        for (int sb = 0; sb < table.sblimit; ++sb) bits.write(0, table.nbal(sb));
    } else {
        // In 13 bits 0xFFF is a zero, which names Lo as the source, and twelve ones, which switch
        // the copy on.
        bits.write(0xFFF, 13);  // dyn_cross_LR, dyn_cross_mode
        bits.write(2, 2);       // scfsi
    }
    // The check word leaves out its own 16 bits and the scalefactor or coefficient written after
    // it.
    Crc16 crc;
    crc.update_bits(bits.bytes(), start, 16);
    crc.update_bits(bits.bytes(), start + 32, bits.position() - start - 32);
    bits.overwrite(start + 16, crc.value() ^ spoilt, 16);
    // Coefficient 135 is eight steps of 1/32 above the zero at 127. Scalefactor index 21 is six
    // above that of Lo, and three steps halve the factor, so it is 1/64 in place of 1/16.
    bits.write(predicted ? 127 + 8 : 15 + 6, predicted ? 11 : 6);  // either gives a quarter of Lo
    append_frame(stream, bits, header.frame_size());
}

TEST(MpegAudioDecoder, RestoresCopiedPredictedAndSwitchedChannels) {
    constexpr double kLo = 32768 * 6.0 / 7 / 16, kFront = 2.41421, kCenter = 3.41421;
    for (const bool predicted : {false, true}) {
        // Lo carries L plus C, and Ro carries R plus C. With a quarter of Lo as C, L keeps 0.75
        // and the empty Ro leaves R at -0.25. The factors undo the weights of the mix: the first
        // left level is about 1755.4 * 0.75 * 2.41421 = 3178.
        const std::array<double, 3> expected[] = {{0.75 * kFront, -0.25 * kFront, 0.25 * kCenter},   // T2 is C
                                                  {0.25 * kFront, -0.75 * kFront, 0.75 * kCenter}};  // T2 is L
        for (int tc_allocation = 0; tc_allocation < 2; ++tc_allocation) {
            Bytes stream;
            for (const bool spoilt : {false, false, true})
                append_multichannel_frame(stream, tc_allocation, predicted, spoilt);
            const Pcm pcm = decode(stream);
            ASSERT_EQ(pcm.size(), 3u * 3 * kMaxFrameSamples);
            // The second frame is measured, as the first one fills the synthesis filter from
            // silence.
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(pcm[3 * kMaxFrameSamples + ch], kLo * expected[tc_allocation][ch], 2);
            EXPECT_EQ(pcm.back(), 0) << "a frame without a sound extension keeps the layout, with a silent centre";
            for (const Bytes& copy : damaged_copies(stream, 100)) decode(copy);
        }
    }
}

TEST(MpegAudioDecoder, AStreamHasTheChannelsOfItsFirstFramesExtension) {
    Bytes good, spoilt;
    append_multichannel_frame(good, 0, false);
    append_multichannel_frame(spoilt, 0, false, true);
    const std::optional<StreamChannels> channels = decoded_channels_of(good);
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->count, 3);
    EXPECT_EQ(channels->mask, uint32_t{kFrontLeft | kFrontRight | kFrontCenter});
    // A wrong check word of the extension, or a frame cut short, leaves the header's two.
    EXPECT_EQ(decoded_channels_of(spoilt)->count, 2);
    EXPECT_EQ(decoded_channels_of(std::span(good).first(good.size() - 1))->mask, uint32_t{kFrontLeft | kFrontRight});
}

}  // namespace
}  // namespace kvx::mpa
