// Hand-built blocks, for the syntax that no encoder at hand writes.

#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "decoding.h"
#include "media/audio/aac/codebooks.h"
#include "media/audio/aac/encoder/element_writer.h"
#include "media/audio/aac/long_term_prediction.h"
#include "media/audio/aac/scalefactor_bands.h"
#include "primitives/audio/spectral_pairs.h"
#include "support/damage.h"
#include "support/quality.h"

namespace kvx::aac {
namespace {

using Writer = std::function<void(BitWriter&)>;

/// Writes fields given as {value, width}.
void put(BitWriter& bits, std::initializer_list<std::pair<int, int>> fields) {
    for (const auto& [value, width] : fields) bits.write(value, width);
}

// The table begins at the most negative step, so the bias maps -kMaxScalefactorDelta to entry 0. A
// delta beyond that limit would index outside it.
void put_delta(BitWriter& bits, int delta) {
    bits.write_code(scalefactor_codewords()[delta + kMaxScalefactorDelta]);
}

/// A long window with four bands of four lines.
struct TestChannel {
    int seed = 1;
    int global_gain = 150;
    int codebook = kEscapeCodebook;
    bool pulses = false;
    bool tns = false;

    void write(BitWriter& bits) const {
        put(bits, {{global_gain, 8}, {0, 4}, {4, 6}, {0, 1}, {codebook, 4}, {4, 5}});
        // The steps -1, 0, 1 and 2 accumulate from global_gain: 150 gives the scalefactors 149,
        // 149, 150 and 152.
        for (int band = 0; band < 4; ++band) put_delta(bits, band - 1);
        bits.write_flag(pulses);
        if (pulses) put(bits, {{1, 2}, {1, 6}, {2, 5}, {15, 4}, {3, 5}, {9, 4}});
        bits.write_flag(tns);
        // One filter of order 2 over 49 bands, with the 4 bit coefficients 3 and -2. The seed's
        // lowest bit is the direction, so the pair with seeds 2 and 3 filters both ways.
        if (tns) put(bits, {{1, 2}, {1, 1}, {49, 6}, {2, 5}, {seed & 1, 1}, {0, 1}, {3, 4}, {-2, 4}});
        bits.write_flag(false);
        std::array<int16_t, 16> values;
        // Values stay within -40 to 40; seed 1 starts -9, 8, 25, -39. Magnitudes of 16 and more
        // need escape sequences.
        for (int i = 0; i < 16; ++i) values[i] = static_cast<int16_t>((seed * 31 + i * 17) % 81 - 40);
        encode_vlc_escape_pairs_aac_s16(values, bits, Codebooks::shared().spectrum(kEscapeCodebook));
    }
};

Bytes block_of(const Writer& write_elements) {
    BitWriter bits;
    write_elements(bits);
    bits.write(7, 3);
    return bits.to_vector();
}

Bytes mono_block(TestChannel channel = {}) {
    return block_of([&](BitWriter& bits) {
        put(bits, {{0, 3}, {0, 4}});
        channel.write(bits);
    });
}

/// `body` includes any error checks.
Bytes adts_frame(const Bytes& body, int configuration = 1, int blocks = 1, bool protection_absent = true) {
    BitWriter bits;
    // The length counts the header too, and the block count is stored less one. Frequency index 4
    // is 44.1 kHz, whose first long bands have the four lines that TestChannel relies on.
    aac_write_adts_header({.protection_absent = protection_absent,
                           .profile = 1,
                           .sampling_frequency_index = 4,
                           .channel_configuration = configuration,
                           .frame_length = AdtsHeader::kBytes + body.size(),
                           .number_of_raw_data_blocks_in_frame = blocks - 1},
                          bits);
    bits.write_bytes(body);
    return bits.to_vector();
}

/// A stereo program whose coupling channel reaches the pair as `cc_lr` says.
Bytes coupled_block(bool independent, bool after_tns, int cc_lr) {
    return block_of([=](BitWriter& bits) {
        bits.write(5, 3);
        aac_write_program_config(
            {.object_type = 1, .sampling_frequency_index = 4, .front = {{true, 0}}, .coupling = {{independent, 0}}},
            bits);
        put(bits, {{1, 3}, {0, 4}, {0, 1}});
        TestChannel{.seed = 2, .tns = true}.write(bits);
        TestChannel{.seed = 3, .pulses = true, .tns = true}.write(bits);

        // The first target is absent, so that the pair gets gain lists that are transmitted.
        put(bits, {{2, 3}, {0, 4}, {independent, 1}, {1, 3}, {0, 1}, {9, 4}, {1, 1}, {0, 4}, {cc_lr, 2}});
        put(bits, {{after_tns, 1}, {1, 1}, {1, 2}});
        TestChannel{.seed = 4}.write(bits);
        // cc_lr 3 gives left and right a gain list each; 0 shares one list between them, and 1 and
        // 2 name a single channel.
        for (int list = 0; list < (cc_lr == 3 ? 2 : 1); ++list) {
            // Independent coupling has one gain per list, so no flag is sent for it. Otherwise
            // list 0 sends 3, 2, 1, 0 for the four bands, and list 1 the common gain 2.
            const bool common_gain = independent || list == 1;
            if (!independent) bits.write_flag(common_gain);
            for (int band = 0; band < (common_gain ? 1 : 4); ++band) put_delta(bits, 3 - list - band);
        }
    });
}

TEST(AacSyntax, CouplingPulsesAndTnsEqualAnIndependentDecode) {
    for (const auto& [independent, after_tns] : {std::pair{false, false}, {false, true}, {true, true}}) {
        std::vector<Bytes> frames;
        // Windows overlap, so a frame's output also holds half of the block before it; with the
        // second 3, both halves come from blocks with two gain lists.
        for (const int cc_lr : {0, 1, 2, 3, 3})
            frames.push_back(adts_frame(coupled_block(independent, after_tns, cc_lr), 0));
        const Bytes stream = joined(frames);
        const Pcm reference = judge_decode(stream);
        EXPECT_GT(std::ranges::max(reference), 1000);
        EXPECT_LE(support::max_error(reference, decode(stream).pcm), 1) << independent << after_tns;
        for (const Bytes& copy : support::damaged_copies(stream, 500)) decode(copy);
    }
}

TEST(AacSyntax, EachShortWindowOfAGroupGetsTheWholeNoiseEnergy) {
    // Grouping bits 0x7F join the eight short windows into one group, and one section makes its
    // six bands noise. The first energy takes 9 bits with an offset of 256, so 256 adds nothing to
    // the level set by the global gain.
    const Bytes frame = adts_frame(block_of([](BitWriter& bits) {
        put(bits, {{0, 3},
                   {0, 4},
                   {150, 8},
                   {0, 1},
                   {2, 2},
                   {0, 1},
                   {6, 4},
                   {0x7F, 7},
                   {kNoiseCodebook, 4},
                   {6, 3},
                   {256, 9}});
        for (int band = 1; band < 6; ++band) put_delta(bits, 0);
        bits.write(0, 3);
    }));
    const Bytes stream = joined(std::vector(20, frame));
    const auto level = [](const Pcm& pcm) {
        return 10 * std::log10(energy_of(std::vector<float>(pcm.begin(), pcm.end())));
    };
    // Noise generators differ, so levels are compared and not samples. Splitting a band's energy
    // among the eight windows would cost 10 log10(8), about 9 dB, far more than the 0.5 dB
    // allowed.
    EXPECT_NEAR(level(decode(stream).pcm), level(judge_decode(stream)), 0.5);
}

TEST(AacSyntax, AncillaryElementsLeaveTheSoundAlone) {
    const Bytes block = block_of([](BitWriter& bits) {
        // Count 255 calls for a second count byte, and 255 + 1 gives the 256 bytes below. These
        // fields fill exactly 24 bits, so the byte alignment that the flag requests needs no
        // padding.
        put(bits, {{4, 3}, {0, 4}, {1, 1}, {255, 8}, {1, 8}});
        bits.write_bytes(Bytes(256, 0xA5));
        put(bits, {{0, 3}, {0, 4}});
        TestChannel{}.write(bits);
        aac_write_fill_element(Bytes{0xB5, 0x01, 0x00, 0x40, 0x00, 0x00, 0x80, 0x00, 0xA5}, bits);  // dynamic range
        // The sizes are edges of the fill count: 14 is the last that its 4 bit field holds alone,
        // 15 the first to need an extra byte, and 269 = 15 + 255 - 1 the largest possible.
        for (const size_t size : {0, 14, 15, 269}) aac_write_fill_element(Bytes(size, 0x10), bits);
    });
    const Decoded decoded = decode(adts_frame(block));
    EXPECT_EQ(decoded.damaged, 0);
    EXPECT_EQ(decoded.pcm, decode(adts_frame(mono_block())).pcm);
}

Bytes crc_bytes(const Crc16& crc) {
    return {static_cast<uint8_t>(crc.value() >> 8), static_cast<uint8_t>(crc.value())};
}

TEST(AacSyntax, EveryBlockOfAnAdtsFrameIsDecoded) {
    std::vector<Bytes> blocks;
    for (const int seed : {1, 2, 3}) blocks.push_back(mono_block({.seed = seed, .pulses = true, .tns = true}));
    const Pcm expected = decode(joined({adts_frame(blocks[0]), adts_frame(blocks[1]), adts_frame(blocks[2])})).pcm;
    ASSERT_EQ(expected.size(), 3u * kFrameLength);
    EXPECT_EQ(decode(adts_frame(joined(blocks), 1, 3)).pcm, expected);

    // Two block positions and the header's CRC, then each block with the CRC of its element's first 192 bits.
    std::vector<Bytes> body = {Bytes(6)};
    for (const Bytes& block : blocks) {
        // 27 bytes are 216 bits. Without the 3 bit id, the 3 bit end and up to 7 bits of padding
        // 203 remain, so the 192 checked bits lie inside the element.
        ASSERT_GT(block.size(), 26u);
        Crc16 crc;
        crc.update_bits(block, 3, 192);
        body.push_back(joined({block, crc_bytes(crc)}));
    }
    Bytes frame = adts_frame(joined(body), 1, 3, false);
    Crc16 header_crc;
    // The 7 header bytes and 4 bytes of block positions make 88 bits, and the CRC follows at byte
    // 11. It needs the header that adts_frame has just written.
    header_crc.update_bits(frame, 0, 88);
    std::ranges::copy(crc_bytes(header_crc), frame.begin() + 11);
    EXPECT_EQ(decode(frame).pcm, expected);
    for (const Bytes& copy : support::damaged_copies(joined({frame, frame}), 500)) decode(copy);

    // The last byte belongs to the third block's CRC, so the audio is intact and the checksum
    // alone reveals the damage.
    frame.back() ^= 1;
    EXPECT_EQ(decode(frame).damaged, 1);
}

TEST(AacSyntax, ADamagedFrameBecomesSilenceAndTheNextOneDecodes) {
    const Bytes good = adts_frame(mono_block());
    Bytes cut = mono_block();
    cut.resize(cut.size() - 4);
    const Bytes overlong_escape = block_of([](BitWriter& bits) {
        put(bits, {{0, 7}, {150, 8}, {0, 4}, {1, 6}, {0, 1}, {kEscapeCodebook, 4}, {1, 5}, {0, 1}, {0, 3}});
        const SpectralCode& code = Codebooks::shared().spectrum(kEscapeCodebook);
        bits.write_code(code.codeword(Pcm{16, 0}));
        // Nine ones, a zero and 13 more bits spell an escape of 2^13 = 8192, one above AAC's
        // largest quantized value, 8191.
        put(bits, {{0x1FF, 9}, {0, 14}});
        bits.write_code(code.codeword(Pcm{0, 0}));
    });
    Pcm expected = decode(good).pcm;
    expected.insert(expected.begin(), kFrameLength, 0);
    for (const Bytes& block : {cut, overlong_escape, mono_block({.codebook = kReservedCodebook}), Bytes{0xE0, 0}}) {
        const Decoded decoded = decode(joined({adts_frame(block), {1, 2, 3, 4}, good}));
        EXPECT_EQ(decoded.damaged, 1);
        EXPECT_EQ(decoded.pcm, expected);
    }

    const Decoded claims_surround = decode(joined({good, adts_frame(mono_block(), 6)}));
    EXPECT_EQ(claims_surround.damaged, 1);
    EXPECT_EQ(claims_surround.pcm.size(), 2u * kFrameLength);

    // AAC allows 6144 bits, or 768 bytes, per channel, so 769 bytes are too many for mono. This
    // counts as damage but adds no silence, unlike the bad frames above.
    const Decoded false_sync = decode(joined({good, adts_frame(Bytes(769)), good}));
    EXPECT_EQ(false_sync.damaged, 1);
    EXPECT_EQ(false_sync.pcm, decode(joined({good, good})).pcm);
}

}  // namespace
}  // namespace kvx::aac

namespace kvx::aac {
namespace {

// ISO/IEC 14496-3 4.6.7: in eight short windows each window in use takes 256 samples of the history, delayed by the
// frame's lag and its own, through its short window; only its bands below 8 (and max_sfb) take them.
TEST(LongTermPrediction, EstimatesEachShortWindowByItsOwnLag) {
    std::mt19937 random(4);
    Frame older, previous, overlap;
    for (Frame* frame : {&older, &previous, &overlap})
        for (float& sample : *frame) sample = static_cast<float>(static_cast<int>(random() % 6001) - 3000);
    LtpHistory history;
    history.update(older, Frame{});
    // After two updates the history holds older, previous and overlap in that order; h mirrors it,
    // with a last frame of zeros.
    history.update(previous, overlap);
    std::vector<double> h(older.begin(), older.end());
    h.insert(h.end(), previous.begin(), previous.end());
    h.insert(h.end(), overlap.begin(), overlap.end());
    h.resize(4 * kFrameLength);

    LtpData data{.ltp_lag = 1500, .ltp_coef = 5};
    data.ltp_short_used[2] = data.ltp_short_used[5] = true;
    data.ltp_short_lag[5] = 7;
    const WindowChoice window{WindowSequence::kEightShort, WindowShape::kSine, WindowShape::kSine};
    alignas(32) Frame estimate;
    history.estimate(data, window, estimate);

    for (int w = 0; w < kShortWindows; ++w) {
        double worst = 0, largest = 0;
        for (int k = 0; k < kShortLength; ++k) {
            double expected = 0;
            for (int n = 0; n < 2 * kShortLength; ++n) {
                const double sine = std::sin(std::numbers::pi * (n + 0.5) / (2 * kShortLength));
                // Window 2 starts at 2824 - 1500 = 1324, and window 5, with its own lag of 7, at
                // 1317.
                const double sample = kLtpGains[5] * h[2824 - (1500 + data.ltp_short_lag[w]) + n];
                expected +=
                    2 * sine * sample *
                    std::cos(2 * std::numbers::pi / (2 * kShortLength) * (n + 0.5 + kShortLength / 2) * (k + 0.5));
            }
            if (!data.ltp_short_used[w]) expected = 0;
            worst = std::max(worst, std::abs(estimate[w * kShortLength + k] - expected));
            largest = std::max(largest, std::abs(expected));
        }
        // In an unused window largest is 0, so the bound is 1e-9 and the estimate must be
        // practically zero.
        EXPECT_LE(worst, 1e-5 * largest + (data.ltp_short_used[w] ? 0 : 1e-9)) << w;
    }

    // max_sfb 12 lies above 8, so the limit of 8 bands decides what is taken here.
    IcsInfo ics{.window_sequence = WindowSequence::kEightShort, .max_sfb = 12};
    ics.swb_offset = scalefactor_bands(3).swb_offset_short;
    Frame spectrum{};
    data.add_estimate(ics, estimate, spectrum);
    for (int line = 0; line < kFrameLength; ++line) {
        const int window = line / kShortLength;
        const bool taken = data.ltp_short_used[window] && line % kShortLength < ics.swb_offset[8];
        EXPECT_EQ(spectrum[line], taken ? estimate[line] : 0) << line;
    }
}

}  // namespace
}  // namespace kvx::aac
