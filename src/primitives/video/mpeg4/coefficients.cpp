#include "primitives/video/mpeg4/coefficients.h"

#include <algorithm>
#include <array>

#include "primitives/video/h263/coefficients.h"

namespace kvx {
namespace {

// Tables B-13 and B-14
constexpr VlcCode kLumaDcSizes[] = {
    {0b011, 3, 0},           {0b11, 2, 1},       {0b10, 2, 2},         {0b010, 3, 3},
    {0b001, 3, 4},           {0b0001, 4, 5},     {0b00001, 5, 6},      {0b000001, 6, 7},
    {0b0000001, 7, 8},       {0b00000001, 8, 9}, {0b000000001, 9, 10}, {0b0000000001, 10, 11},
    {0b00000000001, 11, 12},
};
constexpr VlcCode kChromaDcSizes[] = {
    {0b11, 2, 0},
    {0b10, 2, 1},
    {0b01, 2, 2},
    {0b001, 3, 3},
    {0b0001, 4, 4},
    {0b00001, 5, 5},
    {0b000001, 6, 6},
    {0b0000001, 7, 7},
    {0b00000001, 8, 8},
    {0b000000001, 9, 9},
    {0b0000000001, 10, 10},
    {0b00000000001, 11, 11},
    {0b000000000001, 12, 12},
};
// Table B-16
constexpr RunLevelRow kIntraRows[] = {
    {0b10, 2, 0, 0, 1},
    {0b110, 3, 0, 0, 2},
    {0b1111, 4, 0, 0, 3},
    {0b01101, 5, 0, 0, 4},
    {0b01100, 5, 0, 0, 5},
    {0b010101, 6, 0, 0, 6},
    {0b010011, 6, 0, 0, 7},
    {0b010010, 6, 0, 0, 8},
    {0b0010111, 7, 0, 0, 9},
    {0b00011111, 8, 0, 0, 10},
    {0b00011110, 8, 0, 0, 11},
    {0b00011101, 8, 0, 0, 12},
    {0b000100101, 9, 0, 0, 13},
    {0b000100100, 9, 0, 0, 14},
    {0b000100011, 9, 0, 0, 15},
    {0b000100001, 9, 0, 0, 16},
    {0b0000100001, 10, 0, 0, 17},
    {0b0000100000, 10, 0, 0, 18},
    {0b0000001111, 10, 0, 0, 19},
    {0b0000001110, 10, 0, 0, 20},
    {0b00000000111, 11, 0, 0, 21},
    {0b00000000110, 11, 0, 0, 22},
    {0b00000100000, 11, 0, 0, 23},
    {0b00000100001, 11, 0, 0, 24},
    {0b000001010000, 12, 0, 0, 25},
    {0b000001010001, 12, 0, 0, 26},
    {0b000001010010, 12, 0, 0, 27},
    {0b1110, 4, 0, 1, 1},
    {0b010100, 6, 0, 1, 2},
    {0b0010110, 7, 0, 1, 3},
    {0b00011100, 8, 0, 1, 4},
    {0b000100000, 9, 0, 1, 5},
    {0b000011111, 9, 0, 1, 6},
    {0b0000001101, 10, 0, 1, 7},
    {0b00000100010, 11, 0, 1, 8},
    {0b000001010011, 12, 0, 1, 9},
    {0b000001010101, 12, 0, 1, 10},
    {0b01011, 5, 0, 2, 1},
    {0b0010101, 7, 0, 2, 2},
    {0b000011110, 9, 0, 2, 3},
    {0b0000001100, 10, 0, 2, 4},
    {0b000001010110, 12, 0, 2, 5},
    {0b010001, 6, 0, 3, 1},
    {0b00011011, 8, 0, 3, 2},
    {0b000011101, 9, 0, 3, 3},
    {0b0000001011, 10, 0, 3, 4},
    {0b010000, 6, 0, 4, 1},
    {0b000100010, 9, 0, 4, 2},
    {0b0000001010, 10, 0, 4, 3},
    {0b001101, 6, 0, 5, 1},
    {0b000011100, 9, 0, 5, 2},
    {0b0000001000, 10, 0, 5, 3},
    {0b0010010, 7, 0, 6, 1},
    {0b000011011, 9, 0, 6, 2},
    {0b000001010100, 12, 0, 6, 3},
    {0b0010100, 7, 0, 7, 1},
    {0b000011010, 9, 0, 7, 2},
    {0b000001010111, 12, 0, 7, 3},
    {0b00011001, 8, 0, 8, 1},
    {0b0000001001, 10, 0, 8, 2},
    {0b00011000, 8, 0, 9, 1},
    {0b00000100011, 11, 0, 9, 2},
    {0b00010111, 8, 0, 10, 1},
    {0b000011001, 9, 0, 11, 1},
    {0b000011000, 9, 0, 12, 1},
    {0b0000000111, 10, 0, 13, 1},
    {0b000001011000, 12, 0, 14, 1},
    {0b0111, 4, 1, 0, 1},
    {0b001100, 6, 1, 0, 2},
    {0b00010110, 8, 1, 0, 3},
    {0b000010111, 9, 1, 0, 4},
    {0b0000000110, 10, 1, 0, 5},
    {0b00000000101, 11, 1, 0, 6},
    {0b00000000100, 11, 1, 0, 7},
    {0b000001011001, 12, 1, 0, 8},
    {0b001111, 6, 1, 1, 1},
    {0b000010110, 9, 1, 1, 2},
    {0b0000000101, 10, 1, 1, 3},
    {0b001110, 6, 1, 2, 1},
    {0b0000000100, 10, 1, 2, 2},
    {0b0010001, 7, 1, 3, 1},
    {0b00000100100, 11, 1, 3, 2},
    {0b0010000, 7, 1, 4, 1},
    {0b00000100101, 11, 1, 4, 2},
    {0b0010011, 7, 1, 5, 1},
    {0b000001011010, 12, 1, 5, 2},
    {0b00010101, 8, 1, 6, 1},
    {0b000001011011, 12, 1, 6, 2},
    {0b00010100, 8, 1, 7, 1},
    {0b00010011, 8, 1, 8, 1},
    {0b00011010, 8, 1, 9, 1},
    {0b000010101, 9, 1, 10, 1},
    {0b000010100, 9, 1, 11, 1},
    {0b000010011, 9, 1, 12, 1},
    {0b000010010, 9, 1, 13, 1},
    {0b000010001, 9, 1, 14, 1},
    {0b00000100110, 11, 1, 15, 1},
    {0b00000100111, 11, 1, 16, 1},
    {0b000001011100, 12, 1, 17, 1},
    {0b000001011101, 12, 1, 18, 1},
    {0b000001011110, 12, 1, 19, 1},
    {0b000001011111, 12, 1, 20, 1},
};

// Table B-23: the events with LAST 0 of intra and of inter blocks, then those with LAST 1, which both share.
constexpr RunLevelRow kReversibleIntraRows[] = {
    {0b110, 3, 0, 0, 1},
    {0b111, 3, 0, 0, 2},
    {0b1010, 4, 0, 0, 3},
    {0b01001, 5, 0, 0, 4},
    {0b010100, 6, 0, 0, 5},
    {0b010101, 6, 0, 0, 6},
    {0b0110100, 7, 0, 0, 7},
    {0b01110100, 8, 0, 0, 8},
    {0b01110101, 8, 0, 0, 9},
    {0b011011101, 9, 0, 0, 10},
    {0b011101100, 9, 0, 0, 11},
    {0b0111101100, 10, 0, 0, 12},
    {0b0111101101, 10, 0, 0, 13},
    {0b0111110100, 10, 0, 0, 14},
    {0b01111101100, 11, 0, 0, 15},
    {0b01111101101, 11, 0, 0, 16},
    {0b01111110100, 11, 0, 0, 17},
    {0b011101111101, 12, 0, 0, 18},
    {0b011110111100, 12, 0, 0, 19},
    {0b0111110111101, 13, 0, 0, 20},
    {0b0111111011100, 13, 0, 0, 21},
    {0b011110111101, 12, 0, 0, 22},
    {0b0111111011101, 13, 0, 0, 23},
    {0b01111110111101, 14, 0, 0, 24},
    {0b01111111011100, 14, 0, 0, 25},
    {0b01111111011101, 14, 0, 0, 26},
    {0b001111111111100, 15, 0, 0, 27},
    {0b0001, 4, 0, 1, 1},
    {0b01000, 5, 0, 1, 2},
    {0b0101101, 7, 0, 1, 3},
    {0b01101100, 8, 0, 1, 4},
    {0b01101101, 8, 0, 1, 5},
    {0b011011100, 9, 0, 1, 6},
    {0b0111011101, 10, 0, 1, 7},
    {0b01111011100, 11, 0, 1, 8},
    {0b01111011101, 11, 0, 1, 9},
    {0b011101111100, 12, 0, 1, 10},
    {0b0111110111100, 13, 0, 1, 11},
    {0b01111101111101, 14, 0, 1, 12},
    {0b01111110111100, 14, 0, 1, 13},
    {0b00100, 5, 0, 2, 1},
    {0b0101100, 7, 0, 2, 2},
    {0b010111100, 9, 0, 2, 3},
    {0b0111011100, 10, 0, 2, 4},
    {0b01110111100, 11, 0, 2, 5},
    {0b01110111101, 11, 0, 2, 6},
    {0b0111011111101, 13, 0, 2, 7},
    {0b0111101111100, 13, 0, 2, 8},
    {0b0111101111101, 13, 0, 2, 9},
    {0b01111011111101, 14, 0, 2, 10},
    {0b01111101111100, 14, 0, 2, 11},
    {0b00101, 5, 0, 3, 1},
    {0b01011100, 8, 0, 3, 2},
    {0b010111101, 9, 0, 3, 3},
    {0b01101111101, 11, 0, 3, 4},
    {0b011011111100, 12, 0, 3, 5},
    {0b0111011111100, 13, 0, 3, 6},
    {0b01110111111101, 14, 0, 3, 7},
    {0b01111011111100, 14, 0, 3, 8},
    {0b001111111111101, 15, 0, 3, 9},
    {0b001100, 6, 0, 4, 1},
    {0b01011101, 8, 0, 4, 2},
    {0b0110111101, 10, 0, 4, 3},
    {0b001111111101, 12, 0, 4, 4},
    {0b011011111101, 12, 0, 4, 5},
    {0b01101111111101, 14, 0, 4, 6},
    {0b001101, 6, 0, 5, 1},
    {0b001111101, 9, 0, 5, 2},
    {0b01011111100, 11, 0, 5, 3},
    {0b010111111100, 12, 0, 5, 4},
    {0b01101111111100, 14, 0, 5, 5},
    {0b01110111111100, 14, 0, 5, 6},
    {0b0011100, 7, 0, 6, 1},
    {0b0101111100, 10, 0, 6, 2},
    {0b01011111101, 11, 0, 6, 3},
    {0b010111111101, 12, 0, 6, 4},
    {0b010111111111100, 15, 0, 6, 5},
    {0b0011101, 7, 0, 7, 1},
    {0b0101111101, 10, 0, 7, 2},
    {0b01101111100, 11, 0, 7, 3},
    {0b0110111111101, 13, 0, 7, 4},
    {0b010111111111101, 15, 0, 7, 5},
    {0b00111100, 8, 0, 8, 1},
    {0b0110111100, 10, 0, 8, 2},
    {0b0101111111101, 13, 0, 8, 3},
    {0b01011111111101, 14, 0, 8, 4},
    {0b00111101, 8, 0, 9, 1},
    {0b00111111101, 11, 0, 9, 2},
    {0b0110111111100, 13, 0, 9, 3},
    {0b011011111111100, 15, 0, 9, 4},
    {0b001111100, 9, 0, 10, 1},
    {0b001111111100, 12, 0, 10, 2},
    {0b0011111100, 10, 0, 11, 1},
    {0b0101111111100, 13, 0, 11, 2},
    {0b0011111101, 10, 0, 12, 1},
    {0b011011111111101, 15, 0, 12, 2},
    {0b00111111100, 11, 0, 13, 1},
    {0b0011111111100, 13, 0, 14, 1},
    {0b0011111111101, 13, 0, 15, 1},
    {0b00111111111100, 14, 0, 16, 1},
    {0b00111111111101, 14, 0, 17, 1},
    {0b01011111111100, 14, 0, 18, 1},
    {0b011101111111100, 15, 0, 19, 1},
};
constexpr RunLevelRow kReversibleInterRows[] = {
    {0b110, 3, 0, 0, 1},
    {0b111, 3, 0, 1, 1},
    {0b1010, 4, 0, 2, 1},
    {0b01001, 5, 0, 5, 1},
    {0b010100, 6, 0, 7, 1},
    {0b010101, 6, 0, 8, 1},
    {0b0110100, 7, 0, 11, 1},
    {0b01110100, 8, 0, 13, 1},
    {0b01110101, 8, 0, 14, 1},
    {0b011011101, 9, 0, 16, 1},
    {0b011101100, 9, 0, 17, 1},
    {0b0111101100, 10, 0, 18, 1},
    {0b0111101101, 10, 0, 19, 1},
    {0b0111110100, 10, 0, 20, 1},
    {0b01111101100, 11, 0, 24, 1},
    {0b01111101101, 11, 0, 25, 1},
    {0b01111110100, 11, 0, 26, 1},
    {0b011101111101, 12, 0, 27, 1},
    {0b011110111100, 12, 0, 28, 1},
    {0b0111110111101, 13, 0, 31, 1},
    {0b0111111011100, 13, 0, 32, 1},
    {0b011110111101, 12, 0, 29, 1},
    {0b0111111011101, 13, 0, 33, 1},
    {0b01111110111101, 14, 0, 34, 1},
    {0b01111111011100, 14, 0, 35, 1},
    {0b01111111011101, 14, 0, 36, 1},
    {0b001111111111100, 15, 0, 0, 19},
    {0b0001, 4, 0, 0, 2},
    {0b01000, 5, 0, 4, 1},
    {0b0101101, 7, 0, 10, 1},
    {0b01101100, 8, 0, 4, 2},
    {0b01101101, 8, 0, 12, 1},
    {0b011011100, 9, 0, 15, 1},
    {0b0111011101, 10, 0, 9, 2},
    {0b01111011100, 11, 0, 22, 1},
    {0b01111011101, 11, 0, 23, 1},
    {0b011101111100, 12, 0, 11, 2},
    {0b0111110111100, 13, 0, 30, 1},
    {0b01111101111101, 14, 0, 15, 2},
    {0b01111110111100, 14, 0, 16, 2},
    {0b00100, 5, 0, 0, 3},
    {0b0101100, 7, 0, 9, 1},
    {0b010111100, 9, 0, 2, 3},
    {0b0111011100, 10, 0, 8, 2},
    {0b01110111100, 11, 0, 10, 2},
    {0b01110111101, 11, 0, 21, 1},
    {0b0111011111101, 13, 0, 5, 4},
    {0b0111101111100, 13, 0, 8, 3},
    {0b0111101111101, 13, 0, 12, 2},
    {0b01111011111101, 14, 0, 13, 2},
    {0b01111101111100, 14, 0, 14, 2},
    {0b00101, 5, 0, 3, 1},
    {0b01011100, 8, 0, 1, 3},
    {0b010111101, 9, 0, 5, 2},
    {0b01101111101, 11, 0, 5, 3},
    {0b011011111100, 12, 0, 6, 3},
    {0b0111011111100, 13, 0, 4, 4},
    {0b01110111111101, 14, 0, 6, 4},
    {0b01111011111100, 14, 0, 9, 3},
    {0b001111111111101, 15, 0, 3, 7},
    {0b001100, 6, 0, 1, 2},
    {0b01011101, 8, 0, 3, 2},
    {0b0110111101, 10, 0, 7, 2},
    {0b001111111101, 12, 0, 1, 7},
    {0b011011111101, 12, 0, 7, 3},
    {0b01101111111101, 14, 0, 2, 7},
    {0b001101, 6, 0, 6, 1},
    {0b001111101, 9, 0, 1, 4},
    {0b01011111100, 11, 0, 1, 6},
    {0b010111111100, 12, 0, 2, 5},
    {0b01101111111100, 14, 0, 2, 6},
    {0b01110111111100, 14, 0, 3, 6},
    {0b0011100, 7, 0, 0, 4},
    {0b0101111100, 10, 0, 1, 5},
    {0b01011111101, 11, 0, 2, 4},
    {0b010111111101, 12, 0, 3, 4},
    {0b010111111111100, 15, 0, 4, 5},
    {0b0011101, 7, 0, 2, 2},
    {0b0101111101, 10, 0, 3, 3},
    {0b01101111100, 11, 0, 4, 3},
    {0b0110111111101, 13, 0, 3, 5},
    {0b010111111111101, 15, 0, 7, 4},
    {0b00111100, 8, 0, 0, 5},
    {0b0110111100, 10, 0, 6, 2},
    {0b0101111111101, 13, 0, 0, 16},
    {0b01011111111101, 14, 0, 1, 10},
    {0b00111101, 8, 0, 0, 6},
    {0b00111111101, 11, 0, 0, 11},
    {0b0110111111100, 13, 0, 1, 8},
    {0b011011111111100, 15, 0, 17, 2},
    {0b001111100, 9, 0, 0, 7},
    {0b001111111100, 12, 0, 0, 12},
    {0b0011111100, 10, 0, 0, 8},
    {0b0101111111100, 13, 0, 0, 15},
    {0b0011111101, 10, 0, 0, 9},
    {0b011011111111101, 15, 0, 37, 1},
    {0b00111111100, 11, 0, 0, 10},
    {0b0011111111100, 13, 0, 0, 13},
    {0b0011111111101, 13, 0, 0, 14},
    {0b00111111111100, 14, 0, 0, 17},
    {0b00111111111101, 14, 0, 0, 18},
    {0b01011111111100, 14, 0, 1, 9},
    {0b011101111111100, 15, 0, 38, 1},
};
constexpr RunLevelRow kReversibleLastRows[] = {
    {0b1011, 4, 1, 0, 1},
    {0b01111000, 8, 1, 0, 2},
    {0b01111110101, 11, 1, 0, 3},
    {0b0111111101100, 13, 1, 0, 4},
    {0b01111111101100, 14, 1, 0, 5},
    {0b10010, 5, 1, 1, 1},
    {0b011101101, 9, 1, 1, 2},
    {0b011111011100, 12, 1, 1, 3},
    {0b01111111101101, 14, 1, 1, 4},
    {0b011101111111101, 15, 1, 1, 5},
    {0b10011, 5, 1, 2, 1},
    {0b01111111000, 11, 1, 2, 2},
    {0b011110111111100, 15, 1, 2, 3},
    {0b011000, 6, 1, 3, 1},
    {0b011111011101, 12, 1, 3, 2},
    {0b011001, 6, 1, 4, 1},
    {0b011111101100, 12, 1, 4, 2},
    {0b100010, 6, 1, 5, 1},
    {0b0111111101101, 13, 1, 5, 2},
    {0b100011, 6, 1, 6, 1},
    {0b0111111110100, 13, 1, 6, 2},
    {0b0110101, 7, 1, 7, 1},
    {0b0111111110101, 13, 1, 7, 2},
    {0b0111000, 7, 1, 8, 1},
    {0b0111111111000, 13, 1, 8, 2},
    {0b0111001, 7, 1, 9, 1},
    {0b0111111111001, 13, 1, 9, 2},
    {0b1000010, 7, 1, 10, 1},
    {0b01111111110100, 14, 1, 10, 2},
    {0b1000011, 7, 1, 11, 1},
    {0b01111111110101, 14, 1, 11, 2},
    {0b01111001, 8, 1, 12, 1},
    {0b01111111111000, 14, 1, 12, 2},
    {0b10000010, 8, 1, 13, 1},
    {0b011110111111101, 15, 1, 13, 2},
    {0b10000011, 8, 1, 14, 1},
    {0b011110100, 9, 1, 15, 1},
    {0b011110101, 9, 1, 16, 1},
    {0b011111000, 9, 1, 17, 1},
    {0b011111001, 9, 1, 18, 1},
    {0b100000010, 9, 1, 19, 1},
    {0b100000011, 9, 1, 20, 1},
    {0b0111110101, 10, 1, 21, 1},
    {0b0111111000, 10, 1, 22, 1},
    {0b0111111001, 10, 1, 23, 1},
    {0b1000000010, 10, 1, 24, 1},
    {0b1000000011, 10, 1, 25, 1},
    {0b01111111001, 11, 1, 26, 1},
    {0b10000000010, 11, 1, 27, 1},
    {0b10000000011, 11, 1, 28, 1},
    {0b011111101101, 12, 1, 29, 1},
    {0b011111110100, 12, 1, 30, 1},
    {0b011111110101, 12, 1, 31, 1},
    {0b011111111000, 12, 1, 32, 1},
    {0b011111111001, 12, 1, 33, 1},
    {0b100000000010, 12, 1, 34, 1},
    {0b100000000011, 12, 1, 35, 1},
    {0b1000000000010, 13, 1, 36, 1},
    {0b1000000000011, 13, 1, 37, 1},
    {0b01111111111001, 14, 1, 38, 1},
    {0b10000000000010, 14, 1, 39, 1},
    {0b10000000000011, 14, 1, 40, 1},
    {0b011111011111100, 15, 1, 41, 1},
    {0b011111011111101, 15, 1, 42, 1},
    {0b011111101111100, 15, 1, 43, 1},
    {0b011111101111101, 15, 1, 44, 1},
};

template <size_t First, size_t Second>
constexpr std::array<RunLevelRow, First + Second> joined(const RunLevelRow (&first)[First],
                                                         const RunLevelRow (&second)[Second]) {
    std::array<RunLevelRow, First + Second> rows{};
    std::ranges::copy(first, rows.begin());
    std::ranges::copy(second, rows.begin() + First);
    return rows;
}
constexpr auto kReversibleIntra = joined(kReversibleIntraRows, kReversibleLastRows);
constexpr auto kReversibleInter = joined(kReversibleInterRows, kReversibleLastRows);

int with_sign_of(int level, int magnitude) {
    return level < 0 ? -magnitude : magnitude;
}

/// last, run and the marker behind them.
bool read_fixed_run(BitReader& bits, RunLevelEvent& event) {
    event.last = bits.read_flag();
    event.run = bits.read(6);
    return bits.read_flag();
}

// 7.4.1.3: an event of the table with a larger level, one with a longer run, or fixed-length fields.
std::optional<RunLevelEvent> read_escaped(BitReader& bits, const RunLevelCode& code) {
    RunLevelEvent event;
    const int mode = bits.read_unary(false, 2);
    if (mode == 2) {
        if (!read_fixed_run(bits, event)) return std::nullopt;
        event.level = bits.read_signed(12);
        return bits.read_flag() && event.level % 2048 != 0 ? std::optional(event) : std::nullopt;
    }
    if (!code.read_event(bits, event)) return std::nullopt;
    if (mode == 0) {
        event.level += with_sign_of(event.level, code.max_level(event.last, event.run));
    } else {
        event.run += code.max_run(event.last, std::abs(event.level)) + 1;
    }
    return event;
}

std::optional<RunLevelEvent> read_escaped_reversible(BitReader& bits) {
    RunLevelEvent event;
    if (!read_fixed_run(bits, event)) return std::nullopt;
    event.level = bits.read(11);
    if (event.level == 0 || bits.read(5) != 0b10000) return std::nullopt;
    if (bits.read_flag()) event.level = -event.level;
    return event;
}

template <typename ValueOf = std::identity>
inline bool read_levels(BitReader& bits, const RunLevelCode& code, bool reversible, const Scan& scan, int first,
                        CoefficientBlock& block, ValueOf value_of = {}) {
    block.clear();
    return code.read_block(
        bits, scan, first, block,
        [&](BitReader& rest) { return reversible ? read_escaped_reversible(rest) : read_escaped(rest, code); },
        value_of);
}

template <typename Sink>
void write_escaped(RunLevelEvent event, const RunLevelCode& code, bool reversible, Sink& bits) {
    const auto [last, run, level] = event;
    const uint32_t fixed_run = last << 7 | run << 1 | 1;
    bits.write_code(code.escape());
    if (reversible) {
        bits.write(fixed_run, 8);
        bits.write(std::abs(level), 11);
        return bits.write(0b100000 | (level < 0), 6);
    }
    const int lowered_level = level - with_sign_of(level, code.max_level(last, run));
    if (const Codeword word = code.codeword({last, run, lowered_level}); word.length > 0) {
        bits.write(0b0, 1);
        return bits.write_code(word);
    }
    const int shortened_run = run - code.max_run(last, std::abs(level)) - 1;
    if (const Codeword word = code.codeword({last, shortened_run, level}); word.length > 0) {
        bits.write(0b10, 2);
        return bits.write_code(word);
    }
    bits.write(0b11, 2);
    bits.write(fixed_run, 8);
    bits.write(level, 12);
    bits.write_flag(true);
}

/// Writes an event by its table, or by the escapes that extend it.
struct EventWriter {
    const RunLevelCode& table;
    bool reversible;

    template <typename Sink>
    void operator()(RunLevelEvent event, Sink& bits) const {
        if (const Codeword word = table.codeword(event); word.length > 0) return bits.write_code(word);
        write_escaped(event, table, reversible, bits);
    }
};

struct Codes {
    static constexpr Codeword kReversibleEscape = {0b00001, 5};

    VlcTable luma_dc_size{kLumaDcSizes};
    VlcTable chroma_dc_size{kChromaDcSizes};
    const RunLevelCode& inter = h263_tcoef_code();
    RunLevelCode intra{kIntraRows, inter.escape()};
    RunLevelCode reversible_intra{kReversibleIntra, kReversibleEscape};
    RunLevelCode reversible_inter{kReversibleInter, kReversibleEscape};
};

const Codes& codes() {
    static const Codes instance;
    return instance;
}

/// Kept apart from the tables, and each built at its first use, so that a decoder builds none.
template <bool Intra, bool Reversible>
const RunLevelCodebook<EventWriter>& codebook() {
    static const RunLevelCodebook book(EventWriter{Reversible
                                                       ? (Intra ? codes().reversible_intra : codes().reversible_inter)
                                                       : (Intra ? codes().intra : codes().inter),
                                                   Reversible});
    return book;
}

}  // namespace

const VlcTable& dc_size_code(bool chroma) {
    return chroma ? codes().chroma_dc_size : codes().luma_dc_size;
}

template <typename Sink>
void encode_intra_dc_mpeg4(int differential, Sink& bits, bool chroma) {
    const Codeword value = sized_value(differential);
    bits.write_code((chroma ? kChromaDcSizes : kLumaDcSizes)[value.length]);
    bits.write_code(value);
    if (value.length > kLargestUnmarkedDcSize) bits.write_flag(true);
}

bool decode_intra_coeffs_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, bool dc_separate,
                                   const Scan& scan) {
    const Codes& all = codes();
    return read_levels(bits, reversible ? all.reversible_intra : all.intra, reversible, scan, dc_separate, block);
}

bool decode_inter_coeffs_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, const Scan& scan) {
    const Codes& all = codes();
    return read_levels(bits, reversible ? all.reversible_inter : all.inter, reversible, scan, 0, block);
}

bool decode_inter_coeffs_uniform_mpeg4_s16(BitReader& bits, CoefficientBlock& block, bool reversible, const Scan& scan,
                                           int quant) {
    const Codes& all = codes();
    // The product of a level within ±2047 and twice a quantiser below 512 fits an int.
    const int step = 2 * quant, offset = (quant - 1) | 1;
    return read_levels(bits, reversible ? all.reversible_inter : all.inter, reversible, scan, 0, block, [=](int level) {
        return std::clamp(step * level + (level < 0 ? -offset : offset), kMinCoefficient, kMaxCoefficient);
    });
}

template <typename Sink>
void encode_intra_block_coeffs_mpeg4_s16(const CoefficientBlock& block, Sink& bits, bool reversible, bool dc_separate,
                                         const Scan& scan) {
    (reversible ? codebook<true, true>() : codebook<true, false>()).write_block(block, scan, dc_separate, bits);
}

template <typename Sink>
void encode_inter_block_coeffs_mpeg4_s16(const CoefficientBlock& block, Sink& bits, bool reversible, const Scan& scan) {
    (reversible ? codebook<false, true>() : codebook<false, false>()).write_block(block, scan, 0, bits);
}

template void encode_intra_dc_mpeg4(int, BitWriter&, bool);
template void encode_intra_dc_mpeg4(int, BitCounter&, bool);
template void encode_intra_block_coeffs_mpeg4_s16(const CoefficientBlock&, BitWriter&, bool, bool, const Scan&);
template void encode_intra_block_coeffs_mpeg4_s16(const CoefficientBlock&, BitCounter&, bool, bool, const Scan&);
template void encode_inter_block_coeffs_mpeg4_s16(const CoefficientBlock&, BitWriter&, bool, const Scan&);
template void encode_inter_block_coeffs_mpeg4_s16(const CoefficientBlock&, BitCounter&, bool, const Scan&);

}  // namespace kvx
