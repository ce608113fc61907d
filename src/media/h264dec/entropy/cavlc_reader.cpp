/*
 * Decodes coded block patterns and residual blocks from variable-length codes. The lookup tables
 * are built once and shared by all readers. For a block, levels() reads the number of
 * coefficients, then their values through read_levels(), then the zeros between them, and stores
 * scaled coefficients from the highest place in the scan down. A damaged code ends in
 * reject_slice() before it can index a table or a block out of bounds.
 */
#include "media/h264dec/entropy/cavlc_reader.h"

#include "media/h264/cavlc_tables.h"
#include "media/h264/rbsp.h"
#include "primitives/bitstream/vlc_table.h"
#include "primitives/video/h264/scaling.h"

namespace kvx::h264 {

/// The lookup forms of the standard's tables, indexed like them.
struct CavlcTables {
    std::vector<VlcTable> coeff_token;  ///< The symbol is 4 * TotalCoeff + TrailingOnes.
    std::vector<VlcTable> total_zeros_4x4;
    std::vector<VlcTable> total_zeros_420;
    std::vector<VlcTable> total_zeros_422;
    std::vector<VlcTable> run_before;
    /// coeff_token_column() by nC + 2.
    std::array<uint8_t, 19> column_of;

    CavlcTables() {
        for (const auto& column : kCoeffToken) {
            std::vector<VlcCode> codes;
            // The rows of a column go into one list, so the numbering runs on across them and
            // yields the combined symbol: entry 1 of row 2 is 4 * 2 + 1 = 9.
            for (const auto& row : column) append(row, codes);
            coeff_token.emplace_back(codes, 8);
        }
        total_zeros_4x4 = build(kTotalZeros4x4, 6);
        total_zeros_420 = build(kTotalZerosChromaDc420, 3);
        total_zeros_422 = build(kTotalZerosChromaDc422, 5);
        run_before = build(kRunBefore, 6);
        for (int nc = -2; nc <= 16; ++nc) column_of[nc + 2] = static_cast<uint8_t>(coeff_token_column(nc));
    }

    // Needs 1 <= total_coeff < size. Blocks of 15 levels share the tables of those of 16, so the
    // decoded number can still be too large for them.
    const VlcTable& total_zeros(int size, int total_coeff) const {
        return (size > 8 ? total_zeros_4x4 : size == 4 ? total_zeros_420 : total_zeros_422)[total_coeff - 1];
    }

private:
    /// The symbol of each code is its place in `codes`.
    static void append(std::span<const CavlcCode> row, std::vector<VlcCode>& codes) {
        for (const CavlcCode& code : row) codes.push_back({code.bits, code.length, static_cast<int32_t>(codes.size())});
    }

    template <size_t Rows, size_t Columns>
    static std::vector<VlcTable> build(const CavlcCode (&rows)[Rows][Columns], int index_bits) {
        std::vector<VlcTable> tables;
        for (const auto& row : rows) {
            std::vector<VlcCode> codes;
            append(row, codes);
            tables.emplace_back(codes, index_bits);
        }
        return tables;
    }
};

namespace {

const CavlcTables& cavlc_tables() {
    // Initialised on the first call, even with several threads, and alive until the program ends,
    // so readers can hold a reference.
    static const CavlcTables tables;
    return tables;
}

/// levelCode, from level_prefix and level_suffix (9.2.2.1).
[[gnu::always_inline]] inline int read_level_code(BitReader& bits, int suffix_length) {
    constexpr int kLongestPrefix = 25;  // 11 + BitDepth
    const uint64_t window = bits.window();
    // The set lowest bit keeps the count defined for a window of zeros, which gives 63 and is
    // rejected below.
    const int prefix = __builtin_clzll(window | 1);
    const auto take_suffix = [&](int size) {
        bits.skip(prefix + 1 + size);
        // The shift leaves the 1 that ends the prefix on top of the suffix, and the subtraction
        // removes it. For 000101 with a suffix of 2 bits, 5 - 4 = 1, and the level code is (3 <<
        // 2) + 1 = 13.
        return static_cast<int>(window >> (63 - prefix - size)) - (1 << size);
    };
    if (prefix < 14) [[likely]]
        return (prefix << suffix_length) + take_suffix(suffix_length);
    // Without a suffix length, this prefix still has 4 bits and covers the codes 14 to 29, which
    // is why the escapes start at 30.
    if (prefix == 14) return (14 << suffix_length) + take_suffix(suffix_length == 0 ? 4 : suffix_length);
    if (prefix > kLongestPrefix) reject_slice();
    const int first_escaped = suffix_length == 0 ? 30 : 15 << suffix_length;
    // Each longer prefix continues where the last one stopped: 15 adds 0 and a suffix of 12 bits,
    // 16 adds 4096 and one of 13 bits.
    return first_escaped + (1 << (prefix - 3)) - 4096 + take_suffix(prefix - 3);
}

/// The levels of a block, last of the scan first (9.2.2).
[[gnu::always_inline]] inline void read_levels(BitReader& bits, int total_coeff, int trailing_ones, int* levels) {
    // Setting all three costs less than a branch.
    const int signs = bits.peek(3);
    // Entries past the trailing ones are overwritten below or never used; just the real sign bits
    // are skipped.
    for (int i = 0; i < 3; ++i) levels[i] = 1 - 2 * (signs >> (2 - i) & 1);
    bits.skip(trailing_ones);

    int suffix_length = total_coeff > 10 && trailing_ones < 3;
    int bias = trailing_ones < 3 ? 2 : 0;  // The first level can't be ±1 then.
    for (int i = trailing_ones; i < total_coeff; ++i) {
        const int code = read_level_code(bits, suffix_length) + bias;
        // The lowest bit is the sign: the codes 0, 1, 2, 3 become 1, -1, 2, -2. The next line
        // negates without a branch.
        const int magnitude = (code >> 1) + 1, negative = -(code & 1);
        levels[i] = (magnitude ^ negative) - negative;
        // This step comes before the growth test, so a first level of 4 takes the length from 0
        // straight to 2. Growth stops at 6.
        suffix_length += suffix_length == 0;
        suffix_length += (magnitude > 3 << (suffix_length - 1)) & (suffix_length < 6);
        bias = 0;
    }
}

}  // namespace

// `end_` is found once here, and end_of_slice() compares the position with it after each
// macroblock.
CavlcReader::CavlcReader(const Slice& slice, const Sps& sps)
    : bits_(slice.data()),
      end_(stop_bit_position(slice.payload)),
      tables_(cavlc_tables()),
      has_chroma_(sps.has_chroma()) {}

int CavlcReader::coded_block_pattern(const Macroblock& mb, const Neighbourhood&) {
    // The same code stands for different patterns in intra and inter macroblocks, so the type of
    // `mb` must be set first.
    ByteSpan patterns = mb.is_intra() ? kIntraCodedBlockPattern : kInterCodedBlockPattern;
    if (!has_chroma_) patterns = mb.is_intra() ? kIntraCodedBlockPatternMonochrome : kInterCodedBlockPatternMonochrome;
    const uint32_t code = bits_.read_ue();
    if (code >= patterns.size()) reject_slice();
    return patterns[code];
}

// 7.3.5.3.2. An invalid code gives a negative symbol, which is too large as an unsigned number.
template <typename Coeff>
int CavlcReader::levels(int nc, int size, Coeff* coefficients, const uint8_t* scan, const int32_t* scales) {
    const unsigned token = tables_.coeff_token[tables_.column_of[nc + 2]].decode(bits_);
    if (token == 0) return 0;
    // Catches an invalid code as well as a count above `size`, and so keeps read_levels() within
    // its 16 entries.
    if (token / 4 > static_cast<unsigned>(size)) reject_slice();
    const int total_coeff = token / 4;

    // Copied after the token, which `bits_` has already passed; the seek at the end brings the
    // member up to date.
    BitReader bits = bits_;
    int levels[16];
    read_levels(bits, total_coeff, token % 4, levels);

    // A full block has no room for zeros, and the stream then holds no code for them.
    unsigned zeros_left = total_coeff < size ? tables_.total_zeros(size, total_coeff).decode(bits) : 0;
    if (zeros_left > static_cast<unsigned>(size - total_coeff)) reject_slice();
    // `zeros_left` counts the zeros below the current level. With 3 levels and 2 zeros, the first
    // goes to scan place 2 + 2 = 4; a run of 1 puts the next at 1 + 1 = 2, and a run of 0 the last
    // at 0 + 1 = 1. The last level has no run of its own.
    for (int remaining = total_coeff - 1, i = 0;; --remaining, ++i) {
        const size_t place = scan[remaining + zeros_left];
        coefficients[place] = static_cast<Coeff>(dsp::dequantise(levels[i], scales[place]));
        if (remaining == 0) break;
        if (zeros_left == 0) continue;
        const unsigned run = tables_.run_before[std::min(zeros_left, 7u) - 1].decode(bits);
        // Also catches an invalid code; without it the subtraction would wrap and the scan index
        // would leave the block.
        if (run > zeros_left) reject_slice();
        zeros_left -= run;
    }
    bits_.seek(bits.position());
    return total_coeff;
}

// The template is defined in this source, so the coefficient types used elsewhere must be
// instantiated here.
template int CavlcReader::levels(int, int, int16_t*, const uint8_t*, const int32_t*);
template int CavlcReader::levels(int, int, int32_t*, const uint8_t*, const int32_t*);

}  // namespace kvx::h264
