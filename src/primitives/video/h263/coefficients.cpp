/*
 * Reads and writes blocks of quantised levels as events, each a run of zeros, a level and a mark
 * on the block's last event. Two tables supply the short codes, and events outside them go through
 * an escape with fixed-length fields. The public functions differ in the table, in the scan and in
 * whether the first level is sent separately, which decides if events start at position 0 or 1.
 * Readers share `read_levels` and `read_escaped`, and writers share `EventWriter`, so the field
 * order in those two must stay the same. The code tables and codebooks are built on first use and
 * kept for the life of the program.
 */
#include "primitives/video/h263/coefficients.h"

namespace kvx {
namespace {

// The fixed-length fields follow this prefix directly. Both tables use it.
constexpr Codeword kEscape = {0b0000011, 7};
// The one value of an 8-bit level that is not a level itself. It says that 11 more bits hold the
// level, so -128 has to be sent in the long form.
constexpr int kExtendedLevelFollows = -128;

// Table 16
constexpr RunLevelRow kTcoefRows[] = {
    {0b10, 2, 0, 0, 1},
    {0b1111, 4, 0, 0, 2},
    {0b010101, 6, 0, 0, 3},
    {0b0010111, 7, 0, 0, 4},
    {0b00011111, 8, 0, 0, 5},
    {0b000100101, 9, 0, 0, 6},
    {0b000100100, 9, 0, 0, 7},
    {0b0000100001, 10, 0, 0, 8},
    {0b0000100000, 10, 0, 0, 9},
    {0b00000000111, 11, 0, 0, 10},
    {0b00000000110, 11, 0, 0, 11},
    {0b00000100000, 11, 0, 0, 12},
    {0b110, 3, 0, 1, 1},
    {0b010100, 6, 0, 1, 2},
    {0b00011110, 8, 0, 1, 3},
    {0b0000001111, 10, 0, 1, 4},
    {0b00000100001, 11, 0, 1, 5},
    {0b000001010000, 12, 0, 1, 6},
    {0b1110, 4, 0, 2, 1},
    {0b00011101, 8, 0, 2, 2},
    {0b0000001110, 10, 0, 2, 3},
    {0b000001010001, 12, 0, 2, 4},
    {0b01101, 5, 0, 3, 1},
    {0b000100011, 9, 0, 3, 2},
    {0b0000001101, 10, 0, 3, 3},
    {0b01100, 5, 0, 4, 1},
    {0b000100010, 9, 0, 4, 2},
    {0b000001010010, 12, 0, 4, 3},
    {0b01011, 5, 0, 5, 1},
    {0b0000001100, 10, 0, 5, 2},
    {0b000001010011, 12, 0, 5, 3},
    {0b010011, 6, 0, 6, 1},
    {0b0000001011, 10, 0, 6, 2},
    {0b000001010100, 12, 0, 6, 3},
    {0b010010, 6, 0, 7, 1},
    {0b0000001010, 10, 0, 7, 2},
    {0b010001, 6, 0, 8, 1},
    {0b0000001001, 10, 0, 8, 2},
    {0b010000, 6, 0, 9, 1},
    {0b0000001000, 10, 0, 9, 2},
    {0b0010110, 7, 0, 10, 1},
    {0b000001010101, 12, 0, 10, 2},
    {0b0010101, 7, 0, 11, 1},
    {0b0010100, 7, 0, 12, 1},
    {0b00011100, 8, 0, 13, 1},
    {0b00011011, 8, 0, 14, 1},
    {0b000100001, 9, 0, 15, 1},
    {0b000100000, 9, 0, 16, 1},
    {0b000011111, 9, 0, 17, 1},
    {0b000011110, 9, 0, 18, 1},
    {0b000011101, 9, 0, 19, 1},
    {0b000011100, 9, 0, 20, 1},
    {0b000011011, 9, 0, 21, 1},
    {0b000011010, 9, 0, 22, 1},
    {0b00000100010, 11, 0, 23, 1},
    {0b00000100011, 11, 0, 24, 1},
    {0b000001010110, 12, 0, 25, 1},
    {0b000001010111, 12, 0, 26, 1},
    {0b0111, 4, 1, 0, 1},
    {0b000011001, 9, 1, 0, 2},
    {0b00000000101, 11, 1, 0, 3},
    {0b001111, 6, 1, 1, 1},
    {0b00000000100, 11, 1, 1, 2},
    {0b001110, 6, 1, 2, 1},
    {0b001101, 6, 1, 3, 1},
    {0b001100, 6, 1, 4, 1},
    {0b0010011, 7, 1, 5, 1},
    {0b0010010, 7, 1, 6, 1},
    {0b0010001, 7, 1, 7, 1},
    {0b0010000, 7, 1, 8, 1},
    {0b00011010, 8, 1, 9, 1},
    {0b00011001, 8, 1, 10, 1},
    {0b00011000, 8, 1, 11, 1},
    {0b00010111, 8, 1, 12, 1},
    {0b00010110, 8, 1, 13, 1},
    {0b00010101, 8, 1, 14, 1},
    {0b00010100, 8, 1, 15, 1},
    {0b00010011, 8, 1, 16, 1},
    {0b000011000, 9, 1, 17, 1},
    {0b000010111, 9, 1, 18, 1},
    {0b000010110, 9, 1, 19, 1},
    {0b000010101, 9, 1, 20, 1},
    {0b000010100, 9, 1, 21, 1},
    {0b000010011, 9, 1, 22, 1},
    {0b000010010, 9, 1, 23, 1},
    {0b000010001, 9, 1, 24, 1},
    {0b0000000111, 10, 1, 25, 1},
    {0b0000000110, 10, 1, 26, 1},
    {0b0000000101, 10, 1, 27, 1},
    {0b0000000100, 10, 1, 28, 1},
    {0b00000100100, 11, 1, 29, 1},
    {0b00000100101, 11, 1, 30, 1},
    {0b00000100110, 11, 1, 31, 1},
    {0b00000100111, 11, 1, 32, 1},
    {0b000001011000, 12, 1, 33, 1},
    {0b000001011001, 12, 1, 34, 1},
    {0b000001011010, 12, 1, 35, 1},
    {0b000001011011, 12, 1, 36, 1},
    {0b000001011100, 12, 1, 37, 1},
    {0b000001011101, 12, 1, 38, 1},
    {0b000001011110, 12, 1, 39, 1},
    {0b000001011111, 12, 1, 40, 1},
};

// Table I.2
constexpr RunLevelRow kAdvancedIntraRows[] = {
    {0b10, 2, 0, 0, 1},
    {0b110, 3, 0, 0, 2},
    {0b1110, 4, 0, 0, 3},
    {0b01100, 5, 0, 0, 4},
    {0b01101, 5, 0, 0, 5},
    {0b010000, 6, 0, 0, 6},
    {0b010001, 6, 0, 0, 7},
    {0b010010, 6, 0, 0, 8},
    {0b0010110, 7, 0, 0, 9},
    {0b00011011, 8, 0, 0, 10},
    {0b000100000, 9, 0, 0, 11},
    {0b000100001, 9, 0, 0, 12},
    {0b000011010, 9, 0, 0, 13},
    {0b000011011, 9, 0, 0, 14},
    {0b000011100, 9, 0, 0, 15},
    {0b000011101, 9, 0, 0, 16},
    {0b000011110, 9, 0, 0, 17},
    {0b000011111, 9, 0, 0, 18},
    {0b00000100011, 11, 0, 0, 19},
    {0b00000100010, 11, 0, 0, 20},
    {0b000001010111, 12, 0, 0, 21},
    {0b000001010110, 12, 0, 0, 22},
    {0b000001010101, 12, 0, 0, 23},
    {0b000001010100, 12, 0, 0, 24},
    {0b000001010011, 12, 0, 0, 25},
    {0b1111, 4, 0, 1, 1},
    {0b010100, 6, 0, 1, 2},
    {0b0010100, 7, 0, 1, 3},
    {0b00011110, 8, 0, 1, 4},
    {0b0000001111, 10, 0, 1, 5},
    {0b00000100001, 11, 0, 1, 6},
    {0b000001010000, 12, 0, 1, 7},
    {0b01011, 5, 0, 2, 1},
    {0b0010101, 7, 0, 2, 2},
    {0b0000001110, 10, 0, 2, 3},
    {0b0000001001, 10, 0, 2, 4},
    {0b010101, 6, 0, 3, 1},
    {0b00011101, 8, 0, 3, 2},
    {0b0000001101, 10, 0, 3, 3},
    {0b000001010001, 12, 0, 3, 4},
    {0b010011, 6, 0, 4, 1},
    {0b000100011, 9, 0, 4, 2},
    {0b00000000111, 11, 0, 4, 3},
    {0b0010111, 7, 0, 5, 1},
    {0b000100010, 9, 0, 5, 2},
    {0b000001010010, 12, 0, 5, 3},
    {0b00011100, 8, 0, 6, 1},
    {0b0000001100, 10, 0, 6, 2},
    {0b00011111, 8, 0, 7, 1},
    {0b0000001011, 10, 0, 7, 2},
    {0b000100101, 9, 0, 8, 1},
    {0b0000001010, 10, 0, 8, 2},
    {0b000100100, 9, 0, 9, 1},
    {0b00000000110, 11, 0, 9, 2},
    {0b0000100001, 10, 0, 10, 1},
    {0b0000100000, 10, 0, 11, 1},
    {0b0000001000, 10, 0, 12, 1},
    {0b00000100000, 11, 0, 13, 1},
    {0b0111, 4, 1, 0, 1},
    {0b001100, 6, 1, 0, 2},
    {0b0010000, 7, 1, 0, 3},
    {0b00010011, 8, 1, 0, 4},
    {0b000010001, 9, 1, 0, 5},
    {0b000010010, 9, 1, 0, 6},
    {0b0000000100, 10, 1, 0, 7},
    {0b00000100111, 11, 1, 0, 8},
    {0b00000100110, 11, 1, 0, 9},
    {0b000001011111, 12, 1, 0, 10},
    {0b001111, 6, 1, 1, 1},
    {0b000010011, 9, 1, 1, 2},
    {0b0000000101, 10, 1, 1, 3},
    {0b00000100101, 11, 1, 1, 4},
    {0b001110, 6, 1, 2, 1},
    {0b000010100, 9, 1, 2, 2},
    {0b00000100100, 11, 1, 2, 3},
    {0b001101, 6, 1, 3, 1},
    {0b0000000110, 10, 1, 3, 2},
    {0b000001011110, 12, 1, 3, 3},
    {0b0010001, 7, 1, 4, 1},
    {0b0000000111, 10, 1, 4, 2},
    {0b0010011, 7, 1, 5, 1},
    {0b000001011101, 12, 1, 5, 2},
    {0b0010010, 7, 1, 6, 1},
    {0b000001011100, 12, 1, 6, 2},
    {0b00010100, 8, 1, 7, 1},
    {0b000001011011, 12, 1, 7, 2},
    {0b00010101, 8, 1, 8, 1},
    {0b00011010, 8, 1, 9, 1},
    {0b00011001, 8, 1, 10, 1},
    {0b00011000, 8, 1, 11, 1},
    {0b00010111, 8, 1, 12, 1},
    {0b00010110, 8, 1, 13, 1},
    {0b000011001, 9, 1, 14, 1},
    {0b000010101, 9, 1, 15, 1},
    {0b000010110, 9, 1, 16, 1},
    {0b000011000, 9, 1, 17, 1},
    {0b000010111, 9, 1, 18, 1},
    {0b00000000100, 11, 1, 19, 1},
    {0b00000000101, 11, 1, 20, 1},
    {0b000001011000, 12, 1, 21, 1},
    {0b000001011001, 12, 1, 22, 1},
    {0b000001011010, 12, 1, 23, 1},
};

// Many codewords occur in both tables with other meanings: 110 is run 1, level 1 in the first and
// run 0, level 2 here. A block read with the wrong table can therefore decode without an error, to
// wrong levels.
const RunLevelCode& advanced_intra_code() {
    static const RunLevelCode code(kAdvancedIntraRows, kEscape);
    return code;
}

// Expects the escape prefix to have been read already. The fields are the last flag, 6 bits of run
// and the level; the variant stream puts its size flag before all of them.
std::optional<RunLevelEvent> read_escaped(BitReader& bits, H263Escape escape) {
    // The variant never uses 8 bits, which is how the test below tells its levels from the marker:
    // an 11-bit -128 is an ordinary level there.
    const int level_bits = escape != H263Escape::kVariant ? 8 : bits.read_flag() ? 11 : 7;
    RunLevelEvent event;
    event.last = bits.read_flag();
    event.run = bits.read(6);
    event.level = bits.read_signed(level_bits);
    if (level_bits == 8 && event.level == kExtendedLevelFollows) {
        // Outside the extended mode the marker makes the block invalid.
        if (escape != H263Escape::kExtended) return std::nullopt;
        const int low_bits = bits.read(5);
        // The low five bits come first, unsigned, then the signed upper six. 300 arrives as 12 and
        // 9, for 9 * 32 + 12; -300 arrives as 20 and -10, for -10 * 32 + 20. The range is -1024 to
        // 1023.
        event.level = bits.read_signed(6) * 32 + low_bits;
    }
    // A level of 0 is refused in every mode, as zeros are expressed by runs.
    return event.level != 0 ? std::optional(event) : std::nullopt;
}

// `first` is the scan position at which the first run starts counting: 1 when the DC level was
// read separately, 0 when it is part of the events. The callback binds the escape mode, so the
// table code needs to know nothing of it.
bool read_levels(BitReader& bits, const RunLevelCode& code, const Scan& scan, int first, H263Escape escape,
                 CoefficientBlock& block) {
    return code.read_block(bits, scan, first, block, [escape](BitReader& rest) { return read_escaped(rest, escape); });
}

/// Writes an event by its table, or escaped with a level of 8 bits or, beyond those, of 11.
struct EventWriter {
    // A reference, so the table must outlive the writer. The tables passed in below are static.
    const RunLevelCode& table;

    template <typename Sink>
    void operator()(RunLevelEvent event, Sink& bits) const {
        // A length of 0 means that the table has no code for this event.
        if (const Codeword word = table.codeword(event); word.length > 0) return bits.write_code(word);
        bits.write_code(kEscape);
        bits.write_flag(event.last);
        bits.write(event.run, 6);
        // Leaves out -128, which a reader would take for the marker. -127 and 127 are the ends of
        // the short form.
        if (std::abs(event.level) < 128) return bits.write(event.level, 8);
        // The choice depends on the level alone, not on an `H263Escape`. A caller whose reader
        // isn't in the extended mode must keep levels within -127 to 127.
        bits.write(kExtendedLevelFollows, 8);
        bits.write(event.level, 5);
        // The arithmetic shift rounds down, which matches the unsigned low bits already written:
        // -300 >> 5 is -10, with 20 in the low five bits.
        bits.write(event.level >> 5, 6);
    }
};

// Asking for the table here builds it first, whatever the order in which the functions of this
// code are called.
const RunLevelCodebook<EventWriter>& tcoef_codebook() {
    static const RunLevelCodebook book(EventWriter{h263_tcoef_code()});
    return book;
}

const RunLevelCodebook<EventWriter>& advanced_intra_codebook() {
    static const RunLevelCodebook book(EventWriter{advanced_intra_code()});
    return book;
}

}  // namespace

const RunLevelCode& h263_tcoef_code() {
    static const RunLevelCode code(kTcoefRows, kEscape);
    return code;
}

// The codes 0 and 128 are forbidden, and both leave a remainder of 0. Level 128 is sent as 255
// instead, and every other code is its own level, so 127 and 129 read as themselves.
std::optional<int> decode_intra_dc_h263(BitReader& bits) {
    const int code = bits.read(8);
    if (code % 128 == 0) return std::nullopt;
    return code == 255 ? 128 : code;
}

// Relies on a level in 1..254 and checks nothing. A 0 would be refused by the reader, and a 255
// would come back as 128.
void encode_intra_dc_h263(int level, BitWriter& bits) {
    bits.write(level == 128 ? 255 : level, 8);
}

bool decode_intra_block_h263_s16(BitReader& bits, CoefficientBlock& block, bool ac_coded, H263Escape escape) {
    const std::optional<int> dc = decode_intra_dc_h263(bits);
    // Returns before clearing, so a bad DC code leaves `block` as it was.
    if (!dc) return false;
    block.clear();
    block[0] = static_cast<int16_t>(*dc);
    // Without AC levels the block is complete and no further bits are read. With them, events
    // start at position 1 so that they can't overwrite the DC level.
    return !ac_coded || read_levels(bits, h263_tcoef_code(), kZigzagScan, 1, escape, block);
}

// Nothing written here says whether AC levels follow. The reader learns that from `ac_coded`, so
// the caller has to convey it by other means.
void encode_intra_block_h263_s16(const CoefficientBlock& block, BitWriter& bits) {
    encode_intra_dc_h263(block[0], bits);
    tcoef_codebook().write_block(block, kZigzagScan, 1, bits);
}

// The DC level has no code of its own here. It is an event at position 0, and may be zero or
// negative.
bool decode_block_coeffs_h263_s16(BitReader& bits, CoefficientBlock& block, H263Escape escape) {
    block.clear();
    return read_levels(bits, h263_tcoef_code(), kZigzagScan, 0, escape, block);
}

// Starts at position 0 to match the reader. Starting at 1 would drop the DC level and shift each
// run by one.
void encode_inter_block_coeffs_h263_s16(const CoefficientBlock& block, BitWriter& bits) {
    tcoef_codebook().write_block(block, kZigzagScan, 0, bits);
}

// Although meant for intra blocks, this reads no separate DC code: `block[0]` comes from the
// events like the rest, so unlike INTRADC it can be zero or negative. `scan` has to be the one
// that the writer used, as the bits don't name it and a different one would put the levels in the
// wrong places.
bool decode_block_coeffs_scan_h263_s16(BitReader& bits, CoefficientBlock& block, H263Escape escape, const Scan& scan) {
    block.clear();
    return read_levels(bits, advanced_intra_code(), scan, 0, escape, block);
}

// Runs are counted along `scan`, so the same block gives different events, and often a different
// length, with another scan.
void encode_block_coeffs_h263_s16(const CoefficientBlock& block, BitWriter& bits, const Scan& scan) {
    advanced_intra_codebook().write_block(block, scan, 0, bits);
}

}  // namespace kvx
