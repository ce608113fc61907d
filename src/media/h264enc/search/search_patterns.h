// The windows and point patterns that the whole-sample and the quarter-sample searches share.
#pragma once

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "media/h264enc/search/search_settings.h"

namespace kvx::h264::enc {

/// The vectors that a search may try, both corners included.
struct SearchWindow {
    Point min;
    Point max;

    static constexpr SearchWindow around(Point centre, Point range) { return {centre - range, centre + range}; }

    constexpr bool contains(Point p) const { return (p.x >= min.x) & (p.x <= max.x) & (p.y >= min.y) & (p.y <= max.y); }
    constexpr Point clamp(Point p) const { return {std::clamp(p.x, min.x, max.x), std::clamp(p.y, min.y, max.y)}; }
    constexpr SearchWindow operator&(const SearchWindow& other) const {
        return {{std::max(min.x, other.min.x), std::max(min.y, other.min.y)},
                {std::min(max.x, other.max.x), std::min(max.y, other.max.y)}};
    }
};

using Pattern = std::span<const Point>;

inline constexpr Point kSquare[] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
inline constexpr Point kSmallDiamond[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

/// The points that a descent looks at: all of its pattern at first, and after a move only those it hasn't just seen.
class DescentPattern {
public:
    constexpr explicit DescentPattern(Pattern pattern) {
        for (const Point& point : pattern) add({0, 0}, point);
        for (const Point& move : pattern) {
            for (const Point& point : pattern) {
                const Point from_old_centre = move + point;
                if (from_old_centre != Point{} && std::ranges::find(pattern, from_old_centre) == pattern.end())
                    add(move, point);
            }
        }
    }

    /// `move` is the point of the pattern that the centre last moved by, or zero.
    constexpr Pattern after(Point move) const { return {points_[slot(move)].data(), counts_[slot(move)]}; }

private:
    static constexpr int slot(Point move) { return 3 * move.y + move.x + 4; }
    constexpr void add(Point move, Point point) { points_[slot(move)][counts_[slot(move)]++] = point; }

    std::array<std::array<Point, 8>, 9> points_{};
    std::array<size_t, 9> counts_{};
};

inline constexpr DescentPattern kSquareDescent{kSquare};
inline constexpr DescentPattern kDiamondDescent{kSmallDiamond};

/// Finds the first point of a pattern with the least cost, without a branch that could be mispredicted: it keeps the
/// cost and the point's index in one number.
class CheapestPoint {
public:
    void consider(int cost, int index) { key_ = std::min(key_, cost << kIndexBits | index); }
    int cost() const { return key_ >> kIndexBits; }
    int index() const { return key_ & ((1 << kIndexBits) - 1); }

private:
    static constexpr int kIndexBits = 6;  // Leaves room for the Hadamard distortion of a macroblock of 12-bit samples.
    int key_ = std::numeric_limits<int>::max();
};

/// Walks downhill. `try_pattern` tries a pattern around the best point and returns the pattern's point that became the
/// new best, or zero.
template <typename TryPattern>
void descend(const DescentPattern& pattern, TryPattern try_pattern) {
    Point move;
    do {
        move = try_pattern(pattern.after(move));
    } while (move != Point{});
}

}  // namespace kvx::h264::enc
