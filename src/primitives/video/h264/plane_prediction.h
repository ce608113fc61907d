// Plane prediction (8.3.3.4, 8.3.4.4) by its three parameters, which the samples along the top and the left side give.
#pragma once

#include <cstddef>

#include "primitives/video/h264/block.h"

namespace kvx::h264::dsp {

/// The sample (x, y) of the block is Clip1((origin + b * x + c * y) >> 5).
struct PlaneParameters {
    int origin;
    int b;
    int c;
};

/// b or c, from the `Length` neighbours along one side and the corner before them.
template <int Length, typename Sample>
inline int plane_slope(const Sample* side, ptrdiff_t step) {
    int gradient = 0;
#pragma GCC unroll 8
    for (int i = 0; i < Length / 2; ++i)
        gradient += (i + 1) * (side[(Length / 2 + i) * step] - side[(Length / 2 - 2 - i) * step]);
    return ((Length == 16 ? 5 : 34) * gradient + 32) >> 6;
}

/// Of a block whose neighbours on all sides are available.
template <int Width, int Height, typename Sample>
inline PlaneParameters plane_parameters(Block<const Sample> picture) {
    const int a = 16 * (picture(-1, Height - 1) + picture(Width - 1, -1));
    const int b = plane_slope<Width>(&picture(0, -1), 1);
    const int c = plane_slope<Height>(&picture(-1, 0), picture.stride);
    return {a - b * (Width / 2 - 1) - c * (Height / 2 - 1) + 16, b, c};
}

}  // namespace kvx::h264::dsp
