// The sample filters of H.264's deblocking process (8.7.2). The codec derives the boundary strengths.
#pragma once

#include <algorithm>
#include <array>
#include <bit>

#include "primitives/video/h264/block.h"

namespace kvx::h264::dsp {

/// Tables 8-16 and 8-17: alpha' by indexA, beta' by indexB, and tC0' by indexA and bS (0 to 3).
inline constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
                                       5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
                                       50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
inline constexpr uint8_t kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                                      2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                                      11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
inline constexpr std::array<uint8_t, 4> kTc0[52] = {
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},  {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},  {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 1},  {0, 0, 0, 1},   {0, 0, 0, 1},   {0, 0, 0, 1},
    {0, 0, 1, 1},    {0, 0, 1, 1},    {0, 1, 1, 1},   {0, 1, 1, 1},  {0, 1, 1, 1},   {0, 1, 1, 1},   {0, 1, 1, 2},
    {0, 1, 1, 2},    {0, 1, 1, 2},    {0, 1, 1, 2},   {0, 1, 2, 3},  {0, 1, 2, 3},   {0, 2, 2, 3},   {0, 2, 2, 4},
    {0, 2, 3, 4},    {0, 2, 3, 4},    {0, 3, 3, 5},   {0, 3, 4, 6},  {0, 3, 4, 6},   {0, 4, 5, 7},   {0, 4, 5, 8},
    {0, 4, 6, 9},    {0, 5, 7, 10},   {0, 6, 8, 11},  {0, 6, 8, 13}, {0, 7, 10, 14}, {0, 8, 11, 16}, {0, 9, 12, 18},
    {0, 10, 13, 20}, {0, 11, 15, 23}, {0, 13, 17, 25}};

/// The limits of one edge's filter, for 8-bit samples; the kernels scale them to the bit depth. Eight bytes, so that
/// a copy is one move: copies of six bytes, loaded again as words, stall the loads.
struct alignas(8) EdgeThresholds {
    std::array<uint8_t, 4> tc0;  ///< By bS.
    uint8_t alpha;
    uint8_t beta;
};

/// 8.7.2.2. `qp_average` is qPav, without the bit depth's offset; the others are FilterOffsetA and FilterOffsetB.
constexpr EdgeThresholds edge_thresholds(int qp_average, int offset_a, int offset_b) {
    const int index_a = std::clamp(qp_average + offset_a, 0, 51);
    const int index_b = std::clamp(qp_average + offset_b, 0, 51);
    return {kTc0[index_a], kAlpha[index_a], kBeta[index_b]};
}

/// The thresholds of one plane of a macroblock in one direction.
struct MacroblockThresholds {
    EdgeThresholds outer;  ///< The edge shared with the left or upper macroblock.
    EdgeThresholds inner;
};

/// bS of the four quarters of an edge, top to bottom or left to right.
using EdgeStrengths = std::array<uint8_t, 4>;

/// bS of the edges 0, 4, 8 and 12 luma samples into a macroblock. Only the first edge may have bS 4, and then in all
/// its quarters. An edge whose strengths are all 0 is not touched, so what lies beyond it need not exist.
using MacroblockStrengths = std::array<EdgeStrengths, 4>;

/// Reads the edges as the words that they are written as: a wider load across several stores waits for them.
inline bool any_filtered(const MacroblockStrengths& strengths) {
    const auto edges = std::bit_cast<std::array<uint32_t, 4>>(strengths);
    return (edges[0] | edges[1] | edges[2] | edges[3]) != 0;
}

inline constexpr int kStrongFilter = 4;

enum EdgeDirection { kVerticalEdges, kHorizontalEdges, kEdgeDirections };

/// What the filters of all edges of a macroblock need, for both directions.
struct MacroblockFiltering {
    MacroblockStrengths strengths[kEdgeDirections];
    MacroblockThresholds luma[kEdgeDirections];
    MacroblockThresholds cb[kEdgeDirections];
    MacroblockThresholds cr[kEdgeDirections];
    /// Bit `direction` is set where an edge of that direction is filtered; the others' thresholds aren't read.
    unsigned directions;
};

template <typename Sample>
struct DeblockingKernels {
    /// Filters the four vertical or horizontal luma edges of a macroblock, in order. Up to four samples on either side
    /// of a filtered edge are read, and may be stored again unchanged.
    /// For the top edge of a frame macroblock below a field pair, call it once per field with the stride doubled
    /// and strengths for the first edge alone.
    void (*luma[kEdgeDirections])(Block<Sample> macroblock, const MacroblockStrengths& strengths,
                                  const MacroblockThresholds& thresholds, int bit_depth);

    /// The same for both chroma planes, with up to two samples on either side. The chroma edges take the strengths of
    /// luma edges 0 and 2, but the four horizontal edges of 4:2:2 those of all four; the 8x8 transform skips none.
    void (*chroma[kChromaLayouts][kEdgeDirections])(const ChromaBlocks<Sample>& macroblock,
                                                    const MacroblockStrengths& strengths,
                                                    const MacroblockThresholds& cb, const MacroblockThresholds& cr,
                                                    int bit_depth);

    /// Filters the half of a left macroblock edge that faces one macroblock of a pair of the other kind (frame beside
    /// field in an MBAFF picture): 8 consecutive rows or, with the stride doubled, every other row. Each strength,
    /// 0 to 4, covers two rows.
    using MixedEdge = void (*)(Block<Sample> rows, EdgeStrengths strengths, const EdgeThresholds& thresholds,
                               int bit_depth);
    MixedEdge luma_mixed;
    MixedEdge chroma_mixed[kChromaLayouts];  ///< One plane per call; 4:2:0 has 4 rows, one per strength.

    /// `luma` and then `chroma` of a 4:2:0 macroblock in both directions, as 8.7 orders them: in each plane the
    /// vertical edges first. The luma edges take the strengths as they stand, so the odd edges of an 8x8 transform
    /// must have bS 0, as 4:2:0 chroma has no edges there.
    void (*macroblock)(Block<Sample> luma, const ChromaBlocks<Sample>& chroma, const MacroblockFiltering& filtering,
                       int luma_bit_depth, int chroma_bit_depth);
};

}  // namespace kvx::h264::dsp
