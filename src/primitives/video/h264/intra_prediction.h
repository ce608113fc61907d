// Intra prediction of H.264 (8.3): a block is predicted from the constructed samples above and left of it.
#pragma once

#include <array>

#include "primitives/video/h264/block.h"

namespace kvx::h264::dsp {

/// The neighbours of a block that are "available for Intra prediction", as a set of the bits below.
using Neighbours = unsigned;

/// The halves of the left column differ only for a field macroblock beside a frame pair under constrained intra
/// prediction. Chroma DC prediction uses each half on its own; all other kernels need both.
inline constexpr Neighbours kLeftUpperHalf = 1;
inline constexpr Neighbours kLeftLowerHalf = 2;
inline constexpr Neighbours kLeft = kLeftUpperHalf | kLeftLowerHalf;
inline constexpr Neighbours kAbove = 4;
inline constexpr Neighbours kAboveLeft = 8;
inline constexpr Neighbours kAboveRight = 16;

constexpr bool has(Neighbours available, Neighbours wanted) {
    return (available & wanted) == wanted;
}

/// The neighbours of the luma block of `size` 4 or 8 at (x, y), given those of its macroblock (6.4.11).
constexpr Neighbours block_neighbours(Neighbours macroblock, int x, int y, int size) {
    const auto left_of_row = [&](int row) { return has(macroblock, row < 8 ? kLeftUpperHalf : kLeftLowerHalf); };
    const bool left = x > 0 || left_of_row(y);
    const bool above = y > 0 || has(macroblock, kAbove);
    const bool above_left = x > 0 ? above : y > 0 ? left_of_row(y - 1) : has(macroblock, kAboveLeft);
    const bool at_right_edge = x + size == 16;
    const bool above_right = y == 0 ? has(macroblock, at_right_edge ? kAboveRight : kAbove)
                                    : !at_right_edge && luma4x4_index(x + size, y - 1) < luma4x4_index(x, y);
    return (left ? kLeft : 0) | (above ? kAbove : 0) | (above_left ? kAboveLeft : 0) | (above_right ? kAboveRight : 0);
}

/// block_neighbours() of the 4x4 blocks, as [neighbours of the macroblock][luma4x4BlkIdx].
inline constexpr auto kNeighbours4x4 = [] {
    std::array<std::array<uint8_t, 16>, 2 * kAboveRight> table{};
    for (Neighbours macroblock = 0; macroblock < table.size(); ++macroblock)
        for (int i = 0; i < 16; ++i)
            table[macroblock][i] = static_cast<uint8_t>(block_neighbours(macroblock, luma4x4_x(i), luma4x4_y(i), 4));
    return table;
}();

/// Intra4x4PredMode and Intra8x8PredMode (Tables 8-2 and 8-3).
enum IntraNxNMode {
    kIntraVertical,
    kIntraHorizontal,
    kIntraDc,
    kIntraDiagonalDownLeft,
    kIntraDiagonalDownRight,
    kIntraVerticalRight,
    kIntraHorizontalDown,
    kIntraVerticalLeft,
    kIntraHorizontalUp,
    kIntraNxNModes
};

/// Intra16x16PredMode (Table 8-4).
enum Intra16x16Mode { kIntra16x16Vertical, kIntra16x16Horizontal, kIntra16x16Dc, kIntra16x16Plane, kIntra16x16Modes };

/// intra_chroma_pred_mode (Table 8-5).
enum IntraChromaMode {
    kIntraChromaDc,
    kIntraChromaHorizontal,
    kIntraChromaVertical,
    kIntraChromaPlane,
    kIntraChromaModes
};

/// The neighbours without which a conforming stream doesn't use a mode.
inline constexpr Neighbours kAllSides = kLeft | kAbove | kAboveLeft;
inline constexpr Neighbours kIntraNxNNeeds[kIntraNxNModes] = {kAbove,    kLeft,     0,      kAbove, kAllSides,
                                                              kAllSides, kAllSides, kAbove, kLeft};
inline constexpr Neighbours kIntra16x16Needs[kIntra16x16Modes] = {kAbove, kLeft, 0, kAllSides};
inline constexpr Neighbours kIntraChromaNeeds[kIntraChromaModes] = {0, kLeft, kAbove, kAllSides};

template <typename Sample>
struct IntraKernels {
    /// Writes to `dst` the prediction of the block at `picture`; a decoder passes the same block for both.
    /// Unavailable neighbours are never read: DC prediction, the 8x8 edge filter and the samples above right follow
    /// the standard's rules for their absence, and a mode that needs them all the same sees mid-grey in their place
    /// (plane prediction yields mid-grey).
    using Predict = void (*)(Block<Sample> dst, Block<const Sample> picture, Neighbours available, int bit_depth);

    Predict luma4x4[kIntraNxNModes];
    Predict luma8x8[kIntraNxNModes];
    Predict luma16x16[kIntra16x16Modes];
    Predict chroma[kChromaLayouts][kIntraChromaModes];  ///< One plane per call.
};

}  // namespace kvx::h264::dsp
