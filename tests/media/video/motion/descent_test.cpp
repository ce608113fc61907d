/*
 * Checks the searches that walk a pattern of points downhill from a centre. The first test
 * compares what DescentPattern still offers after each move with a plain search for the points
 * already seen, both as vectors and as a bit mask. The bowl and round-limit tests pass in a
 * callback that keeps the best point itself, moves it and returns the step taken. A zero step, or
 * index -1, says that the centre stays and ends the walk.
 */
#include "media/video/motion/descent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx::motion {
namespace {

using Order = DescentPattern::Order;

struct Case {
    std::string name;
    Pattern pattern;
    Order order;
    bool unit_steps = false;  ///< Every point next to the centre, so that a bowl has no other bottom.
};

const Case kCases[] = {
    {"small diamond", kSmallDiamond, Order::kPattern, true},
    {"small diamond ring", kSmallDiamond, Order::kRing, true},
    {"square", kSquare, Order::kPattern, true},
    {"square ring", kSquare, Order::kRing, true},
    {"large diamond ring", kLargeDiamond, Order::kRing},
    {"hexagon ring", kHexagon, Order::kRing},
    {"wide diamond", kWideDiamond, Order::kPattern},
};

// Gives the pattern's size for a point that is not in it, so callers test membership by comparing
// with the size.
size_t index_in(Pattern pattern, Vector point) {
    return static_cast<size_t>(std::ranges::find(pattern, point) - pattern.begin());
}

TEST(Descent, AfterAMoveLooksAtJustThePointsNotSeenFromTheOldCentre) {
    for (const auto& [name, pattern, order, unit_steps] : kCases) {
        SCOPED_TRACE(name);
        const DescentPattern descent(pattern, order);
        EXPECT_TRUE(std::ranges::equal(descent.after({}), pattern));
        // Index -1 stands for no move yet, when every point is new: the four of the small diamond
        // give the mask 15.
        EXPECT_EQ(descent.after_index(-1), (1u << pattern.size()) - 1);
        for (size_t m = 0; m < pattern.size(); ++m) {
            const Vector move = pattern[m];
            const Pattern after = descent.after(move);
            for (size_t i = 0; i < pattern.size(); ++i) {
                const Vector point = pattern[i];
                const Vector from_old = move + point;
                // A point is seen if, measured from the old centre, it is that centre or one of
                // its points. After a move right on the small diamond, left leads back to (0, 0)
                // and is seen, while up becomes (1, -1) and is new.
                const bool seen = from_old.is_zero() || index_in(pattern, from_old) < pattern.size();
                EXPECT_NE(seen, index_in(after, point) < after.size()) << move.x << "," << move.y;
                EXPECT_NE(seen, (descent.after_index(static_cast<int>(m)) >> i & 1) != 0) << move.x << "," << move.y;
            }
            // In pattern order the points keep their order; round the ring they follow one another from before the
            // move to after it.
            for (size_t i = 1; i < after.size(); ++i) {
                const size_t previous = index_in(pattern, after[i - 1]), next = index_in(pattern, after[i]);
                EXPECT_TRUE(order == Order::kPattern ? previous < next : (previous + 1) % pattern.size() == next) << i;
            }
            // After a move right on the small diamond's ring, up, right and down remain, and index
            // 3 / 2 = 1 is the move itself.
            EXPECT_TRUE(order == Order::kPattern || after[after.size() / 2] == move);
        }
    }
}

TEST(Descent, ReachesTheBottomOfABowl) {
    const Vector bottom = {7, -5};
    const auto cost = [&](Vector v) {
        return (v.x - bottom.x) * (v.x - bottom.x) + 2 * (v.y - bottom.y) * (v.y - bottom.y);
    };
    for (const auto& [name, pattern, order, unit_steps] : kCases) {
        if (!unit_steps) continue;
        SCOPED_TRACE(name);
        Vector best;
        int best_cost = cost(best);
        descend(DescentPattern(pattern, order), [&](Pattern points) {
            CheapestPoint cheapest;
            for (size_t i = 0; i < points.size(); ++i) cheapest.consider(cost(best + points[i]), static_cast<int>(i));
            // An equal cost counts as no gain, so each step lowers the cost, from 99 at the start,
            // and the walk must end.
            if (cheapest.cost() >= best_cost) return Vector{};
            best = best + points[cheapest.index()];
            best_cost = cheapest.cost();
            return points[cheapest.index()];
        });
        EXPECT_EQ(best, bottom);
    }
}

TEST(Descent, FollowRepeatsThePatternUntilTheBestStaysOrTheRoundsRunOut) {
    // The best point moves right until x is 3.
    struct Case {
        int most_rounds;
        int rounds;
        int x;
    };
    // Without a limit there are three moves and a fourth round that finds nothing better; a limit
    // of two stops at x = 2.
    for (const auto& [most_rounds, rounds, x] : {Case{kUnlimited, 4, 3}, {2, 2, 2}, {1, 1, 1}}) {
        SCOPED_TRACE(most_rounds);
        Vector best;
        int tried = 0;
        const auto try_pattern = [&](Pattern points) {
            ++tried;
            const Vector right = {1, 0};
            if (best.x == 3 || std::ranges::find(points, right) == points.end()) return Vector{};
            best = best + right;
            return right;
        };
        follow(kSmallDiamond, try_pattern, most_rounds);
        EXPECT_EQ(tried, rounds);
        EXPECT_EQ(best, (Vector{x, 0}));
        best = {}, tried = 0;
        // The result tells a walk that came to rest from one that the limit cut short.
        EXPECT_EQ(descend(kDiamondDescent, try_pattern, most_rounds), most_rounds == kUnlimited);
        EXPECT_EQ(tried, rounds);
        EXPECT_EQ(best, (Vector{x, 0}));

        // The same by the points' indices: right is the small diamond's third.
        best = {}, tried = 0;
        const auto try_points = [&](unsigned points) {
            ++tried;
            if (best.x == 3 || (points >> 2 & 1) == 0) return -1;
            best = best + kSmallDiamond[2];
            return 2;
        };
        EXPECT_EQ(descend_by_index(kDiamondDescent, try_points, most_rounds), most_rounds == kUnlimited);
        EXPECT_EQ(tried, rounds);
        EXPECT_EQ(best, (Vector{x, 0}));
    }
}

TEST(Descent, CheapestPointKeepsTheFirstOfEqualCosts) {
    CheapestPoint cheapest;
    for (const auto& [cost, index] : {std::pair(9, 0), {4, 1}, {7, 2}, {4, 3}}) cheapest.consider(cost, index);
    EXPECT_EQ(cheapest.cost(), 4);
    EXPECT_EQ(cheapest.index(), 1);
}

}  // namespace
}  // namespace kvx::motion
