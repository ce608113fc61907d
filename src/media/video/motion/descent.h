// The loops that block-matching searches share: walking downhill with a pattern, and repeating a pattern until the
// best point stays. They work over a callback that tries a set of points around the best one, so that each encoder
// keeps its own cost (sums of absolute differences, with or without the bits of the vector, on whole samples or on
// interpolated ones) and its own way of measuring several blocks at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "media/video/motion/patterns.h"

namespace kvx::motion {

inline constexpr int kUnlimited = std::numeric_limits<int>::max();

/// Finds the first point of a pattern with the least cost, without a branch that could be mispredicted: it keeps the
/// cost and the point's index in one number.
class CheapestPoint {
public:
    void consider(int cost, int index) { key_ = std::min(key_, cost << kIndexBits | index); }
    /// Whether no point has been considered; then cost() and index() mean nothing.
    bool empty() const { return key_ == std::numeric_limits<int>::max(); }
    int cost() const { return key_ >> kIndexBits; }
    int index() const { return key_ & ((1 << kIndexBits) - 1); }

private:
    static constexpr int kIndexBits = 6;  // Leaves room for the Hadamard distortion of a macroblock of 12-bit samples.
    int key_ = std::numeric_limits<int>::max();
};

/// The points that a descent looks at: all of its pattern at first, and after a move only those it hasn't just seen.
class DescentPattern {
public:
    /// In which order the new points come after a move, which decides between equal costs.
    enum class Order {
        kPattern,  ///< As they stand in the pattern.
        kRing,     ///< Round the ring of the pattern, from the first new point before the one moved to.
    };

    /// `pattern` has at most eight points, each in a direction of its own from the centre.
    constexpr explicit DescentPattern(Pattern pattern, Order order = Order::kPattern) {
        for (const Vector& point : pattern) {
            add({0, 0}, point);
            reach_ = {std::max(reach_.x, point.x < 0 ? -point.x : point.x),
                      std::max(reach_.y, point.y < 0 ? -point.y : point.y)};
        }
        new_points_[0] = (1u << pattern.size()) - 1;
        for (size_t m = 0; m < pattern.size(); ++m) {
            const Vector move = pattern[m];
            if (counts_[slot(move)] != 0) throw "two points of the pattern lie in one direction";
            const auto is_new = [&](Vector point) {
                const Vector from_old_centre = move + point;
                return !from_old_centre.is_zero() && std::ranges::find(pattern, from_old_centre) == pattern.end();
            };
            for (size_t i = 0; i < pattern.size(); ++i)
                if (is_new(pattern[i])) new_points_[m + 1] |= 1u << i;
            if (order == Order::kPattern) {
                for (const Vector& point : pattern)
                    if (is_new(point)) add(move, point);
                continue;
            }
            // The new points lie on an arc of the ring with the move in its middle.
            const size_t count = static_cast<size_t>(std::ranges::count_if(pattern, is_new));
            for (size_t i = 0; i < count; ++i) {
                const Vector point = pattern[(m + pattern.size() - count / 2 + i) % pattern.size()];
                if (!is_new(point)) throw "the new points of this pattern are not an arc of its ring";
                add(move, point);
            }
        }
    }

    /// `move` is the point of the pattern that the centre last moved by, or zero.
    constexpr Pattern after(Vector move) const { return {points_[slot(move)].data(), counts_[slot(move)]}; }
    /// The same points as a set of the pattern's indices, bit i for its point i, after a move by its point `moved`, or
    /// after none where `moved` is -1: for a search that knows the points by their place in the pattern.
    constexpr unsigned after_index(int moved) const { return new_points_[moved + 1]; }

    /// How far the points lie from the centre at most, along each axis.
    constexpr Vector reach() const { return reach_; }

private:
    /// The patterns of a descent are no wider than the square around the centre, times a step.
    static constexpr int slot(Vector move) { return 3 * sign(move.y) + sign(move.x) + 4; }
    static constexpr int sign(int value) { return (value > 0) - (value < 0); }
    constexpr void add(Vector move, Vector point) { points_[slot(move)][counts_[slot(move)]++] = point; }

    std::array<std::array<Vector, 8>, 9> points_{};
    std::array<size_t, 9> counts_{};
    std::array<unsigned, 9> new_points_{};  ///< By the index of the move, plus one.
    Vector reach_;
};

inline constexpr DescentPattern kSquareDescent{kSquare};
inline constexpr DescentPattern kDiamondDescent{kSmallDiamond};

/// Walks downhill, for `most_rounds` patterns at the most. `try_pattern` tries a pattern around the best point and
/// returns the pattern's point that became the new best, or zero. Whether the walk ended on a best that none of the
/// points around it beat, rather than for want of rounds.
template <typename TryPattern>
[[gnu::always_inline]] inline bool descend(const DescentPattern& pattern, TryPattern try_pattern,
                                           int most_rounds = kUnlimited) {
    Vector move;
    do {
        move = try_pattern(pattern.after(move));
    } while (!move.is_zero() && --most_rounds > 0);
    return move.is_zero();
}

/// The same walk by the points' indices, for a pattern whose new points come in its own order: `try_points` tries the
/// points whose bits DescentPattern::after_index() sets, in the pattern's order, and returns the index of the one
/// that became the new best, or -1. A search that measures each point of its pattern from offsets known when
/// compiled keeps them so.
template <typename TryPoints>
[[gnu::always_inline]] inline bool descend_by_index(const DescentPattern& pattern, TryPoints try_points,
                                                    int most_rounds = kUnlimited) {
    int moved = try_points(pattern.after_index(-1));
    while (moved >= 0 && --most_rounds > 0) moved = try_points(pattern.after_index(moved));
    return moved < 0;
}

/// Goes on with a descent whose first round, which another measure took, moved the best point by `move`.
template <typename TryPattern>
[[gnu::always_inline]] inline void descend_from(const DescentPattern& pattern, Vector move, TryPattern try_pattern) {
    while (!move.is_zero()) move = try_pattern(pattern.after(move));
}

/// Repeats the whole pattern around the best point until that stays; `try_pattern` is as for descend().
template <typename TryPattern>
[[gnu::always_inline]] inline void follow(Pattern pattern, TryPattern try_pattern, int most_rounds = kUnlimited) {
    while (!try_pattern(pattern).is_zero() && --most_rounds > 0) {
    }
}

}  // namespace kvx::motion
