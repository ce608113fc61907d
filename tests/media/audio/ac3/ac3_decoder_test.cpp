/*
 * Checks AC-3 decoding from whole streams down to the dither generator and the downmix matrix.
 * Streams encoded by ffmpeg or assembled bit by bit go through decode(), and the PCM is held
 * against ffmpeg's decoding by signal to noise ratio or largest error. For assembled frames the
 * decoder's own block parser finds where the mantissas end, and seal() comes last because the
 * checksums cover the finished bytes. Other tests damage encoded frames, or call the dither and
 * downmix code directly.
 */
#include "media/audio/ac3/ac3_decoder.h"

#include "media/audio/ac3/frame_decoder.h"
#include "media/audio/crc16.h"
#include "primitives/bitstream/bit_writer.h"
#include "support/audio_decoding.h"
#include "support/audio_fixtures.h"
#include "support/damage.h"
#include "support/quality.h"
#include "support/signals.h"

namespace kvx::ac3 {
namespace {

using namespace support;

Pcm decode(ByteSpan stream, const OutputSettings& settings = {}) {
    AC3DecoderParams params;
    // Assigning through a reference to the base replaces the output settings and leaves the other
    // parameters at their defaults.
    static_cast<OutputSettings&>(params) = settings;
    return decode_audio<AC3Decoder>(stream, params);
}

/// Makes both CRCs hold, through the last word that each covers.
void seal(std::span<uint8_t> frame) {
    const size_t words = frame.size() / 2;
    // For 2560 bytes the first end is 2 * (640 + 160) = 1600, five eighths of the frame. It must
    // come first, as the second CRC also covers the word stored there.
    for (const size_t end : {2 * (words / 2 + words / 8), frame.size()}) {
        Crc16 crc(0);
        crc.update_bits(frame, 16, 8 * (end - 4));
        store_be<uint16_t>(&frame[end - 2], crc.value());
    }
}

// Dither differs between decoders, so they agree only as far as the mantissas reach.
TEST(Ac3Decoder, DecodesAsTheJudgeDoes) {
    const TempDir dir;
    const std::string stereo = transient_wav(dir), surround = surround_wav(dir), file = dir / "a.ac3";
    for (const auto& [options, least_snr] : {std::pair{stereo + " -b:a 640k -channel_coupling 0 ", 60},
                                             {stereo + " -b:a 192k ", 25},
                                             {surround + " -b:a 448k ", 60}}) {
        ffmpeg("-i " + options + file);
        EXPECT_GT(
            snr(ffmpeg_decode_audio(file), decode(read_file(file), {.output_mode = OutputSettings::kFollowStream})),
            least_snr)
            << options;
    }
    // This reads the file of the loop's last round, so the surround case must stay last. 0.20626
    // is 0.29169 * 0.70711, and c3, the low frequency channel, is left out.
    const Bytes downmix = ffmpeg("-i " + file +
                                 " -af 'aformat=flt,pan=stereo|c0=0.29169*c0+0.20626*c2-0.20626*c4-0.20626*c5|"
                                 "c1=0.29169*c1+0.20626*c2+0.20626*c4+0.20626*c5' -f s16le -");
    EXPECT_GT(snr(samples_of<int16_t>(downmix), decode(read_file(file))), 60);
}

void write_side_information(BitWriter& bits, int number, int seed) {
    // The upper two bits switch the channels' block lengths: seed 1 gives 01, 10, 11, 00, 01, 10
    // over the six blocks. The lower two keep dither off, since it would differ from the judge's.
    bits.write((seed + number) % 4 << 2, 4);  // blksw, dithflag
    bits.write_flag(number % 2);
    if (number % 2) bits.write(37 * seed + 16 * number, 8);  // dynrng
    if (number > 0) {
        // Zeros for the coupling, rematrixing, both exponent strategies, bit allocation and SNR
        // offset fields keep what block 0 sent.
        bits.write(0, 8);  // all as before
    } else {
        bits.write(0b10'1'0101'01'01, 11);  // no coupling, rematflg, D15 exponents
        // Bandwidth code 0 ends each channel at bin 37 + 3 * 12 = 73. Bin 0 has the absolute
        // exponent, and the other 72 make the 24 groups of three below.
        bits.write(0, 12);                  // chbwcod
        for (int ch = 0; ch < 2; ++ch) {
            bits.write(11, 4);
            // A group packs three steps in base 5, and 62 means no change. 61 lowers the third
            // exponent by one and 87 raises the first, so they stay at 10 and 11.
            for (int group = 0; group < 24; ++group) bits.write(group % 2 ? 62 + 25 : 62 - 1, 7);
            bits.write(0, 2);
        }
        bits.write(0b1'10'01'01'10'111, 12);  // bit allocation parameters
        bits.write(1 << 6 | 32, 7);           // csnroffst
        bits.write(0b0011'100'0000'100, 14);
    }
    bits.write_flag(number == 2);
    // The segments cover bands 3 to 7 and, 9 bands after the first one's end, 17 to 31. They stay
    // in force in the later blocks, which send no new ones.
    if (number == 2) bits.write(0b01'10'001'00011'0101'001'01001'1111'110, 31);  // two segments for the left channel
    bits.write_flag(number == 3);
    if (number == 3) bits.write(2 << 16 | 0xABCD, 9 + 16);  // a skip field
}

/// A stereo frame with the tools that the judge's encoder lacks. Its mantissas are random.
Bytes hand_built_frame(int seed) {
    BitWriter bits;
    bits.write(uint32_t{kSyncWord} << 16, 32);
    bits.write(36, 8);
    bits.write(0b01000'000'010'00'0'11111'000'00'000, 27);
    const BitStreamInfo bsi = {.acmod = kStereo};
    AudioBlock block;
    for (int number = 0; number < kBlocksPerFrame; ++number) {
        const size_t start = bits.position();
        write_side_information(bits, number, seed);
        // The mantissas' length follows from the bit allocation, so surplus random bytes go in,
        // the decoder reads what it needs, and rewind drops the rest. `block` lives outside the
        // loop because later blocks reuse its fields.
        bits.write_bytes(random_bytes(400, 10 * seed + number + 1));
        BitReader reader(bits.bytes());
        reader.seek(start);
        EXPECT_TRUE(ac3_parse_audio_block(reader, bsi, number, block));
        Dither dither;
        BlockCoefficients coefficients;
        ac3_decode_mantissas(reader, bsi, block, kStereo, dither, coefficients);
        bits.rewind(reader.position());
    }
    Bytes frame = bits.to_vector();
    // seal() overwrites bytes 1598 and 1599, so the coded blocks must end before them.
    EXPECT_LT(frame.size(), 1598u);
    frame.resize(2560);
    seal(frame);
    return frame;
}

TEST(Ac3Decoder, BlockSwitchingDeltaAllocationAndDynamicRangeDecodeAsTheJudgeDoes) {
    Bytes stream;
    // The judge drops an overlap where the channels first differ in block length, so they do from the start.
    for (int seed = 1; seed <= 8; ++seed) std::ranges::copy(hand_built_frame(seed), std::back_inserter(stream));
    const TempDir dir;
    EXPECT_LE(max_error(ffmpeg_decode_audio(dir.write("a.ac3", stream), "-err_detect crccheck"), decode(stream)), 1);
}

TEST(Ac3Decoder, ConcealsDamageAndRecoversInTheNextFrame) {
    const Bytes stream = ffmpeg("-f lavfi -i sine=r=48000:d=0.2 -ac 2 -b:a 192k -f ac3 -");
    constexpr size_t kFrameBytes = 768, kFrameSamples = 2 * kSamplesPerFrame, kBlock = 2 * kBlockSamples;
    const Pcm sound = decode(stream);
    for (const int mute : {0, 1}) {
        Bytes damaged = stream;
        // This hits byte 758 of the second frame, past the first CRC's 480 bytes, so the first
        // part still checks out and its two leading blocks must decode exactly.
        damaged[2 * kFrameBytes - 10] ^= 1;
        damaged.insert(damaged.begin() + kFrameBytes, {1, 2, 3});
        const Pcm pcm = decode(damaged, {.error_mute = mute});
        ASSERT_EQ(pcm.size(), sound.size());
        EXPECT_TRUE(std::equal(pcm.data(), &pcm[kFrameSamples + 2 * kBlock], sound.data()));
        // Block 2 is left unchecked, as it still overlaps with the last good block. From block 3
        // on, the frame is all zeros exactly when muting is on.
        EXPECT_EQ(std::count(&pcm[kFrameSamples + 3 * kBlock], &pcm[2 * kFrameSamples], 0) == 3 * kBlock, mute == 1);
        EXPECT_GT(snr(std::span(sound).subspan(2 * kFrameSamples + kBlock),
                      std::span(pcm).subspan(2 * kFrameSamples + kBlock)),
                  50);
    }
}

TEST(Ac3Decoder, SurvivesDamageThatTheChecksumsMiss) {
    for (const std::string channels : {"2", "6"}) {
        const Bytes frame = ffmpeg("-f lavfi -i anoisesrc=seed=1 -frames:a 1 -ac " + channels + " -b:a 192k -f ac3 -");
        int mode = 0;
        for (Bytes& copy : damaged_copies(std::span(frame).first(768), 1000)) {
            // New checksums let the damage through to the parser.
            if (copy.size() == 768) seal(copy);
            // Braced initializers run left to right, so both fields see the raised mode. As 9 is
            // odd, each output mode meets both LFE settings within 18 copies.
            decode(copy, {.output_mode = ++mode % 9, .output_lfe = mode % 2});
        }
    }
}

// A run is filled from its first state by powers of the multiplier; a wrong power shifts or scrambles the noise.
TEST(Ac3Dither, FillsARunAsItsValuesOneByOne) {
    for (const int count : {1, 2, 7, 8, 9, kBlockSamples}) {
        Dither one_by_one, filled;
        for (int warm_up = 0; warm_up < count % 5; ++warm_up) one_by_one.next(), filled.next();
        std::array<uint8_t, kBlockSamples> exponents;
        for (int bin = 0; bin < count; ++bin) exponents[bin] = static_cast<uint8_t>(bin * 7 % (kMaxExponent + 1));
        std::array<float, kBlockSamples> values;
        filled.fill(exponents.data(), count, values.data());
        for (int bin = 0; bin < count; ++bin)
            ASSERT_EQ(values[bin], one_by_one.next() / static_cast<float>(1 << exponents[bin])) << count << " " << bin;
        // The run must also leave the generator where single steps would.
        EXPECT_EQ(filled.next(), one_by_one.next()) << count;
    }
}

TEST(Ac3Downmix, FoldsTheCodedChannelsIntoTheSpeakers) {
    constexpr float r = 0.70711f, kHeadroom = 0.29169f;
    struct Case {
        BitStreamInfo bsi;
        OutputSettings settings;
        int8_t dynrng;
        // Multiplies each row: a dynrng of -32, for example, halves the amplitude, so shares of
        // 0.70711 become 0.35355.
        float gain;
        std::vector<std::vector<float>> rows;
    };
    const Case cases[] = {
        {{.acmod = 7}, {.output_mode = 2}, 0, kHeadroom, {{1, r, 0, r, 0}, {0, r, 1, 0, r}}},
        {{.acmod = 7, .lfeon = true},
         {.output_mode = 4, .output_lfe = 1},
         0,
         kHeadroom,
         {{1, r}, {0, r, 1}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, r, r}}},
        {{.acmod = 2}, {.output_mode = 1}, 0, kHeadroom, {{r, r}}},
        {{.acmod = 1}, {.output_mode = 2}, -32, 0.5, {{r}, {r}}},
        {{.acmod = 4, .surmixlev = 2}, {.output_mode = 2}, 0, 1, {{1, 0, 0}, {0, 1, 0}}},
        {{.acmod = 0}, {.output_mode = 1}, 0, 1, {{0.5, 0.5}}},
        {{.acmod = 0}, {.dual_mono_mode = 2, .output_mode = 2}, 0, 1, {{0, r}, {0, r}}},
        {{.acmod = 2, .programmes = {{{25}}}}, {.compression_mode = 2, .boost_scale = 0.5}, 0x40, 1, {{1, 0}, {0, 1}}},
        {{.bsmod = 7, .acmod = 7}, {}, 0, kHeadroom, {{1, r, 0, 1, 0}, {0, r, 1, 0, 1}}},
        {{.bsmod = 7, .acmod = 7},
         {.output_mode = 3, .karaoke_mode = 2},
         0,
         kHeadroom,
         {{1}, {0, 0, 1}, {0, 1, 0, 0, 1}}},
    };
    for (const Case& c : cases) {
        const MixingMatrix matrix = ac3_downmix(c.bsi, {c.dynrng, 0}, c.settings);
        for (size_t row = 0; row < c.rows.size(); ++row)
            for (size_t ch = 0; ch < kMaxChannels; ++ch)
                EXPECT_NEAR(matrix[row].shares[ch], ch < c.rows[row].size() ? c.gain * c.rows[row][ch] : 0, 1e-4)
                    << &c - cases;
    }
}

}  // namespace
}  // namespace kvx::ac3
