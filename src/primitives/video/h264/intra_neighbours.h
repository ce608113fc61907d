// What intra prediction makes of a block's neighbours: the grey that stands in for missing ones, their line with
// substitutes (8.3.1.2, 8.3.2.2), the filter of three taps that the directional modes apply, and the DC value.
#pragma once

#include <algorithm>
#include <array>

#include "primitives/video/h264/intra_directions.h"

namespace kvx::h264::dsp {

constexpr int mid_grey(int bit_depth) {
    return 1 << (bit_depth - 1);
}

constexpr int lowpass(int a, int b, int c) {
    return (a + 2 * b + c + 2) >> 2;
}

/// The DC prediction from `sum`, the total of the `Size` neighbours on each side that is used.
template <unsigned Size>
constexpr int dc_value(unsigned sum, bool above, bool left, int bit_depth) {
    if (above && left) return static_cast<int>((sum + Size) / (2 * Size));
    if (above || left) return static_cast<int>((sum + Size / 2) / Size);
    return mid_grey(bit_depth);
}

/// The neighbours of a 4x4 or 8x8 block, with substitutes for the missing ones, by position on their line.
template <int Size>
class Edge {
public:
    template <typename Sample>
    Edge(Block<const Sample> picture, Neighbours available, int bit_depth) {
        samples_.fill(mid_grey(bit_depth));
        if (has(available, kAboveLeft)) at(0) = picture(-1, -1);
        for (int i = 0; i < Size; ++i) {
            if (has(available, kLeft)) at(edge_left(i)) = picture(-1, i);
            if (has(available, kAbove)) at(edge_above(i)) = picture(i, -1);
        }
        for (int x = Size; x < 2 * Size; ++x)
            at(edge_above(x)) = has(available, kAboveRight) ? picture(x, -1) : at(edge_above(Size - 1));
        if constexpr (Size == 8) filter(has(available, kAboveLeft));
    }

    int operator[](int position) const { return samples_[position - kFirst]; }

private:
    static constexpr int kFirst = edge_left(Size - 1);
    static constexpr int kLast = edge_above(2 * Size - 1);

    int& at(int position) { return samples_[position - kFirst]; }

    /// 8.3.2.2.1. A sample stands in for its own neighbour at the ends of the line and next to a missing corner.
    void filter(bool has_corner) {
        const Edge p = *this;
        for (int i = kFirst; i <= kLast; ++i)
            at(i) = lowpass(p[std::max(i - 1, kFirst)], p[i], p[std::min(i + 1, kLast)]);
        if (has_corner) return;
        at(edge_above(0)) = lowpass(p[edge_above(0)], p[edge_above(0)], p[edge_above(1)]);
        at(edge_left(0)) = lowpass(p[edge_left(0)], p[edge_left(0)], p[edge_left(1)]);
    }

    std::array<int, kLast - kFirst + 1> samples_;
};

}  // namespace kvx::h264::dsp
