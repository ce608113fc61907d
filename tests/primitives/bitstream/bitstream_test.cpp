/*
 * Checks the readers and writers of bits and bytes, the code tables, the EBML headers and the
 * search for start codes. Most tests compare a fast path with a plain one: a window with bits put
 * together singly, an append with single writes, a search with `std::ranges::search`. Random input
 * comes from seeded generators, so a failure can be repeated. Reading past the end is part of what
 * is tested: it yields zeros and is remembered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "primitives/bitstream/byte_cursor.h"
#include "primitives/bitstream/code_window.h"
#include "primitives/bitstream/ebml_element.h"
#include "primitives/bitstream/start_code.h"
#include "primitives/bitstream/vlc_table.h"
#include "primitives/bitstream/zero_pairs.h"
#include "support/files.h"
#include "support/variants.h"

namespace kvx {
namespace {

using support::Bytes;

// Spans have no == of their own, so their bytes are copied into a vector to be compared.
Bytes copy_of(ByteSpan bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(BitReader, YieldsZerosPastTheEndAndRemembers) {
    // The bits are 1 010 011 011111111: the codes 0, 1 and 2, of which the signed reading makes 0,
    // 1 and -1, then nine bits whose leading zero keeps 255 positive.
    const Bytes bytes = {0xA6, 0xFF};
    BitReader bits(bytes);
    EXPECT_EQ(bits.read_ue(), 0u);
    EXPECT_EQ(bits.read_se(), 1);
    EXPECT_EQ(bits.read_se(), -1);
    EXPECT_EQ(bits.read_signed(9), 255);
    // All 16 bits are used up, but reading to the very end is no overrun.
    EXPECT_FALSE(bits.overrun());
    EXPECT_EQ(bits.read_ue(), BitReader::kBadCode);
    EXPECT_EQ(bits.read(32), 0u);
    EXPECT_TRUE(bits.overrun());
}

// The window of the last bytes is put together from fewer loads than the rest.
TEST(BitReader, WindowHoldsTheNextBitsAtEveryPositionUpToTheEnd) {
    const Bytes bytes = {0x9C, 0x35, 0xE1, 0x7A, 0x0F, 0xB2, 0x64, 0xD9, 0x2B, 0xC7, 0x58, 0x83};
    for (size_t size = 1; size <= bytes.size(); ++size) {
        BitReader bits(ByteSpan(bytes).first(size));
        // The positions go 70 bits past the end, so that whole windows of zeros are met too.
        for (size_t position = 0; position <= 8 * size + 70; ++position) {
            uint64_t expected = 0;
            for (size_t bit = position; bit < position + 64; ++bit)
                expected = expected << 1 | (bit < 8 * size ? bytes[bit / 8] >> (7 - bit % 8) & 1 : 0);
            bits.seek(position);
            // A window promises only its top `kWindowBits` bits, so the rest is shifted out on
            // both sides.
            constexpr int kUnsure = 64 - BitReader::kWindowBits;
            ASSERT_EQ(bits.window() >> kUnsure, expected >> kUnsure) << size << " " << position;
        }
    }
}

// Codes of every length up to the longest, across many refills and past the end, where both yield zeros; now and then
// the reader reads a field of its own between `finish` and `resume`, as an escape code has it read.
TEST(CodeWindow, ReadsWhatTheReaderReadsAndLeavesItBehindTheLastCode) {
    std::mt19937 random(7);
    Bytes bytes(300);
    std::ranges::generate(bytes, [&random] { return static_cast<uint8_t>(random()); });
    for (const int longest : {1, 7, 16, 19, 32}) {
        BitReader expected(bytes), bits(bytes);
        CodeWindow window(bits, longest);
        // `bits_left` turns negative past the end; the loop goes on until 64 bits too many are
        // read.
        while (expected.bits_left() > -64) {
            const int count = 1 + static_cast<int>(random() % longest);
            ASSERT_EQ(window.bits() >> (64 - count), expected.peek(count)) << longest;
            if (count % 2)
                ASSERT_EQ(window.read(count), expected.read(count)) << longest;
            else
                ASSERT_EQ(window.read_signed(count), expected.read_signed(count)) << longest;
            ASSERT_EQ(window.position(), expected.position()) << longest;
            if (random() % 8 == 0) {
                // The window reads ahead of its codes, so `finish` has to put the reader behind
                // the last code before it may be used directly, and `resume` takes up the place
                // where it stops.
                window.finish();
                const int own = 1 + static_cast<int>(random() % 12);
                ASSERT_EQ(bits.read(own), expected.read(own)) << longest;
                window.resume();
            }
        }
        window.finish();
        EXPECT_EQ(bits.position(), expected.position());
        EXPECT_TRUE(bits.overrun());
    }
}

TEST(BitWriter, FieldsOfEveryLengthReadBack) {
    BitWriter writer;
    BitCounter counter;
    // The same calls go to the writer and to the counter, whose length must match without any bits
    // being stored.
    const auto write_all = [](auto& sink) {
        for (int count = 0; count <= 32; ++count) {
            // Only the low `count` bits are written, so the upper bits of the constant must not
            // leak into the field before.
            sink.write(0xDEADBEEF, count);
            // With a count of 0 this is the longest code: 0xFFFFFFFE + 1 has 32 bits, which makes
            // 31 zeros and 32 bits. The 64-bit constant keeps the shift by 32 defined.
            sink.write_ue(0xFFFFFFFEull >> count);
            sink.write_se(-count);
        }
    };
    write_all(writer);
    write_all(counter);
    EXPECT_EQ(counter.position(), writer.position());

    BitReader bits(writer.bytes());
    for (int count = 0; count <= 32; ++count) {
        EXPECT_EQ(bits.read(count), 0xDEADBEEF & ((1ull << count) - 1));
        EXPECT_EQ(bits.read_ue(), 0xFFFFFFFEull >> count);
        EXPECT_EQ(bits.read_se(), -count);
    }
    EXPECT_EQ(bits.position(), writer.position());
}

TEST(BitWriter, WideFieldsReadBackAtEveryBitPosition) {
    constexpr uint64_t kPattern = 0xF0E1D2C3B4A59687;
    for (int offset = 0; offset < 8; ++offset) {
        BitWriter writer;
        writer.write(0x55, offset);
        // The shift changes the bits from field to field, and whatever lies above `count` has to
        // be dropped.
        for (int count = 0; count <= 56; ++count) writer.write_wide(kPattern >> (count % 8), count);
        // One more bit shows whether the last field kept its length.
        writer.write(1, 1);

        BitReader bits(writer.bytes());
        EXPECT_EQ(bits.read(offset), 0x55u & ((1u << offset) - 1));
        for (int count = 0; count <= 56; ++count) {
            // A single read gives at most 32 bits, so a field of 56 is read as 24 and 32. The
            // upper part has a statement of its own because the order of two reads within one
            // expression is not fixed.
            const uint64_t high = count > 32 ? bits.read(count - 32) : 0;
            const uint64_t field = high << std::min(count, 32) | bits.read(std::min(count, 32));
            EXPECT_EQ(field, (kPattern >> (count % 8)) & ((uint64_t{1} << count) - 1)) << offset << " " << count;
        }
        EXPECT_EQ(bits.read(1), 1u);
        EXPECT_EQ(bits.position(), writer.position());
    }
}

TEST(BitWriter, RewindsPatchesAndAppendsInsideAByte) {
    BitWriter writer, tail;
    writer.write(0xFFFF, 16);
    // The argument is the position to go back to, not a distance: 11 ones remain, and the bits
    // behind them in the last byte are zero again.
    writer.rewind(11);
    EXPECT_EQ(writer.to_vector(), (Bytes{0xFF, 0xE0}));
    // Clearing bits 6 to 9 leaves 11111100 001. The nine bits 101010101 then follow within the
    // second byte, which gives FC 35 50.
    writer.overwrite(6, 0, 4);
    tail.write(0x155, 9);
    writer.append(tail);
    EXPECT_EQ(writer.to_vector(), (Bytes{0xFC, 0x35, 0x50}));
    Bytes small(2);
    // The 20 bits need 3 bytes, so a buffer of 2 is refused.
    EXPECT_FALSE(writer.copy_to(small));
}

TEST(BitWriter, AppendsManyBytesAtEveryBitPosition) {
    BitWriter tail;
    // 11 bytes and 3 bits make 91 bits, so the tail ends inside a byte, whatever the offset.
    for (int index = 0; index < 11; ++index) tail.write(0x3B * index + 0x81, 8);
    tail.write(0b101, 3);
    for (int offset = 0; offset < 8; ++offset) {
        BitWriter joined, expected;
        joined.write(0x5A, offset);
        expected.write(0x5A, offset);
        joined.append(tail);
        BitReader bits(tail.bytes());
        // The expected stream takes the tail bit by bit, so no shortcut for whole bytes can affect
        // it.
        for (size_t bit = 0; bit < tail.position(); ++bit) expected.write(bits.read(1), 1);
        EXPECT_EQ(joined.position(), expected.position()) << offset;
        EXPECT_EQ(joined.to_vector(), expected.to_vector()) << offset;
    }
}

TEST(VlcTable, DecodesCodesLongerThanItsIndex) {
    std::vector<VlcCode> codes;
    // Each code is a one behind length - 1 zeros, so none is the beginning of another. With an
    // index of 5 bits, the codes of 6 to 32 bits need more than one look.
    for (uint8_t length = 1; length <= 32; ++length) codes.push_back({1, length, -length});
    const VlcTable table(codes, 5);
    BitWriter writer;
    for (const VlcCode& row : codes) writer.write_code(row);
    BitReader bits(writer.bytes());
    for (const VlcCode& row : codes) EXPECT_EQ(table.decode(bits), row.symbol);
    // The codes fill 528 bits, exactly 66 bytes, so the next read meets only zeros, which are no
    // code.
    EXPECT_EQ(table.decode(bits), VlcTable::kInvalid);
}

TEST(ByteCursor, AChildCannotReadItsParentsBytes) {
    const Bytes bytes = {1, 2, 3, 4, 5};
    ByteCursor parent(bytes);
    // Taking a child moves the parent past its 3 bytes at once, so the parent goes on at 4,
    // however much the child reads.
    ByteCursor child = parent.child(3);
    EXPECT_EQ(child.be16(), 0x0102);
    // One byte is left, too few for the field, so the value is 0, and the child alone remembers
    // it.
    EXPECT_EQ(child.be16(), 0);
    EXPECT_TRUE(child.overrun());
    EXPECT_EQ(parent.le16(), 0x0504);
    EXPECT_FALSE(parent.overrun());
}

// RFC 8794, 4 to 6: the identifier keeps its marker bit and the size loses it; a size whose value bits are all set is
// unknown.
TEST(EbmlElementHeader, IdentifierAndSizeAreReadAsTheirLeadingZerosTell) {
    // A size of 10 00 01 00 has three zeros before its marker, so it takes 4 bytes; without the
    // marker it is 0x100. After the one byte of A3 the header length is 5. For 9F the marker is
    // the top bit, and 0x1F remains.
    const struct {
        Bytes bytes;
        std::optional<EbmlElementHeader> header;
        bool unknown_size = false;
    } cases[] = {
        {{0x1A, 0x45, 0xDF, 0xA3, 0x9F}, EbmlElementHeader{0x1A45DFA3, 0x1F, 4, 5}},
        {{0x42, 0x82, 0x40, 0x04}, EbmlElementHeader{0x4282, 4, 2, 4}},
        {{0xA3, 0x10, 0x00, 0x01, 0x00}, EbmlElementHeader{0xA3, 0x100, 1, 5}},
        {{0x1F, 0x43, 0xB6, 0x75, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         EbmlElementHeader{0x1F43B675, 0xFFFFFFFFFFFFFF, 4, 12},
         true},
        {{0xA3, 0xFF}, EbmlElementHeader{0xA3, 0x7F, 1, 2}, true},
        {{0x08, 0x01, 0x02, 0x03, 0x04, 0x81}, std::nullopt},  // an identifier of 5 bytes
        {{0xA3, 0x00, 0x81}, std::nullopt},                    // a size with no marker in its first byte
        {{0x1A, 0x45, 0xDF}, std::nullopt},                    // cut within the identifier
        {{0xA3, 0x40}, std::nullopt},                          // cut within the size
    };
    for (const auto& [bytes, expected, unknown_size] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::optional<EbmlElementHeader> header = read_ebml_element_header(bytes);
        ASSERT_EQ(header.has_value(), expected.has_value());
        // For the rows without a header there is nothing further to compare.
        if (!header) continue;
        EXPECT_EQ(header->id, expected->id);
        EXPECT_EQ(header->size, expected->size);
        EXPECT_EQ(header->id_length, expected->id_length);
        EXPECT_EQ(header->header_length, expected->header_length);
        EXPECT_EQ(header->unknown_size(), unknown_size);
    }
}

TEST(StartCode, SplitsUnitsWithoutTheirTrailingZeros) {
    // The 9 before the first prefix belongs to no unit, and the two prefixes in a row enclose an
    // empty one, which is passed over. Each call moves `rest` on, and an empty result marks the
    // end.
    const Bytes stream = {9, 0, 0, 0, 1, 7, 8, 0, 0, 0, 1, 0, 0, 1, 5, 0, 0, 1};
    ByteSpan rest = stream;
    EXPECT_EQ(copy_of(next_start_code_unit(rest)), (Bytes{7, 8}));
    EXPECT_EQ(copy_of(next_start_code_unit(rest)), (Bytes{5}));
    EXPECT_TRUE(next_start_code_unit(rest).empty());
}

TEST(StartCode, TheFirstPrefixIsFoundFromEveryOffset) {
    // Dense zeros put prefixes in every block; sparse ones leave the planted prefix alone, wherever it lies, also
    // where two blocks take one test.
    std::mt19937 random(2);
    const Bytes prefix = {0, 0, 1};
    for (const unsigned one_in : {2u, 40u}) {
        for (size_t size = 0; size < 300; ++size) {
            Bytes bytes(size);
            for (uint8_t& byte : bytes) byte = random() % one_in ? 1 + random() % 255 : 0;
            for (uint8_t& byte : bytes)
                if (random() % (one_in * 2) == 0) byte = 1;
            // The remainder by size - 2 lets the prefix end at the last byte at most; sizes below
            // 3 have no room for it.
            if (size >= prefix.size())
                std::ranges::copy(prefix, bytes.begin() + static_cast<ptrdiff_t>(random() % (size - 2)));
            // Starting at the end or one past it must give the size, the same answer as finding
            // nothing.
            for (size_t from = 0; from <= size + 1; ++from) {
                const auto begin = bytes.begin() + static_cast<ptrdiff_t>(std::min(from, size));
                const auto found = std::ranges::search(begin, bytes.end(), prefix.begin(), prefix.end());
                EXPECT_EQ(find_start_code(bytes, from), size_t(found.begin() - bytes.begin())) << size << " " << from;
            }
        }
    }
}

// Long spans are passed block by block, in the widest form the processor has: pairs without a prefix behind them and
// the prefix are planted close to and far from the ends of blocks and spans.
TEST(StartCode, TheFirstPrefixIsFoundInLongSpansInEveryVariant) {
    const Bytes prefix = {0, 0, 1}, escape = {0, 0, 3};
    support::for_each_variant([&] {
        // Seeded again for each variant, so that all of them search the same bytes.
        std::mt19937 random(3);
        for (const size_t size : {511, 640, 1000, 1025, 4000}) {
            for (int trial = 0; trial < 40; ++trial) {
                Bytes bytes(size);
                for (uint8_t& byte : bytes) byte = random() % 40 ? 1 + random() % 255 : 0;
                for (int pairs = trial % 4; pairs > 0; --pairs)
                    std::ranges::copy(escape, bytes.begin() + static_cast<ptrdiff_t>(random() % (size - 2)));
                // In every fifth trial no prefix is planted, so most of these searches run on to
                // the end of the span.
                if (trial % 5 != 0)
                    std::ranges::copy(prefix, bytes.begin() + static_cast<ptrdiff_t>(random() % (size - 2)));
                // The starts lie around 128 bytes from either end. The smallest size, 511, keeps
                // size - 131 from going below zero.
                for (const size_t from : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{129}, size / 2,
                                          size - 131, size - 130, size - 129, size - 3}) {
                    const auto found = std::ranges::search(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(),
                                                           prefix.begin(), prefix.end());
                    EXPECT_EQ(find_start_code(bytes, from), size_t(found.begin() - bytes.begin()))
                        << size << " " << from << " " << trial;
                }
            }
        }
    });
}

// Stuffing zeros in front of a start code put a pair at every byte of the blocks they fill; the prefix is found where
// its own two zeros begin, and an escape or another byte behind a run is none.
TEST(StartCode, APrefixBehindARunOfZerosIsFoundWhereItsTwoZerosBegin) {
    for (const uint8_t behind : {uint8_t{1}, uint8_t{3}, uint8_t{2}, uint8_t{0xB3}}) {
        for (size_t lead = 0; lead < 70; lead += 23) {
            for (size_t run = 2; run < 300; run += run < 20 ? 1 : 37) {
                Bytes bytes(lead, 0x47);
                bytes.resize(lead + run, 0);
                bytes.push_back(behind);
                bytes.resize(bytes.size() + 40, 0x55);
                for (const size_t from : {size_t{0}, lead, lead + run / 2, lead + run - 2}) {
                    // With a run of 2, starting at lead + 1 already cuts off the first of the two
                    // zeros, so nothing is found there; with longer runs each start still lies at
                    // or before the last two.
                    const size_t expected = behind == 1 && from <= lead + run - 2 ? lead + run - 2 : bytes.size();
                    EXPECT_EQ(find_start_code(bytes, from), expected)
                        << int(behind) << " " << lead << " " << run << " " << from;
                }
            }
        }
    }
}

TEST(ZeroPairs, VariantsAgree) {
    support::expect_variants_agree([](support::Trial& trial) {
        const auto size = static_cast<size_t>(trial.between(0, 3 * int{kZeroPairBlock}));
        const auto bytes = trial.array<uint8_t>(size, 1, 255);
        // The byte behind a block closes a pair that begins in it.
        for (int pairs = trial.between(0, 2); pairs > 0 && size >= 2; --pairs) {
            // The last place drawn is size - 2, so that both zeros lie within the array.
            const auto at = static_cast<size_t>(trial.between(0, static_cast<int>(size) - 2));
            bytes[at] = bytes[at + 1] = 0;
        }
        trial.record(pass_blocks_without_zero_pairs_u8(bytes.data(), size, static_cast<size_t>(trial.between(0, 200))));
    });
}

TEST(StartCode, EscapingHidesEveryPrefixAndIsUndone) {
    std::mt19937 random(1);
    for (size_t size = 0; size < 200; ++size) {
        Bytes payload(size), escaped, storage;
        // More than half of the bytes are zero and the others at most 4, so the patterns that need
        // escaping, and those that look escaped already, come up often.
        for (uint8_t& byte : payload) byte = random() % 2 ? 0 : random() % 5;
        const Bytes prefix = {0, 0, 1};
        for (const size_t from : {size_t{0}, std::min<size_t>(1, size), size / 3, size / 2}) {
            const auto found = std::ranges::search(payload.begin() + static_cast<ptrdiff_t>(from), payload.end(),
                                                   prefix.begin(), prefix.end());
            EXPECT_EQ(find_start_code(payload, from), size_t(found.begin() - payload.begin())) << size << " " << from;
        }
        append_with_emulation_prevention(payload, escaped);
        // A 3 goes in behind two zeros where a prefix could arise, so 0 0 1 becomes 0 0 3 1 and
        // the search runs to the end.
        EXPECT_EQ(find_start_code(escaped), escaped.size());
        // The result is copied while `storage`, which may hold its bytes, is still alive.
        EXPECT_EQ(copy_of(remove_emulation_prevention(escaped, storage)), payload);
    }
}

}  // namespace
}  // namespace kvx
