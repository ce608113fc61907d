#include "media/vc1/encoder/estimation/reduced_search.h"

#include <algorithm>
#include <cstdlib>

#include "media/vc1/encoder/estimation/cost_models.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/sad_row.h"

namespace kvx::vc1 {
namespace {

/// The distance between two points of a level, in quarter samples.
constexpr int kQuarterStep = 16, kHalfStep = 8;

}  // namespace

std::span<const ReducedSearch::Point> ReducedSearch::search(const DownsampledPicture& source,
                                                            const DownsampledPicture& reference, Block block,
                                                            std::array<int, 4> rectangle) {
    level_best_.fill(kNoCost);
    cost_quarter_planes(source.level(2), reference.level(2), block, rectangle);
    refine_half_planes(source.level(1), reference.level(1), block, rectangle);
    if (level_total_[1] == 0) return {};
    return select<true>(points_costs_.data(), static_cast<int>(points_costs_.size()), level_best_[1], level_total_[1],
                        [&](int i) { return points_[i]; });
}

void ReducedSearch::cost_quarter_planes(Plane<const uint8_t> own, Plane<const uint8_t> other, Block block,
                                        std::array<int, 4> rectangle) {
    const auto [x0, y0, x1, y1] = rectangle;
    const auto sad_row = block.size == 16 ? compute_sad_row_4x4_u8 : compute_sad_row_2x2_u8;
    const int x_at = block.x >> 2, y_at = block.y >> 2;
    const uint8_t* samples = &own.at(x_at, y_at);
    // Whole groups, the last one reaching past the rectangle into the border, which the plane has on every side.
    const int count = std::max((x1 - x0) / kQuarterStep, 0), groups = (count + kSadRowGroup - 1) & ~(kSadRowGroup - 1);
    level_total_[2] = count * std::max((y1 - y0 + kQuarterStep - 1) / kQuarterStep, 0);
    if (std::ssize(reduced_costs_) < level_total_[2] + kSadRowGroup)
        reduced_costs_.resize(level_total_[2] + kSadRowGroup);
    uint16_t* row_costs = reduced_costs_.data();
    for (int y = y0; y < y1; y += kQuarterStep, row_costs += count)
        sad_row(samples, own.stride, &other.at(x_at + x0 / kQuarterStep, y_at + y / kQuarterStep), other.stride,
                row_costs, groups);
    level_best_[2] = level_total_[2] ? *std::min_element(reduced_costs_.data(), row_costs) : kNoCost;
}

void ReducedSearch::refine_half_planes(Plane<const uint8_t> own, Plane<const uint8_t> other, Block block,
                                       std::array<int, 4> rectangle) {
    const int total = level_total_[2];
    if (total == 0) return;
    const auto [x0, y0, x1, y1] = rectangle;
    // The costs of the quarter planes lie row by row over the rectangle.
    const int columns = (x1 - x0) / kQuarterStep;
    const int left = x0, top = y0;  // copies, since clang 14 captures no structured binding
    const std::span<const Point> survivors =
        select<false>(reduced_costs_.data(), total, level_best_[2], total, [&](int i) {
            return Point{reduced_costs_[i], static_cast<int16_t>(left + i % columns * kQuarterStep),
                         static_cast<int16_t>(top + i / columns * kQuarterStep)};
        });

    const int size = block.size >> 1, x_at = block.x >> 1, y_at = block.y >> 1;
    const auto& sad = block_metric_table<uint8_t>().of(size, size).sad;
    found_.clear();
    found_costs_.clear();
    level_total_[1] = 0;
    for (const Point point : survivors) {
        const int first_x = std::max(x0, point.x - kHalfStep), first_y = std::max(y0, point.y - kHalfStep);
        for (int y = first_y; y < first_y + 3 * kHalfStep && y < y1; y += kHalfStep) {
            for (int x = first_x; x < first_x + 3 * kHalfStep && x < x1; x += kHalfStep) {
                const int cost = sad(&own.at(x_at, y_at), own.stride,
                                     &other.at(x_at + x / kHalfStep, y_at + y / kHalfStep), other.stride);
                ++level_total_[1];
                level_best_[1] = std::min(level_best_[1], cost);
                if (cost > kSpread * level_best_[1]) continue;
                found_.push_back({cost, static_cast<int16_t>(x), static_cast<int16_t>(y)});
                found_costs_.push_back(static_cast<uint16_t>(cost));
            }
        }
    }
    points_.swap(found_);
    points_costs_.swap(found_costs_);
}

template <bool kStored, typename PointAt>
std::span<const ReducedSearch::Point> ReducedSearch::select(const uint16_t* costs, int count, int least, int total,
                                                            PointAt point_at) {
    if (std::ssize(survivors_) < total) survivors_.resize(total);
    Point* const first = survivors_.data();
    Point* kept = first;
    // Counting over the costs alone takes a few vector passes.
    int threshold = kSpread * least;
    const int limit = total / 32 + 16;
    const auto count_below = [&] {
        int below = 0;
        for (int i = 0; i < count; ++i) below += costs[i] <= threshold;
        return below;
    };
    bool nearest_only = false;
    for (int below = count_below(); below > limit && !nearest_only; below = count_below()) {
        threshold = (least + threshold) / 2;
        nearest_only = threshold == least;
    }
    if (nearest_only) {
        int nearest = 0, nearest_distance = INT32_MAX;
        for (int i = 0; i < count; ++i) {
            if (costs[i] != least) continue;
            const Point point = point_at(i);
            if (std::abs(point.x) + std::abs(point.y) < nearest_distance) {
                nearest = i;
                nearest_distance = std::abs(point.x) + std::abs(point.y);
            }
        }
        *kept++ = point_at(nearest);
        return {first, kept};
    }
    if constexpr (kStored) {
        // Each point is copied, and kept where it is cheap enough: a branch here would be a coin toss.
        for (int i = 0; i < count; ++i) {
            *kept = point_at(i);
            kept += costs[i] <= threshold;
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (costs[i] <= threshold) *kept++ = point_at(i);
    }
    return {first, kept};
}

}  // namespace kvx::vc1
