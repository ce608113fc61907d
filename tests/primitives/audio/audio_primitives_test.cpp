/*
 * Checks the audio primitives against bit strings written out by hand, exact powers and slower
 * ways to the same result. The spectral tests build a codebook with `plain_codewords` and the
 * expected stream with `bits_of`, then encode, count and decode the same values, so the three must
 * agree on one layout. The other tests compare floats for equality or bit for bit, as these
 * functions promise exact results and not merely close ones.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "primitives/audio/bessel.h"
#include "primitives/audio/quantization.h"
#include "primitives/audio/spectral_pairs.h"

namespace kvx {
namespace {

using Values = std::vector<int16_t>;

/// A codebook whose codeword is the two magnitudes in `field_bits` bits each, so that expected bits can be read off.
std::vector<Codeword> plain_codewords(int largest, int field_bits) {
    // The words are stored row by row, so the pair (x, y) stands at x * (largest + 1) + y. With 5
    // bits a field, (0, 5) is written 00000 00101.
    std::vector<Codeword> words;
    for (int x = 0; x <= largest; ++x)
        for (int y = 0; y <= largest; ++y)
            words.push_back({static_cast<uint32_t>(x << field_bits | y), static_cast<uint8_t>(2 * field_bits)});
    return words;
}

BitWriter bits_of(const std::string& digits) {
    BitWriter bits;
    for (const char digit : digits)
        if (digit != ' ') bits.write_flag(digit == '1');
    return bits;
}

TEST(SpectralPairs, AacEscapesFollowBothSigns) {
    // A magnitude of 16 or more is coded as 16, and its escape follows the signs of both values: n
    // ones, a zero, then n + 4 bits below the leading one. 32 is 2^5 + 0, so n is 1 and the escape
    // reads 10 00000; 8191 is 2^12 + 4095, so n is 8. A zero has no sign bit.
    const std::vector<Codeword> words = plain_codewords(16, 5);
    const SpectralCode code({2, 16, false, words});
    const Values values = {0, -5, 16, -32, -8191, 15};
    const BitWriter expected =
        bits_of("00000 00101 1  10000 10000 01 00000 1000000  10000 01111 10 111111110 111111111111");

    BitWriter written;
    encode_vlc_escape_pairs_aac_s16(values, written, code);
    EXPECT_EQ(written.to_vector(), expected.to_vector());
    EXPECT_EQ(count_vlc_bits_escape_pairs_aac_s16(values, code), static_cast<int>(expected.position()));

    Values decoded(values.size());
    BitReader bits(expected.bytes());
    EXPECT_EQ(decode_vlc_escape_pairs_aac_s16(bits, decoded, code), PrimitiveStatus::kOk);
    EXPECT_EQ(decoded, values);

    std::vector<VlcCode> rows;
    // The symbol of a row is its codeword, which already holds the pair as x << 5 | y.
    for (const Codeword word : words) rows.push_back({word.code, word.length, static_cast<int32_t>(word.code)});
    // Cleared so that the values of the first decoder cannot pass for those of the second.
    decoded.assign(values.size(), 0);
    bits.seek(0);
    EXPECT_EQ(decode_vlc_unsigned_escape_pairs_aac_s16(bits, decoded, VlcTable(rows), 5), PrimitiveStatus::kOk);
    EXPECT_EQ(decoded, values);

    // Nine ones in a row are one more than the longest escape prefix, that of 8191, has.
    const BitWriter too_long = bits_of("10000 00000 0 111111111");
    bits = BitReader(too_long.bytes());
    EXPECT_EQ(decode_vlc_escape_pairs_aac_s16(bits, decoded, code), PrimitiveStatus::kBadCode);
}

TEST(SpectralPairs, LinbitsPrecedeTheirOwnSign) {
    const std::vector<Codeword> words = plain_codewords(15, 4);
    const SpectralCode code({2, 15, false, words});
    // A magnitude of 15 or more is coded as 15 with the rest in 4 bits before its own sign: -20
    // gives 1111, later 0101 and 1. Even 15 itself carries 0000, while 14 has none. 30 is the
    // largest that 4 such bits can hold.
    const Values values = {0, -20, -15, 30, 3, -14, 16, 0};
    const BitWriter expected = bits_of("0000 1111 0101 1  1111 1111 0000 1 1111 0  0011 1110 0 1  1111 0000 0001 0");

    BitWriter written;
    encode_vlc_linbits_pairs_mp3_s16(values, 4, written, code);
    EXPECT_EQ(written.to_vector(), expected.to_vector());
    EXPECT_EQ(count_vlc_bits_linbits_pairs_mp3_s16(values, 4, code), static_cast<int>(expected.position()));

    Values decoded(values.size());
    BitReader bits(expected.bytes());
    decode_vlc_linbits_pairs_mp3_s16(bits, 4, decoded, code);
    EXPECT_EQ(decoded, values);
    EXPECT_EQ(bits.position(), expected.position());
}

// Runs take several codewords from each window of the reader; any bits must give what single reads give. The
// codebook of 17 magnitudes leaves bits that are no code, whose values must still come from within the codebook.
TEST(SpectralPairs, ARunReadsWhatSingleReadsRead) {
    std::minstd_rand random(7);
    BitWriter written;
    for (int i = 0; i < 4000; ++i) written.write_flag(random() % 3 == 0);
    const BitReader start(written.bytes());
    for (const int largest : {15, 16}) {
        const std::vector<Codeword> words = plain_codewords(largest, largest == 15 ? 4 : 5);
        // With 5 bits a field but 16 as the largest magnitude, a field such as 10001 matches no
        // codeword.
        const SpectralCode code({2, largest, false, words});
        for (const size_t pairs : {1, 5, 6, 7, 300}) {
            BitReader single = start, run = start;
            Values expected(2 * pairs), decoded(2 * pairs);
            for (size_t i = 0; i < pairs; ++i) code.read<2>(single, &expected[2 * i]);
            code.read_run<2>(run, decoded.data(), pairs);
            EXPECT_EQ(decoded, expected) << largest << " by " << pairs;
            EXPECT_EQ(run.position(), single.position()) << largest << " by " << pairs;
        }
    }
}

TEST(Quantization, FollowsThePowerLaw) {
    // 8206 is the largest magnitude, so -32768 comes out as the negative of its power.
    const Values quantized = {0, 1, -8, 8206, -32768};
    std::vector<float> lines(quantized.size());
    ASSERT_EQ(dequantize_pow43_s16f32(quantized.data(), lines.data(), 5), PrimitiveStatus::kOk);
    const auto largest = static_cast<float>(std::pow(8206, 4.0 / 3));
    EXPECT_EQ(lines, (std::vector<float>{0, 1, -16, largest, -largest}));

    // Four steps double the gain: 104 lies 4 above the offset 100 and gives 2, 96 gives 0.5. 612
    // lies 512 above and is expected to give 2^-128, the gain of 512 steps below.
    const Values scalefactors = {104, 96, 612};
    std::vector<float> gains(3);
    scalefactors_to_gains_s16f32(scalefactors.data(), 100, gains.data(), 3);
    EXPECT_EQ(gains, (std::vector<float>{2, 0.5, 0x1p-128f}));

    const int32_t offsets[] = {0, 2, 3, 3};
    scale_bands_f32(lines.data(), gains.data(), offsets, 3);
    EXPECT_EQ(lines, (std::vector<float>{0, 2, -8, largest, -largest}));

    std::vector<float> roots(lines.size());
    abs_pow34_f32(lines.data(), roots.data(), 5);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(roots[i], static_cast<float>(std::pow(std::abs(double{lines[i]}), 0.75)));

    EXPECT_EQ(abs_pow34_f32(nullptr, roots.data(), 1), PrimitiveStatus::kNullPointer);
    EXPECT_EQ(dequantize_pow43_s16f32(quantized.data(), lines.data(), -1), PrimitiveStatus::kBadSize);
}

TEST(Bessel, SeveralAtOnceGiveTheBitsOfOneAtATime) {
    // Neighbours of unlike length of series share a group; beyond about 713 the sum overflows, and NaN stops at once.
    std::vector<double> x = {0,
                             1e-300,
                             0.5,
                             9,
                             9,
                             1e-3,
                             30,
                             2,
                             700,
                             713,
                             720,
                             1e308,
                             3,
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             4.5};
    std::mt19937 random(5);
    for (int i = 0; i < 4000; ++i) x.push_back(std::uniform_real_distribution(0.0, 20.0)(random));
    // Counts of 13, 7 and 2 leave groups that are not full.
    for (const size_t count : {x.size(), size_t{13}, size_t{7}, size_t{2}}) {
        std::vector<double> values(count);
        bessel_i0(std::span(x).first(count), values);
        for (size_t i = 0; i < count; ++i) {
            // Comparing bits lets the NaN equal itself, which == would not.
            ASSERT_EQ(std::bit_cast<uint64_t>(values[i]), std::bit_cast<uint64_t>(bessel_i0(x[i]))) << x[i];
        }
    }
}

}  // namespace
}  // namespace kvx
