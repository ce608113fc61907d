// The directional intra modes of H.264 as data: which neighbours each predicted sample is made of. The formulas for
// 4x4 blocks (8.3.1.2) and for 8x8 blocks (8.3.2.2) differ only in where the neighbours end.
#pragma once

#include <algorithm>
#include <array>

#include "primitives/video/h264/intra_prediction.h"

namespace kvx::h264::dsp {

/// The neighbours form one line, up the left side and along the top, on which p[-1, -1] has position 0.
constexpr int edge_above(int x) {
    return 1 + x;
}
constexpr int edge_left(int y) {
    return -1 - y;
}

/// Three positions on that line, weighted 1, 2, 1.
using EdgeTaps = std::array<int, 3>;

constexpr EdgeTaps three_around(int position) {
    return {position - 1, position, position + 1};
}
constexpr EdgeTaps mean_of(int first, int second) {
    return {first, second, first};
}

/// The taps of the sample (x, y), as if the line had no ends.
constexpr EdgeTaps direction_taps(IntraNxNMode mode, int x, int y) {
    switch (mode) {
        case kIntraVertical: return mean_of(edge_above(x), edge_above(x));
        case kIntraDiagonalDownLeft: return three_around(edge_above(x + y + 1));
        case kIntraDiagonalDownRight: return three_around(x - y);
        case kIntraVerticalRight:
            if (2 * x - y < 0) return three_around(edge_left(y - 2 * x - 2));
            if (y % 2 == 1) return three_around(edge_above(x - y / 2 - 1));
            return mean_of(edge_above(x - y / 2 - 1), edge_above(x - y / 2));
        case kIntraHorizontalDown:
            if (2 * y - x < 0) return three_around(edge_above(x - 2 * y - 2));
            if (x % 2 == 1) return three_around(edge_left(y - x / 2 - 1));
            return mean_of(edge_left(y - x / 2 - 1), edge_left(y - x / 2));
        case kIntraVerticalLeft:
            if (y % 2 == 1) return three_around(edge_above(x + y / 2 + 1));
            return mean_of(edge_above(x + y / 2), edge_above(x + y / 2 + 1));
        case kIntraHorizontalUp:
            if (x % 2 == 1) return three_around(edge_left(y + x / 2 + 1));
            return mean_of(edge_left(y + x / 2), edge_left(y + x / 2 + 1));
        default: return mean_of(edge_left(y), edge_left(y));
    }
}

/// The taps of all samples of a block, in raster order. Beyond either end the line repeats its last sample, which
/// yields the standard's special cases. Not for DC prediction.
template <int Size, IntraNxNMode Mode>
inline constexpr auto kDirectionTaps = [] {
    std::array<EdgeTaps, Size * Size> block{};
    for (int i = 0; i < Size * Size; ++i) {
        block[i] = direction_taps(Mode, i % Size, i / Size);
        for (int& tap : block[i]) tap = std::clamp(tap, edge_left(Size - 1), edge_above(2 * Size - 1));
    }
    return block;
}();

}  // namespace kvx::h264::dsp
