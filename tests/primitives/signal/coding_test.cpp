// Checksums, companding, variable-length codes and bit strings.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "primitives/signal/copy.h"
#include "primitives/signal/crc.h"
#include "primitives/signal/g711.h"
#include "primitives/signal/vlc.h"
#include "support/judge.h"
#include "support/variants.h"

namespace kvx {
namespace {

using enum PrimitiveStatus;
using support::Bytes;
using Samples = std::vector<int16_t>;

TEST(Crc, GivesTheCheckValuesWhereverTheInputIsSplit) {
    const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
    for (const auto& [crc, check] : {std::pair{&crc32_reflected, 0xCBF43926}, {&crc32_msb_first, 0xFC891918}}) {
        // Split 0 makes the first call empty: it must report kBadSize and leave the running value
        // at 0, or the second call over all nine digits would miss the check value. The loop stops
        // at 8 so that the second part has at least one byte.
        for (int split = 0; split < 9; ++split) {
            uint32_t running = 0;
            EXPECT_EQ(crc(digits, split, &running), split > 0 ? kOk : kBadSize);
            crc(digits + split, 9 - split, &running);
            EXPECT_EQ(running, check);
        }
    }
}

/// The register after `bytes`, a bit at a time, as the division by the generator polynomial defines it.
uint32_t register_by_bits(std::span<const uint8_t> bytes, uint32_t crc) {
    for (const uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            // The bit shifted out of the register is added to the next message bit, highest first;
            // the mask drops the other bits of the byte. No complement is taken here, so callers
            // that compare with crc32_msb_first apply it themselves.
            const bool leaving = ((crc >> 31) ^ (byte >> bit)) & 1;
            crc = crc << 1 ^ (leaving ? 0x04C11DB7 : 0);
        }
    }
    return crc;
}

/// Long messages are folded by carry-less multiplication where the processor has it: at every length, from any running
/// value and at any alignment, each variant gives the register of the division.
TEST(Crc, MostSignificantBitFirstEqualsTheDivisionInEveryVariant) {
    std::mt19937 random(59);
    // The furthest read ends at offset 16 plus length 1024, so 1100 bytes hold each part.
    Bytes message(1100);
    for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
    support::for_each_variant([&] {
        for (size_t length = 1; length <= 1024; length += length < 200 ? 1 : 37) {
            for (const size_t offset : {0, 3, 16}) {
                for (const uint32_t running : {0u, 0x8D2F00A5u}) {
                    const std::span<const uint8_t> part(message.data() + offset, length);
                    uint32_t crc = running;
                    ASSERT_EQ(crc32_msb_first(part.data(), static_cast<int>(length), &crc), kOk);
                    // The running value is the complement of the register, both on entry and on
                    // return. Hence ~running goes into the division and its result is complemented
                    // again; a running value of 0 stands for a register of all ones.
                    ASSERT_EQ(crc, ~register_by_bits(part, ~running)) << length << " bytes from " << offset;
                }
            }
        }
    });
}

/// The change that a flipped bit makes to the register tells that bit, counted by the register itself over the
/// message and its damaged copy; two flipped bits in a message of a few KiB tell none.
TEST(Crc, AChangeOfTheRegisterTellsTheOneFlippedBit) {
    Bytes message(3000);
    std::iota(message.begin(), message.end(), uint8_t{7});
    const auto register_of = [](const Bytes& bytes) {
        uint32_t running = 0;
        crc32_msb_first(bytes.data(), static_cast<int>(bytes.size()), &running);
        // The complement turns the running value back into the register. It cancels when two
        // registers are combined with XOR, which leaves just the effect of the changed bits.
        return ~running;
    };
    for (const size_t bit : {size_t{0}, size_t{1}, size_t{4097}, size_t{8 * 3000 - 33}, size_t{8 * 3000 - 1}}) {
        Bytes damaged = message;
        // Bits count from the highest of byte 0, so bit 4097 is mask 0x40 in byte 512.
        damaged[bit / 8] ^= static_cast<uint8_t>(0x80 >> bit % 8);
        EXPECT_EQ(crc32_msb_first_flipped_bit(message.size(), register_of(message) ^ register_of(damaged)), bit);
        // The second flip lands in a different byte from the first for each of the listed bits, so
        // it can never undo it: bit 4097 lies in byte 512, and the second flip goes to byte 5098 %
        // 3000 = 2098.
        damaged[(bit + 1001) % message.size()] ^= 0x10;
        EXPECT_EQ(crc32_msb_first_flipped_bit(message.size(), register_of(message) ^ register_of(damaged)),
                  std::nullopt);
    }
    EXPECT_EQ(crc32_msb_first_flipped_bit(message.size(), 0), std::nullopt);
}

TEST(G711, ExpansionEqualsTheJudgesAndCompressionUndoesIt) {
    Bytes codes(256), again(256);
    std::iota(codes.begin(), codes.end(), 0);
    const support::TempDir folder;
    const std::string path = folder.write("codes", codes);
    Samples samples(256);

    convert_alaw_to_s16(codes.data(), samples.data(), 256);
    EXPECT_EQ(samples, support::ffmpeg_decode_audio(path, "-f alaw"));
    convert_s16_to_alaw(samples.data(), again.data(), 256);
    // All 256 A-law codes come back unchanged, which also shows that no two of them expand to the
    // same sample.
    EXPECT_EQ(again, codes);

    convert_mulaw_to_s16(codes.data(), samples.data(), 256);
    EXPECT_EQ(samples, support::ffmpeg_decode_audio(path, "-f mulaw"));
    convert_s16_to_mulaw(samples.data(), again.data(), 256);
    // Codes 0x7F and 0xFF both expand to sample 0, and compression picks 0xFF for it, so this one
    // code cannot survive the round trip.
    codes[0x7F] = 0xFF;  // Negative zero
    EXPECT_EQ(again, codes);
}

TEST(G711, NegativeBoundariesFollowTheOnesComplement) {
    // A negative sample is coded by the magnitude ~x, so -1 counts as 0 with a negative sign and
    // -32768 as 32767 without overflow. In A-law, -16 gives 15 and stays in the first step of 16,
    // while -17 gives 16 and enters the second: 0x55 against 0x54.
    const Samples samples = {0, -1, 4, 32767, -32768, -31612, -31613, -16, -17};
    Bytes codes(samples.size());
    convert_s16_to_mulaw(samples.data(), codes.data(), 9);
    EXPECT_EQ(codes, (Bytes{0xFF, 0x7F, 0xFE, 0x80, 0x00, 0x01, 0x00, 0x7D, 0x7D}));
    convert_s16_to_alaw(samples.data(), codes.data(), 9);
    EXPECT_EQ(codes, (Bytes{0xD5, 0x55, 0xD5, 0xAA, 0x2A, 0x2B, 0x2B, 0x55, 0x54}));
}

// The pattern 1111 is no code.
constexpr VlcCode kCodes[] = {{0b0, 1, 0}, {0b10, 2, 16}, {0b110, 3, -1}, {0b1110, 4, 66}};

TEST(Vlc, WritesCountsAndReadsCodes) {
    const VlcEncodeSpec spec(kCodes);
    const Samples values = {16, -1, 0, 66};
    int count = 0;
    BitWriter writer;
    // Three bits in front put the codes off the byte boundary, for the writer here and for the
    // reader below.
    writer.write(0b101, 3);
    EXPECT_EQ(count_vlc_bits_s16(values.data(), 4, &count, spec), kOk);
    // The values 16, -1, 0 and 66 take 2 + 3 + 1 + 4 bits.
    EXPECT_EQ(count, 10);
    // The missing values lie below, between and above the coded ones. The 0 before each has a
    // code, yet the stream checked below holds no trace of it: a block that fails must write
    // nothing.
    for (int16_t missing : {-2, 5, 67})
        EXPECT_EQ(encode_vlc_block_s16(Samples{0, missing}.data(), 2, writer, spec), kBadCode);
    EXPECT_EQ(encode_vlc_block_s16(values.data(), 4, writer, spec), kOk);
    EXPECT_EQ(writer.to_vector(), (Bytes{0b101'10'110, 0b0'1110'000}));

    std::optional<VlcTable> table;
    ASSERT_EQ(init_vlc_decode_spec(table, kCodes, 2), kOk);
    BitReader bits(writer.bytes());
    bits.skip(3);
    Samples decoded(4);
    EXPECT_EQ(decode_vlc_block_s16(bits, decoded.data(), 4, *table), kOk);
    EXPECT_EQ(decoded, values);
    // The 3 skipped bits and 10 code bits are consumed, and the three padding bits stay unread.
    EXPECT_EQ(bits.position(), 13u);
}

TEST(Vlc, TuplesTakeASignForEachNonzeroMagnitude) {
    const Bytes stream = {0b1110'01'10, 0b1'0000000};
    BitReader bits(stream);
    Samples values(9, 7);
    EXPECT_EQ(decode_vlc_tuples_s16(bits, values.data(), 9, VlcTable(kCodes), {4, 2, 8}), kOk);
    // Value 66 is 1, 0, 0, 2 in base 4, and the sign bits 0 and 1 make it 1, 0, 0, -2. Value 16 is
    // 0, 1, 0, 0 with sign bit 1. Eight values are written and the ninth keeps its 7.
    EXPECT_EQ(values, (Samples{1, 0, 0, -2, 0, -1, 0, 0, 7}));
}

TEST(Vlc, DecodingFailsOnABadPatternAndAtTheEndOfTheInput) {
    // The first stream has a good code and then 1111; the second has two good codes and then a
    // lone 1, which begins a code that the input does not finish. Both must put the reader back at
    // 0 despite the codes already read.
    for (const Bytes& stream : {Bytes{0b0'1111'000}, Bytes{0b1110'110'1}}) {
        BitReader bits(stream);
        Samples values(3);
        EXPECT_EQ(decode_vlc_block_s16(bits, values.data(), 3, VlcTable(kCodes)), kBadCode);
        EXPECT_EQ(bits.position(), 0u);
    }
}

TEST(Vlc, UnusableTablesAreRefused) {
    // In turn: no codes at all, a length above 32 bits, a value beyond int16_t, and a code 10 that
    // is a prefix of 101.
    const std::vector<VlcCode> tables[] = {{}, {{0, 33, 0}}, {{0, 1, 32768}}, {{0b101, 3, 1}, {0b10, 2, 0}}};
    std::optional<VlcTable> table;
    for (const auto& codes : tables) EXPECT_EQ(init_vlc_decode_spec(table, codes, 8), kBadCodeTable);
    EXPECT_EQ(init_vlc_decode_spec(table, kCodes, 0), kBadCodeTable);
}

TEST(CopyBits, ChangesOnlyTheRun) {
    for (int count : {1, 3, 8, 20, 300}) {
        // One counter runs through all 64 pairs of bit offsets within a byte.
        for (int offsets = 0; offsets < 64; ++offsets) {
            const int from = offsets / 8, to = offsets % 8;
            Bytes src((from + count + 7) / 8), dst((to + count + 7) / 8, 0x5A);
            std::iota(src.begin(), src.end(), 0x93);
            Bytes expected = dst;
            for (int i = 0; i < count; ++i) {
                // The expected bytes are built bit by bit, with bit 0 of a byte being its highest.
                // Clearing the target bit before setting it keeps the neighbours of the run at
                // their 0x5A pattern, so the comparison of whole buffers also covers the bits
                // around the run.
                const int bit = src[(from + i) / 8] >> (7 - (from + i) % 8) & 1, shift = 7 - (to + i) % 8;
                expected[(to + i) / 8] = (expected[(to + i) / 8] & ~(1 << shift)) | bit << shift;
            }
            ASSERT_EQ(copy_bits(src.data(), from + 8, dst.data(), to, count), kOk);
            ASSERT_EQ(dst, expected);
        }
    }
}

}  // namespace
}  // namespace kvx
