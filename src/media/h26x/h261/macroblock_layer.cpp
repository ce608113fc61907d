/*
 * Gives H.261's MBA and CBP codes to both directions from the same two tables, and forms the
 * prediction of a macroblock. The tables are sorted by value without gaps, starting at 1: the
 * writers take an entry by its index, while the readers build a decoding table on their first call
 * and keep it. predict shortens a vector to the picture, then copies the macroblock or filters it
 * block by block.
 */
#include "media/h26x/h261/macroblock_layer.h"

#include "primitives/video/h263/loop_filters.h"

namespace kvx::h261 {
namespace {

// MBA, ITU-T H.261 Table 1
constexpr VlcCode kAddressIncrements[] = {
    {0b1, 1, 1},
    {0b011, 3, 2},
    {0b010, 3, 3},
    {0b0011, 4, 4},
    {0b0010, 4, 5},
    {0b00011, 5, 6},
    {0b00010, 5, 7},
    {0b0000111, 7, 8},
    {0b0000110, 7, 9},
    {0b00001011, 8, 10},
    {0b00001010, 8, 11},
    {0b00001001, 8, 12},
    {0b00001000, 8, 13},
    {0b00000111, 8, 14},
    {0b00000110, 8, 15},
    {0b0000010111, 10, 16},
    {0b0000010110, 10, 17},
    {0b0000010101, 10, 18},
    {0b0000010100, 10, 19},
    {0b0000010011, 10, 20},
    {0b0000010010, 10, 21},
    {0b00000100011, 11, 22},
    {0b00000100010, 11, 23},
    {0b00000100001, 11, 24},
    {0b00000100000, 11, 25},
    {0b00000011111, 11, 26},
    {0b00000011110, 11, 27},
    {0b00000011101, 11, 28},
    {0b00000011100, 11, 29},
    {0b00000011011, 11, 30},
    {0b00000011010, 11, 31},
    {0b00000011001, 11, 32},
    {0b00000011000, 11, 33},
};

// CBP, Table 4
constexpr VlcCode kPatterns[] = {
    {0b01011, 5, 1},      {0b01001, 5, 2},      {0b001101, 6, 3},    {0b1101, 4, 4},       {0b0010111, 7, 5},
    {0b0010011, 7, 6},    {0b00011111, 8, 7},   {0b1100, 4, 8},      {0b0010110, 7, 9},    {0b0010010, 7, 10},
    {0b00011110, 8, 11},  {0b10011, 5, 12},     {0b00011011, 8, 13}, {0b00010111, 8, 14},  {0b00010011, 8, 15},
    {0b1011, 4, 16},      {0b0010101, 7, 17},   {0b0010001, 7, 18},  {0b00011101, 8, 19},  {0b10001, 5, 20},
    {0b00011001, 8, 21},  {0b00010101, 8, 22},  {0b00010001, 8, 23}, {0b001111, 6, 24},    {0b00001111, 8, 25},
    {0b00001101, 8, 26},  {0b000000011, 9, 27}, {0b01111, 5, 28},    {0b00001011, 8, 29},  {0b00000111, 8, 30},
    {0b000000111, 9, 31}, {0b1010, 4, 32},      {0b0010100, 7, 33},  {0b0010000, 7, 34},   {0b00011100, 8, 35},
    {0b001110, 6, 36},    {0b00001110, 8, 37},  {0b00001100, 8, 38}, {0b000000010, 9, 39}, {0b10000, 5, 40},
    {0b00011000, 8, 41},  {0b00010100, 8, 42},  {0b00010000, 8, 43}, {0b01110, 5, 44},     {0b00001010, 8, 45},
    {0b00000110, 8, 46},  {0b000000110, 9, 47}, {0b10010, 5, 48},    {0b00011010, 8, 49},  {0b00010110, 8, 50},
    {0b00010010, 8, 51},  {0b01101, 5, 52},     {0b00001001, 8, 53}, {0b00000101, 8, 54},  {0b000000101, 9, 55},
    {0b01100, 5, 56},     {0b00001000, 8, 57},  {0b00000100, 8, 58}, {0b000000100, 9, 59}, {0b111, 3, 60},
    {0b01010, 5, 61},     {0b01000, 5, 62},     {0b001100, 6, 63},
};

}  // namespace

// Address stuffing has no entry, so its bits come out as kInvalid, and a caller that has to pass
// over it looks for kAddressStuffing itself.
int read_address_increment(BitReader& bits) {
    static const VlcTable table(kAddressIncrements);
    return table.decode(bits);
}

int read_pattern(BitReader& bits) {
    static const VlcTable table(kPatterns);
    return table.decode(bits);
}

// Takes 1 to 33, with no check: increment 5 picks entry 4, the code 0010.
Codeword address_increment_code(int increment) {
    return kAddressIncrements[increment - 1];
}

// Takes 1 to 63. Pattern 0 has no code, so a macroblock without coded blocks has to use a type
// without kCbp. Pattern 60 picks entry 59, the code 111.
Codeword pattern_code(int pattern) {
    return kPatterns[pattern - 1];
}

void predict(const h26x::Picture& reference, h26x::MacroblockPosition at, MotionVector vector, bool filtered,
             const h26x::MacroblockView& target) {
    // The macroblock itself has to lie inside the reference, or the bounds would cross. In a CIF
    // picture, column 20 allows x from -320 to 16, and column 21, the last, nothing above 0.
    const int x = std::clamp<int>(vector.x, -16 * at.column, reference.width - 16 * (at.column + 1));
    const int y = std::clamp<int>(vector.y, -16 * at.row, reference.height - 16 * (at.row + 1));
    h26x::MacroblockView source = reference.macroblock(at);
    source.luma += y * source.luma_step + x;
    // The chroma vector is the luma one halved and truncated toward zero.
    for (uint8_t*& chroma : source.chroma) chroma += y / 2 * source.chroma_step + x / 2;
    if (!filtered) return copy_macroblock(source, target);
    // The filter runs on each 8x8 block by itself, luma and chroma alike, from the reference
    // straight into the target.
    for (int block = 0; block < h26x::kBlockCount; ++block) {
        const auto from = source.block(block), to = target.block(block);
        filter_loop_8x8_h261_u8(from.samples, from.step, to.samples, to.step);
    }
}

}  // namespace kvx::h261
