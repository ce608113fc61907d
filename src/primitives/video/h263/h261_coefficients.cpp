/*
 * Reads and writes H.261 blocks, whose events carry no last mark, so a separate code closes each
 * block. Decoders clear the block, place the levels in zigzag order and then dequantise in place;
 * encoders take levels that are already quantised. Intra blocks send the DC level first in 8 bits,
 * while inter blocks have a shorter code for a first level of 1 or -1. Both kinds share
 * `read_levels` and `write_levels`, which are told the position to start from.
 */
#include "primitives/video/h263/h261_coefficients.h"

#include "primitives/video/h263/coefficients.h"
#include "primitives/video/h263/quantisation.h"

namespace kvx {
namespace {

// The table's code for run 0, level 1 is 11, so the second bit alone tells it from the end of the
// block.
constexpr Codeword kEndOfBlock = {0b10, 2};
constexpr Codeword kEscape = {0b000001, 6};

// Table 5. No event is marked as the last: a code of its own ends the block.
constexpr RunLevelRow kTcoeffRows[] = {
    {0b11, 2, 0, 0, 1},
    {0b0100, 4, 0, 0, 2},
    {0b00101, 5, 0, 0, 3},
    {0b0000110, 7, 0, 0, 4},
    {0b00100110, 8, 0, 0, 5},
    {0b00100001, 8, 0, 0, 6},
    {0b0000001010, 10, 0, 0, 7},
    {0b000000011101, 12, 0, 0, 8},
    {0b000000011000, 12, 0, 0, 9},
    {0b000000010011, 12, 0, 0, 10},
    {0b000000010000, 12, 0, 0, 11},
    {0b0000000011010, 13, 0, 0, 12},
    {0b0000000011001, 13, 0, 0, 13},
    {0b0000000011000, 13, 0, 0, 14},
    {0b0000000010111, 13, 0, 0, 15},
    {0b011, 3, 0, 1, 1},
    {0b000110, 6, 0, 1, 2},
    {0b00100101, 8, 0, 1, 3},
    {0b0000001100, 10, 0, 1, 4},
    {0b000000011011, 12, 0, 1, 5},
    {0b0000000010110, 13, 0, 1, 6},
    {0b0000000010101, 13, 0, 1, 7},
    {0b0101, 4, 0, 2, 1},
    {0b0000100, 7, 0, 2, 2},
    {0b0000001011, 10, 0, 2, 3},
    {0b000000010100, 12, 0, 2, 4},
    {0b0000000010100, 13, 0, 2, 5},
    {0b00111, 5, 0, 3, 1},
    {0b00100100, 8, 0, 3, 2},
    {0b000000011100, 12, 0, 3, 3},
    {0b0000000010011, 13, 0, 3, 4},
    {0b00110, 5, 0, 4, 1},
    {0b0000001111, 10, 0, 4, 2},
    {0b000000010010, 12, 0, 4, 3},
    {0b000111, 6, 0, 5, 1},
    {0b0000001001, 10, 0, 5, 2},
    {0b0000000010010, 13, 0, 5, 3},
    {0b000101, 6, 0, 6, 1},
    {0b000000011110, 12, 0, 6, 2},
    {0b000100, 6, 0, 7, 1},
    {0b000000010101, 12, 0, 7, 2},
    {0b0000111, 7, 0, 8, 1},
    {0b000000010001, 12, 0, 8, 2},
    {0b0000101, 7, 0, 9, 1},
    {0b0000000010001, 13, 0, 9, 2},
    {0b00100111, 8, 0, 10, 1},
    {0b0000000010000, 13, 0, 10, 2},
    {0b00100011, 8, 0, 11, 1},
    {0b00100010, 8, 0, 12, 1},
    {0b00100000, 8, 0, 13, 1},
    {0b0000001110, 10, 0, 14, 1},
    {0b0000001101, 10, 0, 15, 1},
    {0b0000001000, 10, 0, 16, 1},
    {0b000000011111, 12, 0, 17, 1},
    {0b000000011010, 12, 0, 18, 1},
    {0b000000011001, 12, 0, 19, 1},
    {0b000000010111, 12, 0, 20, 1},
    {0b000000010110, 12, 0, 21, 1},
    {0b0000000011111, 13, 0, 22, 1},
    {0b0000000011110, 13, 0, 23, 1},
    {0b0000000011101, 13, 0, 24, 1},
    {0b0000000011100, 13, 0, 25, 1},
    {0b0000000011011, 13, 0, 26, 1},
};

const RunLevelCode& tcoeff_code() {
    static const RunLevelCode code(kTcoeffRows, kEscape);
    return code;
}

// Writes only the levels it meets, so the block must be cleared beforehand. `position` moves past
// each level by the loop's step and over zeros by the run: from 1, a run of 2 places a level at 3,
// and the next event counts from 4.
bool read_levels(BitReader& bits, int first, CoefficientBlock& block) {
    const RunLevelCode& code = tcoeff_code();
    for (int position = first; bits.peek(kEndOfBlock.length) != kEndOfBlock.code; ++position) {
        RunLevelEvent event;
        if (!code.read_event(bits, event)) {
            // When no table code matches, the bits are still unread, so the prefix is checked and
            // consumed here.
            if (bits.read(kEscape.length) != kEscape.code) return false;
            event.run = bits.read(6);
            event.level = bits.read_signed(8);
            // Refuses both 0 and -128; H.261 has no longer form that -128 could announce.
            if (event.level % 128 == 0) return false;
        }
        position += event.run;
        // Must come before the store, as an escaped run can be as large as 63. Even a block filled
        // to position 63 needs its end code, since one more event lands here.
        if (position > 63) return false;
        block[kZigzagScan.index_at[position]] = static_cast<int16_t>(event.level);
    }
    // The loop only peeked at the end code. Left unread, it would be taken as the start of the
    // next block.
    bits.skip(kEndOfBlock.length);
    return true;
}

/// Writes an event by its table or escaped, the same whether it is the block's last or not.
struct EventWriter {
    template <typename Sink>
    void operator()(RunLevelEvent event, Sink& bits) const {
        // The last mark is dropped because each row of the table has it unset; passing it on would
        // keep a block's final event from matching.
        if (const Codeword word = tcoeff_code().codeword({false, event.run, event.level}); word.length > 0)
            return bits.write_code(word);
        bits.write_code(kEscape);
        bits.write(event.run, 6);
        // There is no extended form, so levels have to stay within -127 to 127.
        bits.write(event.level, 8);
    }
};

void write_levels(const CoefficientBlock& block, int first, BitWriter& bits) {
    static const RunLevelCodebook book{EventWriter{}};
    book.write_block(block, kZigzagScan, first, bits);
    bits.write_code(kEndOfBlock);
}

}  // namespace

bool decode_dequant_intra_block_h261_s16(BitReader& bits, CoefficientBlock& block, int quant) {
    const std::optional<int> dc = decode_intra_dc_h263(bits);
    block.clear();
    // On failure `block` has lost its old contents and holds zeros or the levels read so far, not
    // dequantised.
    if (!dc || !read_levels(bits, 1, block)) return false;
    block[0] = static_cast<int16_t>(*dc);
    dequantize_8x8_h263_s16(block, quant);
    return true;
}

// An inter block can't end before its first event, which frees the short code 1s for a first level of 1.
bool decode_dequant_inter_block_h261_s16(BitReader& bits, CoefficientBlock& block, int quant) {
    block.clear();
    const bool starts_short = bits.peek(1) == 1;
    // The second bit is the sign: 10 is 1 and 11 is -1. Further on, 10 would end the block, so
    // this has to be settled before `read_levels` looks for the end code.
    if (starts_short) block[0] = bits.read(2) == 0b11 ? -1 : 1;
    // The flag doubles as the start position: 1 after a short first level, otherwise 0.
    if (!read_levels(bits, starts_short, block)) return false;
    dequantize_inter_8x8_h263_s16(block, quant);
    return true;
}

void encode_intra_block_coeffs_h261_s16(const CoefficientBlock& block, BitWriter& bits) {
    encode_intra_dc_h263(block[0], bits);
    write_levels(block, 1, bits);
}

void encode_inter_block_coeffs_h261_s16(const CoefficientBlock& block, BitWriter& bits) {
    // A first level of any other size, or a first run above 0, has a code that begins with 0, so
    // the reader can't confuse the two cases. The block needs at least one level that isn't zero,
    // as an end code at the very start would be read as a level of 1.
    const bool starts_short = std::abs(block[0]) == 1;
    if (starts_short) bits.write(block[0] < 0 ? 0b11 : 0b10, 2);
    write_levels(block, starts_short, bits);
}

}  // namespace kvx
