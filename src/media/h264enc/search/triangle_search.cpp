/*
 * Walks a triangle of whole-sample vectors towards lower cost and returns the cheapest match it
 * noted. Each round of run() coasts along the last enlargement if there was one, else mirrors the
 * dearest vertex, and shrinks the triangle only when mirroring fails. The tables describe each
 * triangle by a shape number, which the steps must keep in agreement with the order of the
 * vertices.
 */
#include "media/h264enc/search/triangle_search.h"

#include <optional>

namespace kvx::h264::enc {
namespace {

struct Move {
    Point offset;
    int shape;
};

// Shapes come in three sizes.
constexpr int kFirstMedium = 4;
// Shapes 0 to 3 are small, 4 to 9 medium and 10 to 15 large. The walk tells sizes apart by
// comparing shape numbers with these bounds, so the order of the tables matters.
constexpr int kFirstLarge = 10;
constexpr int kShapes = 16;

/// By shape: its vertices, from vertex 0.
constexpr Point kVertices[kShapes][3] = {
    {{0, 0}, {0, 1}, {1, 0}},    {{0, 0}, {-1, 0}, {0, 1}},   {{0, 0}, {0, -1}, {-1, 0}},  {{0, 0}, {1, 0}, {0, -1}},
    {{0, 0}, {2, 0}, {1, -2}},   {{0, 0}, {1, 2}, {2, 0}},    {{0, 0}, {-1, 2}, {1, 2}},   {{0, 0}, {-2, 0}, {-1, 2}},
    {{0, 0}, {-1, -2}, {-2, 0}}, {{0, 0}, {1, -2}, {-1, -2}}, {{0, 0}, {4, 0}, {2, -4}},   {{0, 0}, {2, 4}, {4, 0}},
    {{0, 0}, {-2, 4}, {2, 4}},   {{0, 0}, {-4, 0}, {-2, 4}},  {{0, 0}, {-2, -4}, {-4, 0}}, {{0, 0}, {2, -4}, {-2, -4}},
};

/// By shape and worst vertex: from that vertex to its mirror image, and the mirrored shape.
constexpr Move kReflections[kShapes][3] = {
    {{{1, 1}, 2}, {{0, -2}, 3}, {{-2, 0}, 1}},     {{{-1, 1}, 3}, {{2, 0}, 0}, {{0, -2}, 2}},
    {{{-1, -1}, 0}, {{0, 2}, 1}, {{2, 0}, 3}},     {{{1, -1}, 1}, {{-2, 0}, 2}, {{0, 2}, 0}},
    {{{3, -2}, 7}, {{-3, -2}, 9}, {{0, 4}, 5}},    {{{3, 2}, 8}, {{0, -4}, 4}, {{-3, 2}, 6}},
    {{{0, 4}, 9}, {{3, -2}, 5}, {{-3, -2}, 7}},    {{{-3, 2}, 4}, {{3, 2}, 6}, {{0, -4}, 8}},
    {{{-3, -2}, 5}, {{0, 4}, 7}, {{3, -2}, 9}},    {{{0, -4}, 6}, {{-3, 2}, 8}, {{3, 2}, 4}},
    {{{6, -4}, 13}, {{-6, -4}, 15}, {{0, 8}, 11}}, {{{6, 4}, 14}, {{0, -8}, 10}, {{-6, 4}, 12}},
    {{{0, 8}, 15}, {{6, -4}, 11}, {{-6, -4}, 13}}, {{{-6, 4}, 10}, {{6, 4}, 12}, {{0, -8}, 14}},
    {{{-6, -4}, 11}, {{0, 8}, 13}, {{6, -4}, 15}}, {{{0, -8}, 12}, {{-6, 4}, 14}, {{6, 4}, 10}},
};

/// By shape and worst vertex: from vertex 0 to a vertex of the enlarged shape.
constexpr Move kEnlargements[kFirstLarge][3] = {
    {{{2, 2}, 8}, {{0, -2}, 6}, {{-2, 0}, 5}},      {{{-2, 2}, 4}, {{2, 0}, 7}, {{0, -2}, 6}},
    {{{-2, -2}, 5}, {{0, 2}, 9}, {{2, 0}, 8}},      {{{1, -2}, 7}, {{-2, 0}, 4}, {{0, 2}, 9}},
    {{{5, -3}, 13}, {{-3, -3}, 15}, {{1, 4}, 11}},  {{{5, 3}, 14}, {{1, -4}, 10}, {{-3, 3}, 12}},
    {{{0, 6}, 15}, {{4, -1}, 11}, {{-4, -1}, 13}},  {{{-5, 3}, 10}, {{3, 3}, 12}, {{-1, -4}, 14}},
    {{{-5, -3}, 11}, {{-1, 4}, 13}, {{3, -3}, 15}}, {{{0, -6}, 12}, {{-4, 1}, 14}, {{4, 1}, 10}},
};

/// The next smaller shape, from kFirstMedium on.
constexpr int kShrunk[kShapes - kFirstMedium] = {3, 0, 0, 1, 2, 2, 4, 5, 6, 7, 8, 9};

/// Where a vertex ends up when the triangle is mirrored.
constexpr int kOpposite[] = {0, 2, 1};

// Between steps, all three vertices lie in the window, and vertex i is vertex 0 plus
// kVertices[shape_][i]. best_ is kept apart, since the triangle may move away from it or fail to
// reach it.
class TriangleWalk {
public:
    TriangleWalk(Match start, const SearchWindow& window, const std::function<int(Point)>& cost_at)
        : window_(window), cost_at_(cost_at), best_(start) {}

    Match run(int good_enough) {
        constexpr int kMaxMoves = 26;
        // The smallest triangle needs the points right of and below the start too. If either is
        // outside the window, the start is returned unchanged.
        if (!place(0, 0, best_)) return best_;
        for (int moves = 0; moves < kMaxMoves && best_.cost > good_enough;) {
            const auto cheapest = std::ranges::min_element(vertices_, {}, &Match::cost);
            const auto dearest = std::ranges::max_element(vertices_, {}, &Match::cost);
            const int worst = static_cast<int>(dearest - vertices_.begin());
            // Both searches return the first of equals, so they meet only when all three costs are
            // equal, at vertex 0. Vertex 1 then serves as the best, so that the vertex kept is
            // never the one mirrored.
            const int least = cheapest == dearest ? 1 : static_cast<int>(cheapest - vertices_.begin());
            // place() measures vertices without noting them, so they reach best_ here.
            note(vertices_[least]);
            if (momentum_) {
                coast(least);
                ++moves;
            } else if (reflect(worst)) {
                ++moves;
            } else if (shape_ < kFirstMedium || !place(kShrunk[shape_ - kFirstMedium], least, vertices_[least])) {
                // Shrinking isn't counted as a move, but it can't go on for long: shape 12 becomes
                // 6, then 0, and a small shape that can't be mirrored ends the walk.
                break;
            }
        }
        return best_;
    }

private:
    /// The match at `point`, if that lies in the window and costs less than `bound`.
    std::optional<Match> better_than(int bound, Point point) const {
        // The window is tested before the cost is asked for, as cost_at_ may be called only for
        // points inside it.
        if (!window_.contains(point)) return std::nullopt;
        const int cost = cost_at_(point);
        return cost < bound ? std::optional(Match{point, cost}) : std::nullopt;
    }

    void note(const Match& match) {
        if (match.cost < best_.cost) best_ = match;
    }

    /// Makes the triangle the one of `shape` whose vertex `index` is `anchor`, unless that leaves the window.
    bool place(int shape, int index, Match anchor) {
        const auto& offsets = kVertices[shape];
        const Point base = anchor.vector - offsets[index];
        // Nothing is changed before this test, so after a false return the old triangle is still
        // whole and the caller can go on with it.
        if (!std::ranges::all_of(offsets, [&](Point offset) { return window_.contains(base + offset); })) return false;
        shape_ = shape;
        for (int i = 0; i < 3; ++i)
            vertices_[i] = i == index ? anchor : Match{base + offsets[i], cost_at_(base + offsets[i])};
        return true;
    }

    /// Goes on in the direction of the last enlargement.
    void coast(int least) {
        const auto ahead = better_than(vertices_[least].cost, vertices_[least].vector + *momentum_);
        if (ahead) note(*ahead);
        // A cheaper point ahead is noted even if the triangle can't follow it. Either failure ends
        // the coasting, and the next round mirrors again.
        if (!ahead || !place(shape_, least, *ahead)) momentum_.reset();
    }

    bool reflect(int worst) {
        const Move& reflection = kReflections[shape_][worst];
        const auto mirrored = better_than(vertices_[worst].cost, vertices_[worst].vector + reflection.offset);
        if (!mirrored) return false;
        // If enlarging fails, the plain mirror image below is still taken, as it already beats the
        // worst vertex.
        if (shape_ < kFirstLarge && enlarge(worst, *mirrored)) return true;
        note(*mirrored);
        shape_ = reflection.shape;
        vertices_[worst] = *mirrored;
        // Mirroring reverses the order in which the vertices turn, and the swap restores that of
        // kVertices. Shape 0 at (0, 0) with vertex 0 worst becomes (1, 1), (0, 1), (1, 0), and
        // after the swap (1, 1), (1, 0), (0, 1), which is shape 2.
        std::swap(vertices_[1], vertices_[2]);
        return true;
    }

    bool enlarge(int worst, const Match& mirrored) {
        const Move& enlargement = kEnlargements[shape_][worst];
        // The bound is the cost of the mirror image, so a successful enlargement needn't note that
        // one.
        const auto further = better_than(mirrored.cost, vertices_[0].vector + enlargement.offset);
        if (!further) return false;
        note(*further);
        if (!place(enlargement.shape, shape_ < kFirstMedium ? 0 : kOpposite[worst], *further)) return false;
        // The step from the mirror image to the further point. For shape 0 at (0, 0) with vertex 0
        // worst, these are (1, 1) and (2, 2), so coast() looks (1, 1) beyond its cheapest vertex.
        momentum_ = further->vector - mirrored.vector;
        return true;
    }

    const SearchWindow& window_;
    const std::function<int(Point)>& cost_at_;
    Match best_;
    int shape_ = 0;
    std::array<Match, 3> vertices_;
    std::optional<Point> momentum_;
};

}  // namespace

Match search_triangle(Match start, const SearchWindow& window, int good_enough,
                      const std::function<int(Point)>& cost_at) {
    return TriangleWalk(start, window, cost_at).run(good_enough);
}

}  // namespace kvx::h264::enc
