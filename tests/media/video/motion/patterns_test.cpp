/*
 * Checks the tables of search points: no zero vector, no repeats, and an opposite for each point.
 * Those marked as rings are also walked point by point, adding up the angles, to show that they go
 * round once without turning back. The grids made by mirrored and rotated pass through the same
 * checks and then have single points compared.
 */
#include "media/video/motion/patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kvx::motion {
namespace {

struct NamedPattern {
    std::string name;
    Pattern points;
    int turns;  ///< Clockwise on the picture, where y points down: 1; the other way: -1; not a ring: 0.
};

/// The angle that a walk round the points turns through, in whole turns clockwise on the picture. Every step must turn
/// the way that `direction` says.
double turns_round(Pattern points, int direction) {
    double angle = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Vector a = points[i], b = points[(i + 1) % points.size()];
        double step = std::atan2(b.y, b.x) - std::atan2(a.y, a.x);
        // The angle of atan2 jumps at the left-hand axis, so a step is brought back into half a
        // turn either way. From (-1, 0) to (0, -1) it goes from 180 to -90 degrees; the difference
        // of -270 becomes 90, clockwise.
        if (step <= -std::numbers::pi) step += 2 * std::numbers::pi;
        if (step > std::numbers::pi) step -= 2 * std::numbers::pi;
        EXPECT_GT(step * direction, 0) << "the ring turns back at point " << i;
        angle += step;
    }
    return angle / (2 * std::numbers::pi);
}

constexpr auto kMirroredGrid = mirrored(kHexagonGrid);
constexpr auto kNeighboursFromTop = rotated(kSquare, 1);

TEST(MotionPatterns, AreDistinctSymmetricStepsAndRingsGoRoundOnce) {
    const NamedPattern patterns[] = {
        {"small diamond", kSmallDiamond, 1},
        {"cross", kCross, -1},
        {"square", kSquare, 1},
        {"raster square", kRasterSquare, 0},
        {"diagonals", kDiagonals, 1},
        {"large diamond", kLargeDiamond, 1},
        {"wide diamond", kWideDiamond, 1},
        {"hexagon", kHexagon, 1},
        {"hexagon grid", kHexagonGrid, 1},
        {"mirrored grid", kMirroredGrid, -1},
        {"rotated square", kNeighboursFromTop, 1},
    };
    for (const auto& [name, points, turns] : patterns) {
        SCOPED_TRACE(name);
        const std::vector<Vector> all(points.begin(), points.end());
        for (const Vector p : all) {
            EXPECT_FALSE(p.is_zero());
            EXPECT_EQ(std::ranges::count(all, p), 1) << p.x << "," << p.y;
            EXPECT_EQ(std::ranges::count(all, Vector{} - p), 1) << "no opposite of " << p.x << "," << p.y;
        }
        if (turns != 0) {
            // The value serves twice, as the direction each step must take and as the expected
            // sum.
            EXPECT_NEAR(turns_round(points, turns), turns, 1e-9);
        }
    }
}

TEST(MotionPatterns, MirroringAndRotatingKeepTheFirstPointWhereItBelongs) {
    EXPECT_EQ(kMirroredGrid[0], (Vector{0, 4}));
    EXPECT_EQ(kMirroredGrid[2], (Vector{4, 2}));
    EXPECT_EQ(kNeighboursFromTop[0], (Vector{0, -1}));
    // Clockwise, the top left corner comes just before the top, so a ring that starts at the top
    // ends with it.
    EXPECT_EQ(kNeighboursFromTop[7], (Vector{-1, -1}));
}

}  // namespace
}  // namespace kvx::motion
