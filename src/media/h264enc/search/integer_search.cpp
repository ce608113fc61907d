/*
 * Finds a block's cheapest whole-sample vector by improving one match, best_, round after round.
 * choose_start() measures the candidates and has to come before run(), which centres a window on
 * the result, hands over to one of several methods and may then carry on past the window's edge.
 * The methods share best_, window_, range_ and good_enough_. Once the best cost is down to
 * good_enough_, further rounds return without measuring, so loops need no exit of their own.
 * window_ is cut to the block's limits wherever it is set, which keeps the blocks that are read
 * within the readable area.
 */
#include "media/h264enc/search/integer_search.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "media/h264enc/search/points_in_fours.h"
#include "media/h264enc/search/triangle_search.h"

namespace kvx::h264::enc {
namespace {

using motion::kCross;
using motion::kDiagonals;
using motion::kHexagon;
using motion::kHexagonGrid;
using motion::kLeftAndRight;
using motion::kRasterSquare;
using motion::kUpAndDown;

constexpr auto kNeighbours = motion::rotated(kSquare, 1);
constexpr auto kDiamond = motion::rotated(kSmallDiamond, 1);
constexpr auto kLargeDiamond = motion::rotated(motion::kLargeDiamond, 1);

// Vectors here count whole samples, but vector costs are looked up in quarter samples: (3, -2) is
// priced as (12, -8).
constexpr Point kQuarters = {4, 4};

// measure_square() stands for the first round of a square descent, in two fours.
static_assert(std::ranges::equal(kSquareDescent.after({}), kSquare) && std::size(kSquare) == 8);

/// A further window beyond the edge that the best vector came close to.
struct Extension {
    // Each axis holds -1, 0 or 1, and at least one of them is not zero.
    Point direction;
    // Where the search starts afresh, a margin beyond the edge that was approached.
    Point centre;
    // Not yet cut to the block's limits; extend_window() does that.
    SearchWindow window;
};

// An edge counts as close when the best vector is at most `margin` from it. With x searched from
// -16 to 16, a margin of 4 and a best x of 13, the right edge is 3 away, so the new centre has x =
// 20. A range of 8 gives 12 to 28, trimmed to 17 to 28 if the direction is purely horizontal.
std::optional<Extension> plan_extension(Point best, const SearchWindow& searched, Point margin, Point range) {
    const bool left = best.x - searched.min.x <= margin.x;
    const bool right = searched.max.x - best.x <= margin.x;
    const bool top = best.y - searched.min.y <= margin.y;
    const bool bottom = searched.max.y - best.y <= margin.y;

    Extension extension;
    if (left || right) {
        extension.direction = {left ? -1 : 1, bottom ? 1 : top ? -1 : 0};
        // On a diagonal only x goes beyond the window; y stays on the edge it came close to.
        extension.centre = {left ? searched.min.x - margin.x : searched.max.x + margin.x, bottom ? searched.max.y
                                                                                          : top  ? searched.min.y
                                                                                                 : best.y};
    } else if (top || bottom) {
        extension.direction = {0, top ? -1 : 1};
        extension.centre = {best.x, top ? searched.min.y - margin.y : searched.max.y + margin.y};
    } else {
        return std::nullopt;
    }

    // Along an axis the new window begins where the old one ends.
    SearchWindow& window = extension.window = SearchWindow::around(extension.centre, range);
    // A diagonal direction matches none of these four tests, so its window stays whole and may
    // overlap the one already searched.
    if (extension.direction == Point{-1, 0}) window.max.x = searched.min.x - 1;
    if (extension.direction == Point{1, 0}) window.min.x = searched.max.x + 1;
    if (extension.direction == Point{0, -1}) window.max.y = searched.min.y - 1;
    if (extension.direction == Point{0, 1}) window.min.y = searched.max.y + 1;
    return extension;
}

/// A step of one sample along both axes.
struct UnitStep {};
// Lets cheapest_around() write `offset * step` once for both kinds of step; this overload makes
// the product vanish.
constexpr Point operator*(Point offset, UnitStep) {
    return offset;
}

/// The cheapest of the points `centre + offset * step` of `pattern`, of those in the window unless all are. The block
/// at the centre and the vector costs from there are found once a round.
template <bool kAllInWindow, typename Sample, typename Step>
[[gnu::always_inline]] inline CheapestPoint cheapest_around(const SearchBlock<Sample>& block,
                                                            const SearchWindow& window, Point centre, Pattern pattern,
                                                            Step step) {
    const auto& [source, reference, metrics, area, vector_cost, limits] = block;
    const Sample* const at_centre = &reference(centre.x, centre.y);
    const ptrdiff_t stride = reference.stride;
    const VectorCost::Around costs = vector_cost.around(centre * kQuarters);
    // Returning false leaves a point out before its block is addressed. That matters near the
    // limits, beyond which a block need not be readable.
    const auto take = [&](Point offset, PointBlocks<Sample, 1>& blocks, int& cost) {
        const Point moved = offset * step;
        if (!kAllInWindow && !window.contains(centre + moved)) return false;
        blocks[0] = at_centre + moved.y * stride + moved.x;
        cost = costs(moved * kQuarters);
        return true;
    };
    // Through references of their own: clang captures structured bindings only from version 16.
    const auto four = [&, &source = source, &metrics = metrics](const auto& blocks, int* sads) {
        metrics.sad_x4(source.data, source.stride, blocks[0], stride, sads);
    };
    const auto three = [&, &source = source, &metrics = metrics](const auto& blocks, int* sads) {
        metrics.sad_x3(source.data, source.stride, blocks[0], stride, sads);
    };
    const auto one = [&, &source = source, &metrics = metrics](const auto& blocks) {
        return metrics.sad(source.data, source.stride, blocks[0], stride);
    };
    // A descent's rounds hold eight points, or three or five after a move, and most lists of start candidates two to
    // eight; the commonest sizes are tried first.
    if constexpr (kAllInWindow)
        return cheapest_in_fours_of_sizes<Sample, 1, 4, 3, 2, 5, 6, 7, 8>(pattern, take, four, three, one);
    // Near the window's edge too, most rounds are those of a square descent.
    return cheapest_in_fours_of_sizes<Sample, 1, 8, 3>(pattern, take, four, three, one);
}

}  // namespace

/// The candidates were clamped to the limits, and the window is the limits until the search runs.
template <typename Sample>
Match IntegerSearch<Sample>::choose_start() {
    // The candidates serve as a pattern laid around the zero vector with a step of one, so a
    // winning point is itself the vector.
    if (candidates_.size() == 1)
        try_point(candidates_[0]);
    else
        measure<true>({0, 0}, candidates_.points(), {1, 1});
    return best_;
}

template <typename Sample>
Match IntegerSearch<Sample>::run(const SearchSettings& settings) {
    // Until this line the bound is its initial -1, so the choice of the start was not cut short by
    // the caller's setting.
    good_enough_ = settings.good_enough;
    if (finished() || (settings.local_presearch && start_holds_locally())) return best_;
    range_ = settings.range;
    // The presearch narrows window_ and may move best_, so the window is set after it and around
    // the vector it left.
    window_ = block_.limits & SearchWindow::around(best_.vector, range_);
    run_method(settings.method);
    if (settings.extend_window) extend_window(settings);
    return best_;
}

// Doesn't check the window: the caller must pass a point within the block's limits.
template <typename Sample>
int IntegerSearch<Sample>::cost_at(Point point) const {
    const auto& [source, reference, metrics, area, vector_cost, limits] = block_;
    return metrics.sad(source.data, source.stride, &reference(point.x, point.y), reference.stride) +
           vector_cost(point * kQuarters);
}

template <typename Sample>
void IntegerSearch<Sample>::try_point(Point point) {
    if (finished() || !window_.contains(point)) return;
    if (const int cost = cost_at(point); cost < best_.cost) best_ = {point, cost};
}

// Returns the winner as it stands in the pattern, not multiplied by `step`, since a descent
// chooses its next points by it. Zero ends a descent. A pattern that itself contains zero can also
// return it for a new best, so callers with such patterns ignore the result.
template <typename Sample>
template <bool kAllInWindow>
Point IntegerSearch<Sample>::measure(Point centre, Pattern pattern, Point step) {
    if (finished()) return {};
    // Most rounds step by one sample, and then the points need no multiplying.
    const CheapestPoint cheapest = step == Point{1, 1}
                                       ? cheapest_around<kAllInWindow>(block_, window_, centre, pattern, UnitStep{})
                                       : cheapest_around<kAllInWindow>(block_, window_, centre, pattern, step);
    if (cheapest.empty() || cheapest.cost() >= best_.cost) return {};
    const Point winner = pattern[cheapest.index()];
    best_ = {centre + winner * step, cheapest.cost()};
    return winner;
}

// Reads all eight blocks without looking at the window, so descend_with() calls it only after
// holds_round() has agreed.
template <typename Sample>
Point IntegerSearch<Sample>::measure_square(Point step) {
    if (finished()) return {};
    const auto& [source, reference, metrics, area, vector_cost, limits] = block_;
    const Point centre = best_.vector;
    const Sample* const at_centre = &reference(centre.x, centre.y);
    const ptrdiff_t down = step.y * reference.stride;
    std::array<const Sample*, std::size(kSquare)> blocks;
#pragma GCC unroll 8
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = at_centre + kSquare[i].y * down + kSquare[i].x * step.x;
    std::array<int, std::size(kSquare)> sads;
    metrics.sad_x4(source.data, source.stride, blocks.data(), reference.stride, sads.data());
    metrics.sad_x4(source.data, source.stride, blocks.data() + 4, reference.stride, sads.data() + 4);
    const VectorCost::Around costs = vector_cost.around(centre * kQuarters);
    const Point quarter_step = step * kQuarters;
    CheapestPoint cheapest;
#pragma GCC unroll 8
    for (size_t i = 0; i < sads.size(); ++i)
        cheapest.consider(sads[i] + costs(kSquare[i] * quarter_step), static_cast<int>(i));
    // All eight points were considered, so unlike in measure() there is no empty result to rule
    // out.
    if (cheapest.cost() >= best_.cost) return {};
    best_ = {centre + kSquare[cheapest.index()] * step, cheapest.cost()};
    return kSquare[cheapest.index()];
}

/// The window holds all the points of a round if it holds the corners of the rectangle that they span.
template <typename Sample>
void IntegerSearch<Sample>::descend_with(const DescentPattern& pattern, Point step) {
    const Point reach = pattern.reach() * step;
    const auto holds_round = [&] {
        const Point centre = best_.vector;
        return window_.contains(centre - reach) && window_.contains(centre + reach);
    };
    // Both the centre and the window test are taken anew in each round, because the round before
    // may have moved best_.
    const auto round = [&](Pattern points) {
        return holds_round() ? measure<true>(best_.vector, points, step) : measure<false>(best_.vector, points, step);
    };
    // A square descent's first round, the whole square, is measured from offsets known when compiled.
    if (&pattern == &kSquareDescent && holds_round())
        descend_from(pattern, measure_square(step), round);
    else
        descend(pattern, round);
}

template <typename Sample>
void IntegerSearch<Sample>::follow(Pattern pattern, Point step) {
    motion::follow(pattern, [&](Pattern points) { return try_pattern(best_.vector, points, step); });
}

// Tries a coarse descent by three samples, then a fine one by single samples, within three samples
// of the start. The start holds if the best vector ends at most one sample away on each axis: from
// (10, 4), ending at (11, 4) holds, while (12, 4) calls for the full search. Improvements stay in
// best_ either way.
template <typename Sample>
bool IntegerSearch<Sample>::start_holds_locally() {
    constexpr Point kReach = {3, 3};
    const Point start = best_.vector;
    window_ = block_.limits & SearchWindow::around(start, kReach);
    descend_with(kSquareDescent, kReach);
    descend_with(kSquareDescent);
    return SearchWindow::around(start, {1, 1}).contains(best_.vector);
}

// Works from best_, window_ and range_, which the caller must have set to belong together.
template <typename Sample>
void IntegerSearch<Sample>::run_method(IntegerMethod method) {
    switch (method) {
        case IntegerMethod::kFull: return search_full();
        case IntegerMethod::kHalvingCross: return search_halving_cross();
        case IntegerMethod::kHalvingSquare: return search_halving_square();
        case IntegerMethod::kLargeDiamond: return search_large_diamond();
        case IntegerMethod::kAxisScan: return search_axes();
        case IntegerMethod::kSeparable: return search_separable();
        case IntegerMethod::kHexagonGrid: return search_hexagon_grid();
        case IntegerMethod::kDiamondDescent: return descend_with(kDiamondDescent);
        case IntegerMethod::kTriangle:
            // cost_at() doesn't check the window, so the window is passed along with it.
            best_ = search_triangle(best_, window_, good_enough_, [this](Point point) { return cost_at(point); });
            try_pattern(best_.vector, kNeighbours);
            return;
        default: return descend_with(kSquareDescent);
    }
}

// Goes on as long as the best vector lies near an edge and each new window lowers the cost. From a
// range of 16, the margins are 4, 2, 1 and the new ranges 8, 4, 4, since the range never falls
// below kLeastRange.
template <typename Sample>
void IntegerSearch<Sample>::extend_window(const SearchSettings& settings) {
    constexpr int kLeastRange = 4;
    Point last_direction;
    Point shrinking = settings.range;
    while (!finished()) {
        // Belongs to the window already searched, so it must be taken before range_ shrinks.
        const Point margin = {range_.x / 4, range_.y / 4};
        shrinking = {shrinking.x / 2, shrinking.y / 2};
        range_ = {std::max(shrinking.x, kLeastRange), std::max(shrinking.y, kLeastRange)};
        const auto extension = plan_extension(best_.vector, window_, margin, range_);
        // Two opposite directions add up to zero, which would lead straight back. The first round
        // passes, as last_direction is still zero and an extension's direction never is.
        if (!extension || extension->direction + last_direction == Point{}) return;
        // cost_at() reads the block at the centre unchecked.
        if (!block_.limits.contains(extension->centre)) return;

        const Match before = best_;
        last_direction = extension->direction;
        window_ = block_.limits & extension->window;
        // Replaces the best even if the centre costs more, so that the method can move freely in
        // the new window; `before` is restored unless the outcome is strictly cheaper.
        best_ = {extension->centre, cost_at(extension->centre)};
        run_method(settings.method);
        if (best_.cost >= before.cost) {
            best_ = before;
            return;
        }
    }
}

// Takes each row in runs of four, to be measured together. A run that crosses the right edge loses
// its outer points in try_pattern(): for x from -16 to 16, the ninth run keeps only x = 16.
template <typename Sample>
void IntegerSearch<Sample>::search_full() {
    constexpr Point kRun[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    for (int y = window_.min.y; y <= window_.max.y; ++y)
        for (int x = window_.min.x; x <= window_.max.x; x += std::ssize(kRun)) try_pattern({x, y}, kRun);
}

template <typename Sample>
void IntegerSearch<Sample>::search_halving_cross() {
    // The first step is the largest power of two within half the larger range, and at least 2: a
    // range of 16 gives steps 8, 4, 2, a range of 12 gives 4, 2. The raster square then covers the
    // step of one.
    const unsigned half_range = static_cast<unsigned>(std::max({range_.x / 2, range_.y / 2, 2}));
    for (int step = static_cast<int>(std::bit_floor(half_range)); step > 1; step /= 2) follow(kCross, {step, step});
    try_pattern(best_.vector, kRasterSquare);
}

template <typename Sample>
void IntegerSearch<Sample>::search_halving_square() {
    Point step = range_;
    // The first descent steps by the whole range, so 16 on both axes gives 16, 8, 4, 2, 1. The
    // loop ends as soon as either axis reaches zero.
    do {
        descend_with(kSquareDescent, step);
        step = {step.x / 2, step.y / 2};
    } while (step.x > 0 && step.y > 0);
}

template <typename Sample>
void IntegerSearch<Sample>::search_large_diamond() {
    const Point extent = window_.max - window_.min;
    // Derived from the window as cut to the limits, not from range_: 32 by 32 starts at 16, but 16
    // by 32 starts at 12 and goes on with 6, 3, 1.
    for (int step = (extent.x + extent.y) / 4; step > 0; step /= 2) follow(kLargeDiamond, {step, step});
    try_pattern(best_.vector, kDiamond);
}

template <typename Sample>
void IntegerSearch<Sample>::search_axes() {
    const Point start = best_.vector;
    for (int x = start.x - range_.x; x < start.x + range_.x; x += 2) try_point({x, 0});
    // Read after the first loop, so the second scans the column of the best vector so far, every
    // other row.
    const int column = best_.vector.x;
    for (int y = start.y - range_.y; y < start.y + range_.y; y += 2) try_point({column, y});
}

template <typename Sample>
void IntegerSearch<Sample>::search_separable() {
    // Settles the horizontal component down to single samples before the vertical one is tried,
    // which then starts from that result.
    for (int step = range_.x; step > 0; step /= 2) follow(kLeftAndRight, {step, step});
    for (int step = range_.y; step > 0; step /= 2) follow(kUpAndDown, {step, step});
}

template <typename Sample>
void IntegerSearch<Sample>::search_hexagon_grid() {
    // The first two are costs of a whole macroblock.
    constexpr int kGoodMatch = 1000;
    constexpr int kPoorPartitionMatch = 7000;
    constexpr int kPoorMatch = 800;
    constexpr int kMacroblockArea = 256;
    // An 8x8 block has an area of 64, so 1000 becomes 250 and 7000 becomes 1750.
    const auto scaled = [&](int cost) { return cost * block_.area / kMacroblockArea; };
    const auto stop_if_good = [&] {
        // Lowering the bar to the present cost makes finished() true, so the remaining steps, and
        // extend_window() after them, do nothing.
        if (best_.cost < scaled(kGoodMatch)) good_enough_ = best_.cost;
    };

    stop_if_good();
    try_pattern(best_.vector, kNeighbours);
    // The wide scan is kept for poor matches. A whole macroblock needs a cost above 800; a smaller
    // block must also exceed its scaled bound, which is 3500 for 16x8. For 4x4 that bound is only
    // 437, so there 800 decides.
    if (best_.cost > kPoorMatch && (block_.area == kMacroblockArea || best_.cost > scaled(kPoorPartitionMatch)))
        scan_cross_and_grid();
    // The best vector may have come from another candidate or from the scan, so the surroundings
    // of the first candidate get a round too.
    try_pattern(candidates_[0], kNeighbours);
    stop_if_good();
    follow(kHexagon);
    follow(kDiamond);
    try_pattern(best_.vector, kDiagonals);
}

template <typename Sample>
void IntegerSearch<Sample>::scan_cross_and_grid() {
    const Point cross_centre = best_.vector;
    // Each arm visits the odd distances 1, 3, 5 and so on up to the window's edge, from a centre
    // that stays put even when best_ moves.
    for (const Point arm : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}})
        for (Point point = cross_centre + arm; window_.contains(point); point = point + arm + arm) try_point(point);

    const Point grid_centre = best_.vector;
    // The grid grows around the best vector that the cross left: a range of 16 gives steps 1 to 4.
    for (int step = 1; step <= std::max(range_.x, range_.y) / 4; ++step)
        try_pattern(grid_centre, kHexagonGrid, {step, step});
}

// The members are defined in this source file, so a further sample type would need its own
// instantiation here.
template class IntegerSearch<uint8_t>;
template class IntegerSearch<uint16_t>;

}  // namespace kvx::h264::enc
