/*
 * Tracks points between two pyramids by matching a small window around each, level by level from
 * coarse to fine. Levels smaller than the gradient region are handled one at a time for all points
 * with shared gradients; after that each surviving point goes down to level 0 on its own, deriving
 * gradients from its window. A single matcher serves all points and reuses its buffers, so for
 * each point and level the pattern must be set before the search, and the error read before the
 * next pattern. A point's status carries its progress from one stage to the next.
 */
#include "primitives/vision/optical_flow.h"

#include <new>

#include "primitives/vision/derivative_filter.h"

namespace kvx::vision {
namespace {

/// Windows hold 1/128 grey levels, and their gradients that unit per sample.
constexpr int kFractionBits = 7;
/// Scharr's operator gives 32 times the slope.
constexpr int kScharrBits = 5;
// The sums are whole numbers, so in effect this rejects determinants that are zero or negative.
constexpr double kSmallestDeterminant = 0x1p-52;
/// Two steps that cancel to within this swing about the solution.
constexpr float kOscillationLimit = 3.4526698e-4f;
// With the margin a window then has at most 16386 x 16386 samples, about 268 million, which still
// fits the `int` product in `Image16`.
constexpr int kMaxWindowSize = 1 << 14;

enum class Outcome { kFinished, kSingular, kNoOverlap };

// Owns its samples, zero at first, together with a view of them. A copied view would still point
// into the source's samples, hence no copying.
class Image16 {
public:
    Image16(int width, int height) : samples_(width * height), plane_{samples_.data(), width, width, height} {}
    Image16(const Image16&) = delete;

    Plane<int16_t> plane() const { return plane_; }
    /// Without a margin of one sample.
    Plane<int16_t> interior() const { return plane_.window(1, 1, plane_.width - 2, plane_.height - 2); }

private:
    std::vector<int16_t> samples_;
    Plane<int16_t> plane_;
};

/// The gradients of a whole level, in the unit of the windows.
struct LevelGradients {
    explicit LevelGradients(Plane<const uint8_t> image) : x(image.width, image.height), y(image.width, image.height) {}

    PrimitiveStatus compute(Plane<const uint8_t> image) {
        // Scharr's 32 per unit of slope times 4 gives 128, one grey level in window units. The
        // steepest edge, 0 to 255, gives 255 * 16 * 4 = 16320, which fits 16 bits.
        const auto in_window_units = [](DerivativeKernel kernel) {
            for (int16_t& tap : kernel.down) tap *= 1 << (kFractionBits - kScharrBits);
            return kernel;
        };
        const PrimitiveStatus status = filter3x3_u8_s16(image, x.plane(), in_window_units(kScharrDx));
        return failed(status) ? status : filter3x3_u8_s16(image, y.plane(), in_window_units(kScharrDy));
    }

    Image16 x;
    Image16 y;
};

/// The least-squares problem of one step: [xx xy; xy yy] * step = [x; y].
struct NormalEquations {
    double xx, xy, yy, x, y;
};

/// Matches the window around one point at one level. The windows have a margin, which the gradients need.
class WindowMatcher {
public:
    explicit WindowMatcher(const OpticalFlowSettings& settings)
        : settings_(settings),
          first_(side(), side()),
          second_(side(), side()),
          dx_(side(), side()),
          dy_(side(), side()) {}

    /// Takes the window to look for. Without the level's gradients it derives its own.
    void set_pattern(Plane<const uint8_t> image, PointF centre, const LevelGradients* gradients) {
        // Replicated edges fill the margin too, since `differentiate` reads it even where the
        // window leaves the image.
        const CellRect inside =
            sample_window<Q14Weights<kFractionBits>>(image, first_.plane(), centre, WindowEdges::kReplicate);
        // Turns cells counted with the margin into interior ones; both ends are inclusive. For a
        // window of 11, cells 0 to 12 become -1 to 11, cut to 0 to 10.
        const auto without_margin = [&](CellRange cells) {
            return CellRange{cells.first - 1, cells.last - 1} & CellRange{0, settings_.window_size - 1};
        };
        pattern_ = {without_margin(inside.columns), without_margin(inside.rows)};
        if (gradients) {
            // Sampled at the same centre and size as `first_`, so that the interiors of all three
            // line up cell by cell.
            sample_window<Q15Weights, int16_t>(gradients->x.plane(), dx_.plane(), centre, WindowEdges::kClip);
            sample_window<Q15Weights, int16_t>(gradients->y.plane(), dy_.plane(), centre, WindowEdges::kClip);
        } else {
            differentiate(kScharrDx, dx_.interior());
            differentiate(kScharrDy, dy_.interior());
        }
    }

    /// Improves `estimate` by Gauss-Newton steps.
    Outcome search(Plane<const uint8_t> image, PointF& estimate) {
        const auto move = [&](double x, double y) {
            estimate = {static_cast<float>(estimate.x + x), static_cast<float>(estimate.y + y)};
        };
        // Larger than any likely step, so that the first iteration is not taken for an
        // oscillation.
        double previous_x = image.width + image.height, previous_y = previous_x;
        for (int iteration = 0; iteration < settings_.max_iterations; ++iteration) {
            // The second window is never differentiated and needs no margin: it is sampled
            // straight into the interior, and its cells already count as those of `pattern_` do.
            overlap_ = pattern_ & sample_window<Q14Weights<kFractionBits>>(image, second_.interior(), estimate,
                                                                           WindowEdges::kClip);
            if (overlap_.empty()) return Outcome::kNoOverlap;
            const NormalEquations sums = normal_equations();
            const double determinant = sums.xx * sums.yy - sums.xy * sums.xy;
            // Happens where the window is flat or has gradients in one direction only, which
            // leaves the step undetermined.
            if (determinant < kSmallestDeterminant) return Outcome::kSingular;

            // Cramer's rule. Differences and gradients share a unit, so the step is in samples:
            // along one axis, a gradient of 128 and a difference of 64 give 64 * 128 / (128 * 128)
            // = 0.5.
            const double x = (sums.yy * sums.x - sums.xy * sums.y) / determinant;
            const double y = (sums.xx * sums.y - sums.xy * sums.x) / determinant;
            move(x, y);
            // Tested after the move, so the last short step counts too. A threshold of 0 never
            // ends the loop here.
            if (x * x + y * y < settings_.threshold * settings_.threshold) break;
            // The step undoes the one before it. After steps of 0.3 and -0.3, going back by 0.15
            // settles midway between the two positions.
            if (std::abs(previous_x + x) < kOscillationLimit && std::abs(previous_y + y) < kOscillationLimit) {
                move(-x / 2, -y / 2);
                break;
            }
            previous_x = x;
            previous_y = y;
        }
        return Outcome::kFinished;
    }

    /// Of the last comparison, without its last row and column.
    float error() const {
        const auto [columns, rows] = overlap_;
        double sum = 0;
        for (int y = rows.first; y < rows.last; ++y)
            for (int x = columns.first; x < columns.last; ++x) sum += difference(x, y) * difference(x, y);
        // Also catches an empty overlap and one of a single row or column, whose area below would
        // be 0.
        if (sum == 0) return 0;
        const int area = (columns.last - columns.first) * (rows.last - rows.first);
        return static_cast<float>(std::sqrt(sum / area) / (1 << kFractionBits));
    }

private:
    int side() const { return settings_.window_size + 2; }
    // Widened to 64 bits so that the products formed from it are as well.
    int64_t difference(int x, int y) const { return first_.interior().at(x, y) - second_.interior().at(x, y); }

    void differentiate(const DerivativeKernel& kernel, Plane<int16_t> gradient) const {
        const Plane<int16_t> window = first_.plane();
        for (int y = 0; y < gradient.height; ++y) {
            for (int x = 0; x < gradient.width; ++x) {
                // Interior cell (x, y) is cell (x + 1, y + 1) of the whole window, so its 3x3
                // neighbourhood begins at (x, y).
                const int64_t sum = weighted_sum(kernel.down, [&](int row) {
                    return weighted_sum(kernel.across, [&](int column) { return window.at(x + column, y + row); });
                });
                // Divides by 32 to the nearest: a slope of one grey level per sample sums to 4096
                // and gives 128.
                gradient.at(x, y) = static_cast<int16_t>((sum + (1 << (kScharrBits - 1))) >> kScharrBits);
            }
        }
    }

    /// One row across a sharp edge already needs more than 32 bits.
    NormalEquations normal_equations() const {
        int64_t xx = 0, xy = 0, yy = 0, along_x = 0, along_y = 0;
        // Ranges include their last cell here, unlike in `error`.
        for (int y = overlap_.rows.first; y <= overlap_.rows.last; ++y) {
            for (int x = overlap_.columns.first; x <= overlap_.columns.last; ++x) {
                const int64_t dx = dx_.interior().at(x, y), dy = dy_.interior().at(x, y);
                xx += dx * dx;
                xy += dx * dy;
                yy += dy * dy;
                along_x += difference(x, y) * dx;
                along_y += difference(x, y) * dy;
            }
        }
        return {double(xx), double(xy), double(yy), double(along_x), double(along_y)};
    }

    // Must stay the first member: `side` reads it while the windows below are being constructed.
    OpticalFlowSettings settings_;
    Image16 first_;
    Image16 second_;
    Image16 dx_;
    Image16 dy_;
    CellRect pattern_{};  ///< The interior cells of the first window that lie inside its image.
    CellRect overlap_{};  ///< Those of them that do so in the second window too.
};

PointF scaled(PointF point, double factor) {
    return {static_cast<float>(point.x * factor), static_cast<float>(point.y * factor)};
}

/// On its way down a point's status is the number of levels that it has yet to pass.
class Tracker {
public:
    Tracker(const ImagePyramid& first, const ImagePyramid& second, const OpticalFlowSettings& settings)
        : first_(first), second_(second), matcher_(settings) {}

    PrimitiveStatus track_through_level(std::span<TrackedPoint> points, int level) {
        LevelGradients gradients(first_.image(level));
        if (const auto status = gradients.compute(first_.image(level)); failed(status)) return status;
        // A point lost at a coarser level keeps a status above `level` + 1 and is passed over.
        for (TrackedPoint& point : points)
            if (point.status == level + 1) descend(point, level, level, &gradients);
        return PrimitiveStatus::kOk;
    }

    /// Takes a point from one level down to another, or until it is lost.
    void descend(TrackedPoint& point, int level, int last_level, const LevelGradients* gradients) {
        PointF estimate = scaled(point.to, first_.scale(level));
        Outcome outcome;
        for (;; --level) {
            matcher_.set_pattern(first_.image(level), scaled(point.from, first_.scale(level)), gradients);
            outcome = matcher_.search(second_.image(level), estimate);
            if (outcome != Outcome::kFinished || level == last_level) break;
            // `scale(1)` is the ratio of neighbouring levels; if it is 0.5, (10, 6) becomes (20,
            // 12) one level down.
            estimate = scaled(estimate, 1 / first_.scale(1));
        }
        // With a top level of 3 the status starts at 4; passing that level makes it 3, being lost
        // there leaves 4. Passing level 0 gives 0.
        point.status = outcome == Outcome::kFinished ? level : level + 1;
        point.error = matcher_.error();
        // A singular problem leaves `to` as it was when this call began.
        if (outcome != Outcome::kSingular) point.to = scaled(estimate, 1 / first_.scale(level));
    }

private:
    const ImagePyramid& first_;
    const ImagePyramid& second_;
    WindowMatcher matcher_;
};

PrimitiveStatus check(const ImagePyramid& first, const ImagePyramid& second, const OpticalFlowSettings& settings) {
    if (!first.built() || !second.built()) return PrimitiveStatus::kNullPointer;
    if (settings.window_size <= 0 || settings.window_size > kMaxWindowSize) return PrimitiveStatus::kBadSize;
    if (settings.top_level < 0 || settings.top_level > std::min(first.top_level(), second.top_level()) ||
        settings.max_iterations <= 0 || settings.threshold < 0)
        return PrimitiveStatus::kBadArgument;
    // Comes after the check of `top_level`, which ensures that both pyramids have these levels.
    for (int level = 0; level <= settings.top_level; ++level)
        if (first.size(level) != second.size(level)) return PrimitiveStatus::kBadSize;
    return PrimitiveStatus::kOk;
}

}  // namespace

PrimitiveStatus optical_flow_pyramid_lk(const ImagePyramid& first, const ImagePyramid& second,
                                        std::span<TrackedPoint> points, const OpticalFlowSettings& settings) try {
    if (const auto status = check(first, second, settings); failed(status)) return status;
    if (points.empty()) return PrimitiveStatus::kBadSize;

    Tracker tracker(first, second, settings);
    // With the pictures' own size as the region, level 0 is never smaller than it and so always
    // takes the per-window path.
    const ImageSize region = settings.gradient_region.empty() ? first.size(0) : settings.gradient_region;
    int level = settings.top_level;
    for (TrackedPoint& point : points) point.status = level + 1;
    for (; level >= 0 && first.size(level).width < region.width && first.size(level).height < region.height; --level)
        if (const auto status = tracker.track_through_level(points, level); failed(status)) return status;
    // `level` is now the first one too large for shared gradients, or -1 if there was none and
    // every point is done.
    for (TrackedPoint& point : points)
        if (level >= 0 && point.status == level + 1) tracker.descend(point, level, 0, nullptr);
    return PrimitiveStatus::kOk;
} catch (const std::bad_alloc&) {
    // The windows and level gradients allocate through `std::vector`, which reports failure by
    // throwing.
    return PrimitiveStatus::kOutOfMemory;
}

}  // namespace kvx::vision
