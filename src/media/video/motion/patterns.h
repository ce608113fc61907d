// The point patterns of block-matching searches, as steps from the centre. The order of a pattern's points is part of
// it: of two points with equal costs the earlier one wins, so a search's result depends on it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "media/video/motion/vector.h"

namespace kvx::motion {

using Pattern = std::span<const Vector>;

/// The same points reflected in the horizontal axis: a ring begins at the same point and goes the other way round.
template <size_t Count>
constexpr std::array<Vector, Count> mirrored(const Vector (&pattern)[Count]) {
    std::array<Vector, Count> points;
    for (size_t i = 0; i < Count; ++i) points[i] = {pattern[i].x, -pattern[i].y};
    return points;
}

/// The same ring of points, begun `first` points further on.
template <size_t Count>
constexpr std::array<Vector, Count> rotated(const Vector (&pattern)[Count], size_t first) {
    std::array<Vector, Count> points;
    for (size_t i = 0; i < Count; ++i) points[i] = pattern[(first + i) % Count];
    return points;
}

/// The same points `factor` times as far.
template <size_t Count>
constexpr std::array<Vector, Count> scaled(const Vector (&pattern)[Count], int factor) {
    std::array<Vector, Count> points;
    for (size_t i = 0; i < Count; ++i) points[i] = pattern[i] * factor;
    return points;
}

// The rings go clockwise on the picture, where y points down, except kCross; kAxes and the pairs are no rings.

/// Left, up, right, down.
inline constexpr Vector kSmallDiamond[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
/// Up, left, down, right: the small diamond the other way round.
inline constexpr Vector kCross[] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};
/// Left, right, up, down: the cross by axes.
inline constexpr Vector kAxes[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
inline constexpr Vector kLeftAndRight[] = {{-1, 0}, {1, 0}};
inline constexpr Vector kUpAndDown[] = {{0, -1}, {0, 1}};
/// The eight neighbours, from the top left.
inline constexpr Vector kSquare[] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
/// The eight neighbours in raster order.
inline constexpr Vector kRasterSquare[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
inline constexpr Vector kDiagonals[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
/// The points two steps away along paths of the small diamond, from the left.
inline constexpr Vector kLargeDiamond[] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
/// The large diamond widened to three steps.
inline constexpr Vector kWideDiamond[] = {{-3, 0}, {-2, -2}, {0, -3}, {2, -2}, {3, 0}, {2, 2}, {0, 3}, {-2, 2}};
inline constexpr Vector kHexagon[] = {{-1, -2}, {1, -2}, {2, 0}, {1, 2}, {-1, 2}, {-2, 0}};
/// Sixteen points round a hexagon of radius 4, from the top; ring r of a multi-hexagon grid is r times these.
inline constexpr Vector kHexagonGrid[] = {{0, -4}, {2, -3}, {4, -2}, {4, -1}, {4, 0},  {4, 1},   {4, 2},   {2, 3},
                                          {0, 4},  {-2, 3}, {-4, 2}, {-4, 1}, {-4, 0}, {-4, -1}, {-4, -2}, {-2, -3}};

}  // namespace kvx::motion
