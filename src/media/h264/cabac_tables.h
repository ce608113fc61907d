// The probability model of CABAC (9.3): context indices, their initial states and the state machine.
#pragma once

#include <array>
#include <cstdint>

namespace kvx::h264 {

// One more than the highest index that the tables below can form: 451 + 8 = 459, for the
// last-coefficient flag of 8x8 field blocks.
inline constexpr int kCabacContextCount = 460;

/// The state of one context: pStateIdx * 2 + valMPS.
using CabacState = uint8_t;
using CabacContexts = std::array<CabacState, kCabacContextCount>;

/// The contexts at the start of a slice (9.3.1.1). `cabac_init_idc` is ignored for intra slices.
CabacContexts initial_cabac_contexts(bool intra_slice, int cabac_init_idc, int slice_qp);

/// Table 9-44, by pStateIdx and (codIRange >> 6) & 3.
inline constexpr uint8_t kRangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};

// Table 9-45
inline constexpr std::array<uint8_t, 64> kTransIdxLps = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
// Each more probable symbol moves the index up by one, and 62 is the ceiling. Index 63 maps to
// itself in both tables and is reached from no other index, so a context in that state never
// adapts.
inline constexpr std::array<uint8_t, 64> kTransIdxMps = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63};

/// The state of a context after it has coded `bin`.
constexpr CabacState next_cabac_state(CabacState state, int bin) {
    // State 21 is index 10 with a more probable symbol of 1. Coding a 1 gives index 11 and state
    // 23; coding a 0 gives index 8 and state 17. `bin` has to be 0 or 1.
    const int index = state >> 1, mps = state & 1;
    if (bin == mps) return static_cast<CabacState>(kTransIdxMps[index] * 2 + mps);
    // At index 0 both symbols are about equally likely, so a miss swaps the more probable one
    // instead of lowering the index: state 0 becomes state 1 after a 1.
    return static_cast<CabacState>(kTransIdxLps[index] * 2 + (index == 0 ? 1 - mps : mps));
}

/// ctxIdxOffset of the syntax elements outside the residual (Table 9-34).
namespace ctx {
inline constexpr int kMbTypeI = 3;
inline constexpr int kMbSkipP = 11;
inline constexpr int kMbTypeP = 14;
// Also the last context of the P prefix, whose third bin uses an increment of 2 or 3: 14 + 3 = 17.
// Prefix and suffix therefore adapt this state together.
inline constexpr int kMbTypePSuffix = 17;
inline constexpr int kSubMbTypeP = 21;
inline constexpr int kMbSkipB = 24;
inline constexpr int kMbTypeB = 27;
// Shared in the same way with the B prefix, which reaches 27 + 5 = 32.
inline constexpr int kMbTypeBSuffix = 32;
inline constexpr int kSubMbTypeB = 36;
inline constexpr int kMvdX = 40;
// Each vector component has seven contexts of its own, 40 to 46 and 47 to 53.
inline constexpr int kMvdY = 47;
inline constexpr int kRefIdx = 54;
inline constexpr int kMbQpDelta = 60;
inline constexpr int kIntraChromaPredMode = 64;
inline constexpr int kPrevIntraPredModeFlag = 68;
inline constexpr int kRemIntraPredMode = 69;
inline constexpr int kMbFieldDecodingFlag = 70;
inline constexpr int kCodedBlockPatternLuma = 73;
// Eight contexts, four for each of the two bins, up to 84. The residual contexts begin right
// after, at 85.
inline constexpr int kCodedBlockPatternChroma = 77;
// Its three contexts, 399 to 401, sit between the residual contexts for field blocks and those for
// 8x8 blocks.
inline constexpr int kTransformSize8x8Flag = 399;
}  // namespace ctx

/// ctxBlockCat (Table 9-42).
enum class BlockCategory : uint8_t { kLumaDc, kLumaAc, kLuma4x4, kChromaDc, kChromaAc, kLuma8x8 };

/// The first ctxIdx of each residual syntax element. Pairs are {frame, field}.
struct ResidualContexts {
    // The bases are four apart, one context for each combination of the two neighbouring blocks'
    // flags. The 0 in the 8x8 row is no base to count from: context 0 belongs to another element.
    uint16_t coded_block_flag;  ///< Not coded for 8x8 blocks.
    // For the luma 4x4 categories the increment is the scanning position itself: the 15 contexts
    // from 105 to 119 serve positions 0 to 14 of a luma DC block. 8x8 blocks go through
    // kSignificantInc8x8 instead, whose largest increment, 14, ends at 416 for frames and 450 for
    // fields.
    uint16_t significant_coeff_flag[2];
    uint16_t last_significant_coeff_flag[2];
    // Ten contexts per category, five for the first bin and five for the later ones; chroma DC has
    // nine, 257 to 265.
    uint16_t coeff_abs_level_minus1;
};

/// By BlockCategory.
inline constexpr ResidualContexts kResidualContexts[6] = {
    {85, {105, 277}, {166, 338}, 227}, {89, {120, 292}, {181, 353}, 237},  {93, {134, 306}, {195, 367}, 247},
    {97, {149, 321}, {210, 382}, 257}, {101, {152, 324}, {213, 385}, 266}, {0, {402, 436}, {417, 451}, 426},
};

// Table 9-43: ctxIdxInc by scanning position in 8x8 blocks. The pair is {frame, field}.
inline constexpr uint8_t kSignificantInc8x8[2][63] = {
    {0, 1, 2,  3,  4,  5,  5, 4, 4, 3, 3,  4,  4, 4, 5, 5,  4,  4,  4,  4, 3, 3,  6,  7, 7,  7,  8,  9,  10, 9,  8, 7,
     7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12},
    {0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7, 8,  4,  5,  6,  9,  10, 10, 8,
     11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9,  9,
     10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9, 9,  10, 10, 14, 14, 14, 14, 14},
};
// Frame and field blocks share this row and differ only in their base. It has 63 entries because
// the flag is not coded for the last of the 64 positions, and its largest increment ends the frame
// range at 417 + 8 = 425, just below the level contexts at 426.
inline constexpr uint8_t kLastSignificantInc8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                                       2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                                       4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

}  // namespace kvx::h264
