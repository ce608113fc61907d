/*
 * Reduces the motion of a whole picture against its past reference to the vectors that an S-VOP
 * carries. One warping point takes the median of block searches. Two or three take a grid of
 * points, track it by optical flow, keep the largest set that one model explains, fit the model
 * again to that whole set and read it off at the picture's corners. Each stage passes its points
 * on to the next, and lost or disagreeing points drop out on the way.
 */
#include "media/mpeg4/encoder/global_motion.h"

#include <cmath>

#include "primitives/vision/optical_flow.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;
using vision::TrackedPoint;

/// The median vector of every fourth macroblock of every fourth row.
MotionVector estimate_translation(const VopContext& context, MotionVector previous) {
    SearchOptions options = {.pattern = context.search_options({}).pattern, .stop_cost = 256};
    const Picture& picture = context.picture;
    std::vector<int> across, down;
    // Starts one macroblock in from the edge, or at 0 where there is only one row, so that even
    // the smallest picture yields a vector and the median below has an element to read.
    for (int row = std::min(1, picture.rows() - 1); row < picture.rows(); row += 4) {
        for (int column = std::min(1, picture.columns() - 1); column < picture.columns(); column += 4) {
            const MacroblockPosition at = {column, row};
            const SearchBlock block =
                SearchBlock::whole(picture.macroblock(at), context.references.past->macroblock(at));
            const MotionVector vector =
                MotionSearch(options, block, context.search_range(at, context.forward), previous).run().vector;
            across.push_back(vector.x);
            down.push_back(vector.y);
        }
    }
    std::ranges::sort(across);
    std::ranges::sort(down);
    // The components are sorted apart, so the result may be a vector that no block had. Of an even
    // count, the upper middle one is taken: index 2 of 4.
    return {across[across.size() / 2], down[down.size() / 2]};
}

/// A position in the picture corresponds to (xx * x + xy * y + x0, yx * x + yy * y + y0) in the reference.
struct MotionModel {
    bool explains(const TrackedPoint& point) const {
        const auto [x, y] = point.from;
        // The error is the sum of both axes, in samples of the reference: 5 across and 2 down
        // still agree, 5 and 3 don't.
        return std::abs(xx * x + xy * y + x0 - point.to.x) + std::abs(yx * x + yy * y + y0 - point.to.y) < 8;
    }

    double xx, xy, x0, yx, yy, y0;
};

/// Least squares, about the centres of both sets of points. Where an affine map is not wanted, or the points lie on a
/// line and so don't determine one, it is a rotation and zoom.
MotionModel fit_model(std::span<const TrackedPoint> points, bool affine) {
    double x_mean = 0, y_mean = 0, u_mean = 0, v_mean = 0;
    const auto count = static_cast<double>(points.size());
    for (const TrackedPoint& point : points) {
        x_mean += point.from.x / count;
        y_mean += point.from.y / count;
        u_mean += point.to.x / count;
        v_mean += point.to.y / count;
    }
    double xx = 0, xy = 0, yy = 0, xu = 0, yu = 0, xv = 0, yv = 0;
    for (const TrackedPoint& point : points) {
        const double x = point.from.x - x_mean, y = point.from.y - y_mean, u = point.to.x - u_mean,
                     v = point.to.y - v_mean;
        xx += x * x;
        xy += x * y;
        yy += y * y;
        xu += x * u;
        yu += y * u;
        xv += x * v;
        yv += y * v;
    }
    constexpr double kNearlyZero = 1e-6;
    // What remains if the points all coincide or there are none: no rotation or zoom, only the
    // shift between the two centres.
    MotionModel model = {1, 0, 0, 0, 1, 0};
    // The threshold is relative to xx * yy, so it doesn't depend on the picture's size. Points on
    // a level or upright line make both sides 0, which the strict comparison turns away before the
    // division.
    if (const double determinant = xx * yy - xy * xy; affine && determinant > kNearlyZero * xx * yy) {
        model = {(xu * yy - yu * xy) / determinant, (yu * xx - xu * xy) / determinant, 0,
                 (xv * yy - yv * xy) / determinant, (yv * xx - xv * xy) / determinant, 0};
    } else if (xx + yy > kNearlyZero) {
        // These include the zoom, so their squares needn't add up to 1: points at x = -1 and 1
        // that move to -2 and 2 give xx = 2 and xu = 4, hence a cosine of 2.
        const double cosine = (xu + yv) / (xx + yy), sine = (xv - yu) / (xx + yy);
        model = {cosine, -sine, 0, sine, cosine, 0};
    }
    // The sums above are taken about the centres, which leaves the offset out; it follows from the
    // centre of one set mapping to that of the other.
    model.x0 = u_mean - model.xx * x_mean - model.xy * y_mean;
    model.y0 = v_mean - model.yx * x_mean - model.yy * y_mean;
    return model;
}

std::vector<TrackedPoint> grid_of_points(int width, int height) {
    const double aspect = static_cast<double>(width) / height;
    // About one point for each 32x32 samples: 352x288 gives 99 points, in 9 rows of 11, the first
    // at (16, 16). The lower bound of 1 keeps very wide or tall pictures from having no rows or
    // columns.
    const auto rows = std::max(std::lround(std::sqrt(std::clamp(width * height / 1024, 10, 10000) / aspect)), 1L);
    const auto columns = std::max(std::lround(aspect * rows), 1L);
    std::vector<TrackedPoint> points;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const vision::PointF point = {(column + 0.5f) * width / columns, (row + 0.5f) * height / rows};
            points.push_back({point, point});
        }
    }
    return points;
}

/// Leaves the points that were not lost.
void track(const Picture& picture, const Picture& reference, std::vector<TrackedPoint>& points) {
    constexpr int kTopLevel = 3;
    const auto build = [](vision::ImagePyramid& pyramid, const Picture& from) {
        return !failed(pyramid.init({from.width, from.height}, kTopLevel)) &&
               !failed(pyramid.build(from.samples.plane(0).window(0, 0, from.width, from.height)));
    };
    vision::ImagePyramid first, second;
    const bool has_tracked = build(first, picture) && build(second, reference) &&
                             !failed(optical_flow_pyramid_lk(first, second, points, {.top_level = first.top_level()}));
    // If a pyramid or the tracking fails, all points go, and the caller then finds no global
    // motion.
    std::erase_if(points, [&](const TrackedPoint& point) { return !has_tracked || point.status != 0; });
}

/// Draws triangles of points that lie well apart. The sequence is the same for every picture.
class TriangleSampler {
public:
    TriangleSampler(std::span<const TrackedPoint> points, float least_distance)
        : points_(points), least_distance_(least_distance) {}

    /// Fewer than three points if none fit.
    std::vector<TrackedPoint> draw() {
        std::vector<TrackedPoint> corners;
        for (int misses = 0; corners.size() < 3 && misses < 100;) {
            // Multiply-with-carry: the low half is the number drawn, the high half the carry. The
            // state lives on between draws, so each attempt gets other corners.
            state_ = (state_ >> 32) + (state_ & UINT32_MAX) * 1554115554;
            const TrackedPoint& point = points_[(state_ & UINT32_MAX) % points_.size()];
            const bool is_taken = fits(corners, point, &TrackedPoint::from) && fits(corners, point, &TrackedPoint::to);
            if (is_taken) corners.push_back(point);
            misses = is_taken ? 0 : misses + 1;
        }
        return corners;
    }

private:
    bool fits(const std::vector<TrackedPoint>& corners, const TrackedPoint& point,
              vision::PointF TrackedPoint::*end) const {
        const auto [x, y] = point.*end;
        for (const TrackedPoint& corner : corners)
            if (std::abs((corner.*end).x - x) + std::abs((corner.*end).y - y) < least_distance_) return false;
        if (corners.size() < 2) return true;
        const vision::PointF a = corners[0].*end, b = corners[1].*end;
        // Twice the area of the triangle, which rules out three corners on a line.
        return std::abs((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) >= 1;
    }

    std::span<const TrackedPoint> points_;
    float least_distance_;
    uint64_t state_ = UINT64_MAX;
};

/// The largest set of points that one model through three of them explains.
std::vector<TrackedPoint> find_consensus(const std::vector<TrackedPoint>& points, float least_distance, bool affine) {
    TriangleSampler sampler(points, least_distance);
    std::vector<TrackedPoint> best;
    // Stops early once a model explains every point. With no points it doesn't start, which also
    // keeps the sampler from dividing by zero.
    for (int attempt = 0; attempt < 100 && best.size() < points.size(); ++attempt) {
        const std::vector<TrackedPoint> corners = sampler.draw();
        if (corners.size() < 3) continue;
        const MotionModel model = fit_model(corners, affine);
        std::vector<TrackedPoint> agreeing = points;
        std::erase_if(agreeing, [&](const TrackedPoint& point) { return !model.explains(point); });
        if (agreeing.size() >= best.size()) best = std::move(agreeing);
    }
    return best;
}

}  // namespace

std::optional<SpriteTrajectory> estimate_global_motion(const VopContext& context, const SpriteTrajectory& previous) {
    const int warping_points = context.layer.sprite.no_of_warping_points;
    // An empty trajectory still counts as a result, unlike nullopt, for which the layer encoder
    // keeps the picture a P-VOP.
    if (warping_points == 0) return SpriteTrajectory{};
    if (warping_points == 1) return SpriteTrajectory{estimate_translation(context, previous[0])};

    const int width = context.picture.width, height = context.picture.height;
    std::vector<TrackedPoint> points = grid_of_points(width, height);
    const size_t grid_size = points.size();
    track(context.picture, *context.references.past, points);
    points = find_consensus(points, std::min({0.1f * width, 0.1f * height, 20.0f}), warping_points == 3);
    // Measured against the whole grid, lost points included: of 99 points, 20 must agree, as 19
    // make 95.
    if (5 * points.size() <= grid_size) return std::nullopt;

    const MotionModel model = fit_model(points, warping_points == 3);
    const auto displacement = [&](int x, int y) {
        // Half the range of the code, which sends differences of these.
        const auto in_halves = [](double samples) {
            // In half samples: 3.3 becomes 7. Two clamped values differ by 16382 at most.
            return static_cast<int>(std::lround(std::clamp(2 * samples, -8191.0, 8191.0)));
        };
        return MotionVector(in_halves(model.xx * x + model.xy * y + model.x0 - x),
                            in_halves(model.yx * x + model.yy * y + model.y0 - y));
    };
    const MotionVector origin = displacement(0, 0);
    // Only the first vector is absolute. A plain shift by 3 samples across gives (6, 0) and then
    // zeros; a zoom of 1.01 about the origin at a width of 352 gives zero and then (7, 0).
    return SpriteTrajectory{origin, displacement(width, 0) - origin,
                            warping_points == 3 ? displacement(0, height) - origin : MotionVector{}};
}

}  // namespace kvx::mpeg4
