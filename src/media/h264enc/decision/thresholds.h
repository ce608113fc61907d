// The empirical constants of the mode decision. Tables are indexed by QP'Y, up to 51.
#pragma once

#include <array>
#include <cstdint>

namespace kvx::h264::enc {

/// An estimate (distortion plus lambda times bits) or the result of a trial (32 times the squared error plus
/// kTrialLambda times bits).
using Cost = int64_t;

/// Of a candidate that was not tried; it loses every comparison, and is safe to add to.
inline constexpr Cost kNoCost = Cost{1} << 48;

inline constexpr int kSquaredErrorWeight = 32;

inline constexpr std::array<int32_t, 52> kTrialLambda = {
    2,     2,     3,     3,     4,     5,     7,     9,     11,    14,     17,     22,     27,
    34,    43,    54,    69,    86,    109,   137,   160,   224,   288,    352,    448,    544,
    704,   864,   1088,  1376,  1728,  2208,  2752,  3488,  4384,  5536,   6976,   8768,   11040,
    13920, 17536, 22112, 27840, 35104, 44224, 55712, 70176, 88416, 111424, 140384, 176864, 222816};

/// An inter estimate below this is good enough to try neither partitions nor intra prediction.
inline constexpr std::array<int16_t, 52> kGoodInterCost = {
    3,   4,   20,  26,  31,  41,   47,   59,   71,   77,   86,   95,   103,  104,  106,  107, 127, 134,
    141, 167, 185, 198, 205, 212,  234,  294,  304,  314,  325,  335,  346,  357,  409,  461, 540, 653,
    741, 765, 790, 815, 840, 1045, 1259, 1340, 1556, 1772, 2006, 2069, 2102, 2134, 2569, 3290};

/// Multiples of kGoodInterCost in P slices: a macroblock whose search comes next to the skip vector at more than the
/// first is almost never skipped, and one whose best inter cost is below the second almost never gains by small intra
/// blocks.
inline constexpr int kSkipProbeLimit = 2;
inline constexpr int kSmallIntraBlocksFloor = 4;

/// The search of the scene analysis stops at this cost.
inline constexpr std::array<int16_t, 52> kGoodCoarseCost = {
    38,  38,  38,  38,  38,  38,  38,  38,  38,  46,  46,  46,  50,  50,  50,  50,  60,  60,
    60,  68,  68,  68,  68,  68,  68,  71,  95,  95,  95,  107, 153, 176, 176, 176, 202, 209,
    209, 284, 294, 314, 359, 371, 383, 383, 396, 452, 516, 533, 628, 739, 841, 1020};

/// A macroblock has detail, and is worth small intra blocks, when more than kDetailCount of its samples differ from a
/// neighbour by more than kDetailStep.
inline constexpr std::array<uint8_t, 52> kDetailStep = {
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3,  3,  3,  4,  4,  4,  4,  5,  5,  5,  5,  6,  6,
    6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
inline constexpr std::array<uint8_t, 52> kDetailCount = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                                         1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4};

/// Halves are searched when four quadrants cost less than the whole macroblock plus this many bits.
inline constexpr int kHalvesAllowanceBits = 8;

/// A candidate within about 5% of its rival is close enough to be looked into; within 12% for the start of a search in
/// a further reference, and 25% for small intra blocks.
constexpr Cost plus_5_percent(Cost cost) {
    return cost * 269 >> 8;
}
constexpr Cost plus_12_percent(Cost cost) {
    return cost * 9 >> 3;
}
constexpr Cost plus_25_percent(Cost cost) {
    return cost * 5 >> 2;
}

}  // namespace kvx::h264::enc
