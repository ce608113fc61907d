/*
 * Holds the code tables for MCBPC, CBPY and MVD and uses them in both directions.
 * `MacroblockReader` builds its decoding tables from them once, while the `*_code` functions pick
 * the word to write, mostly by index, so the order of the entries matters. The same MVD table also
 * yields the bit costs that `MvdBits` looks up during a motion search, so costs and written words
 * stay in step.
 */
#include "media/h26x/macroblock/macroblock_codes.h"

namespace kvx::h26x {
namespace {

// The symbols of MCBPC are 4 * type + CBPC.
constexpr int kStuffing = 4 * static_cast<int>(MacroblockType::kStuffing);

// H.263 Table 7
constexpr VlcCode kIntraMcbpc[] = {
    {0b1, 1, 12},      {0b001, 3, 13},    {0b010, 3, 14},
    {0b011, 3, 15},    {0b0001, 4, 16},   {0b000001, 6, 17},
    {0b000010, 6, 18}, {0b000011, 6, 19}, {0b000000001, 9, kStuffing},
};

// Table 8. The one 13-bit pattern that it leaves out, 0000 0000 0110 1, is read as its neighbour, INTER4V+Q with
// CBPC 1, and never written.
constexpr VlcCode kInterMcbpc[] = {
    {0b1, 1, 0},
    {0b0011, 4, 1},
    {0b0010, 4, 2},
    {0b000101, 6, 3},
    {0b011, 3, 4},
    {0b0000111, 7, 5},
    {0b0000110, 7, 6},
    {0b000000101, 9, 7},
    {0b010, 3, 8},
    {0b0000101, 7, 9},
    {0b0000100, 7, 10},
    {0b00000101, 8, 11},
    {0b00011, 5, 12},
    {0b00000100, 8, 13},
    {0b00000011, 8, 14},
    {0b0000011, 7, 15},
    {0b000100, 6, 16},
    {0b000000100, 9, 17},
    {0b000000011, 9, 18},
    {0b000000010, 9, 19},
    {0b000000001, 9, kStuffing},
    {0b00000000010, 11, 20},
    {0b0000000001100, 13, 21},
    {0b0000000001110, 13, 22},
    {0b0000000001111, 13, 23},
    {0b0000000001101, 13, 21},
};

// Table 13, as intra macroblocks read it
constexpr VlcCode kCbpy[] = {
    {0b0011, 4, 0},   {0b00101, 5, 1}, {0b00100, 5, 2}, {0b1001, 4, 3},   {0b00011, 5, 4}, {0b0111, 4, 5},
    {0b000010, 6, 6}, {0b1011, 4, 7},  {0b00010, 5, 8}, {0b000011, 6, 9}, {0b0101, 4, 10}, {0b1010, 4, 11},
    {0b0100, 4, 12},  {0b1000, 4, 13}, {0b0110, 4, 14}, {0b11, 2, 15},
};

// Table 14
constexpr int kLargestMvd = 32;
// In symbol order from -32 to 32, so that symbol s lies at index `kLargestMvd` + s and is found
// without a search. The last bit of each word except that of 0 is the sign, 1 for negative.
constexpr VlcCode kMvd[] = {
    {0b0000000000101, 13, -32},
    {0b0000000000111, 13, -31},
    {0b000000000101, 12, -30},
    {0b000000000111, 12, -29},
    {0b000000001001, 12, -28},
    {0b000000001011, 12, -27},
    {0b000000001101, 12, -26},
    {0b000000001111, 12, -25},
    {0b00000001001, 11, -24},
    {0b00000001011, 11, -23},
    {0b00000001101, 11, -22},
    {0b00000001111, 11, -21},
    {0b00000010001, 11, -20},
    {0b00000010011, 11, -19},
    {0b00000010101, 11, -18},
    {0b00000010111, 11, -17},
    {0b00000011001, 11, -16},
    {0b00000011011, 11, -15},
    {0b00000011101, 11, -14},
    {0b00000011111, 11, -13},
    {0b00000100001, 11, -12},
    {0b00000100011, 11, -11},
    {0b0000010011, 10, -10},
    {0b0000010101, 10, -9},
    {0b0000010111, 10, -8},
    {0b00000111, 8, -7},
    {0b00001001, 8, -6},
    {0b00001011, 8, -5},
    {0b0000111, 7, -4},
    {0b00011, 5, -3},
    {0b0011, 4, -2},
    {0b011, 3, -1},
    {0b1, 1, 0},
    {0b010, 3, 1},
    {0b0010, 4, 2},
    {0b00010, 5, 3},
    {0b0000110, 7, 4},
    {0b00001010, 8, 5},
    {0b00001000, 8, 6},
    {0b00000110, 8, 7},
    {0b0000010110, 10, 8},
    {0b0000010100, 10, 9},
    {0b0000010010, 10, 10},
    {0b00000100010, 11, 11},
    {0b00000100000, 11, 12},
    {0b00000011110, 11, 13},
    {0b00000011100, 11, 14},
    {0b00000011010, 11, 15},
    {0b00000011000, 11, 16},
    {0b00000010110, 11, 17},
    {0b00000010100, 11, 18},
    {0b00000010010, 11, 19},
    {0b00000010000, 11, 20},
    {0b00000001110, 11, 21},
    {0b00000001100, 11, 22},
    {0b00000001010, 11, 23},
    {0b00000001000, 11, 24},
    {0b000000001110, 12, 25},
    {0b000000001100, 12, 26},
    {0b000000001010, 12, 27},
    {0b000000001000, 12, 28},
    {0b000000000110, 12, 29},
    {0b000000000100, 12, 30},
    {0b0000000000110, 13, 31},
    {0b0000000000100, 13, 32},
};

}  // namespace

namespace {

// Must agree with the length that `mvd_code` gives after `wrap`. With f_code 2, a component of 5
// has motion code ((5 - 1) >> 1) + 1 = 3, whose word has 5 bits, and one residual bit makes 6.
// Zero takes its single bit and no residual. Both signs have words of equal length, so the
// magnitude is enough.
constexpr uint8_t component_bits(int component, int f_code) {
    const int residual_bits = f_code - 1, wrapped = wrap({component, 0}, f_code).x;
    const int magnitude = wrapped < 0 ? -wrapped : wrapped;
    const int motion_code = wrapped == 0 ? 0 : ((magnitude - 1) >> residual_bits) + 1;
    return static_cast<uint8_t>(kMvd[kLargestMvd + motion_code].length + (wrapped != 0 ? residual_bits : 0));
}

}  // namespace

// One row after another without gaps, each of 64 << f_code entries. `MvdBits` computes the start
// of a row from this layout, so the two have to change together. Being `constinit`, the table is
// filled before any code runs.
constinit const std::array<uint8_t, 64 * ((2 << kLargestFCode) - 2)> kMvdComponentBits = [] {
    std::array<uint8_t, 64 * ((2 << kLargestFCode) - 2)> bits{};
    size_t next = 0;
    for (int f_code = 1; f_code <= kLargestFCode; ++f_code)
        for (int component = -(32 << f_code); component < 32 << f_code; ++component)
            bits[next++] = component_bits(component, f_code);
    return bits;
}();

// Serves `MvdBits` for components or an f_code that the table does not list.
int mvd_component_bits(int component, int f_code) {
    return component_bits(component, f_code);
}

MacroblockReader::MacroblockReader()
    : intra_mcbpc_(kIntraMcbpc), inter_mcbpc_(kInterMcbpc), cbpy_(kCbpy, 6), mvd_(kMvd) {}

const MacroblockReader& MacroblockReader::instance() {
    // Built on the first call, which the language makes safe among threads, and only read
    // afterwards.
    static const MacroblockReader reader;
    return reader;
}

Codeword mcbpc_code(Mcbpc mcbpc, bool intra_picture) {
    const int symbol = 4 * static_cast<int>(mcbpc.type) + mcbpc.cbpc;
    // The intra symbols run from 12 to 19 without a gap, so `kIntraQ` with CBPC 1, symbol 17, is
    // entry 5. Only the two intra types may be asked for here: stuffing does not lie at its own
    // offset.
    if (intra_picture) return kIntraMcbpc[symbol - kIntraMcbpc[0].symbol];
    // Stuffing sits between symbols 19 and 20, so the index is not the symbol. The search stops at
    // the first of the two entries for 21, which is the proper one.
    return *std::ranges::find(kInterMcbpc, symbol, &VlcCode::symbol);
}

Codeword cbpy_code(int pattern, bool intra) {
    // Inter macroblocks use the complement, as `read_cbpy` does. Pattern 52 has luma bits 13:
    // entry 13 for intra, entry 2 for inter.
    return kCbpy[intra ? pattern >> 2 : 15 - (pattern >> 2)];
}

// `difference` must already be wrapped for this f_code; a larger one would index past the table.
Codeword mvd_code(int difference, int f_code) {
    if (difference == 0) return kMvd[kLargestMvd];
    const int residual_bits = f_code - 1, excess = std::abs(difference) - 1;
    const int motion_code = (excess >> residual_bits) + 1;
    const Codeword word = kMvd[kLargestMvd + (difference < 0 ? -motion_code : motion_code)];
    // The residual is the low part of the magnitude less one, the same for both signs. For 5 with
    // f_code 2 the excess is 4, so the word for 3 is followed by a 0 bit, and `read_mvd` gets back
    // ((3 - 1) << 1) + 0 + 1 = 5.
    return {word.code << residual_bits | (excess & ((1 << residual_bits) - 1)),
            static_cast<uint8_t>(word.length + residual_bits)};
}

}  // namespace kvx::h26x
