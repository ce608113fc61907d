#include "media/mpeg2/encoder/motion_search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>

#include "media/video/motion/patterns.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/halfpel_cost.h"

namespace kvx::mpeg2 {
namespace {

using motion::Vector;

/// In half samples.
constexpr int kWholeSample = 2;
constexpr int kHalfSamplePasses = 2;

/// Keeps the best vector so far. Of equal ones the first stays.
class Search {
public:
    explicit Search(const SearchBlock& block)
        : block_(block),
          metrics_(block_metric_table<uint8_t>().of(16, block.height)),
          halfpel_sad_((block.height == 16 ? compute_sad_halfpel_16x16_u8 : compute_sad_halfpel_16x8_u8).selected()) {}

    MotionVector best() const { return {best_.x, best_.y}; }

    /// Whether `v` became the best.
    bool try_vector(Vector v) {
        if (!block_.window.contains(v)) return false;
        return consider(v, halfpel_sad_(block_.source, block_.source_step, block_.reference_at(v),
                                        block_.reference_step, halfpel_cost_mode(v.x, v.y)));
    }

    /// Three or four vectors at once. Points outside the window are measured at the best vector, which then stays.
    /// Gives the index of the vector that became the best, or -1.
    template <size_t Count>
    int try_whole_sample_vectors(std::array<Vector, Count> vectors) {
        static_assert(Count == 3 || Count == 4);
        const uint8_t* references[Count];
        for (size_t i = 0; i < Count; ++i) {
            if (!block_.window.contains(vectors[i])) vectors[i] = best_;
            references[i] = block_.reference_at(vectors[i]);
        }
        int sads[Count];
        (Count == 4 ? metrics_.sad_x4 : metrics_.sad_x3)(block_.source, block_.source_step, references,
                                                         block_.reference_step, sads);
        int winner = -1;
        for (size_t i = 0; i < Count; ++i) winner = consider(vectors[i], sads[i]) ? static_cast<int>(i) : winner;
        return winner;
    }

    /// Moves to the best point of the cross `step` away, until none is better or the passes are used up. After a
    /// move the point left behind, which is worse, isn't measured again.
    void descend(int step, int passes) {
        int back = -1;
        for (int pass = 0; pass < passes; ++pass) {
            const int moved = step >= kWholeSample ? try_whole_sample_cross(step, back) : try_half_sample_cross(back);
            if (moved < 0) {
                // None of the whole-sample neighbours is better.
                if (step == kWholeSample) whole_sample_best_ = best_;
                return;
            }
            back = opposite(moved);
        }
        if (step >= kWholeSample) whole_sample_best_.reset();
    }

private:
    static constexpr std::span<const Vector, 4> kCross{motion::kAxes};
    static constexpr int opposite(int axis) { return axis ^ 1; }

    /// Gives the point of the cross that became the best, or -1. `back` is left out.
    int try_whole_sample_cross(int step, int back) {
        const Vector c = best_;
        if (back < 0)
            return try_whole_sample_vectors<4>(
                {c + kCross[0] * step, c + kCross[1] * step, c + kCross[2] * step, c + kCross[3] * step});
        std::array<Vector, 3> vectors;
        std::array<int, 3> points;
        for (int i = 0, n = 0; i < 4; ++i)
            if (i != back) vectors[n] = c + kCross[i] * step, points[n++] = i;
        const int winner = try_whole_sample_vectors<3>(vectors);
        return winner < 0 ? -1 : points[winner];
    }

    int try_half_sample_cross(int back) {
        const Vector centre = best_;
        int moved = -1;
        for (int i = 0; i < 4; ++i) {
            const Vector v = centre + kCross[i];
            if (i != back && !is_known_worse(v) && try_vector(v)) moved = i;
        }
        return moved;
    }

    /// A whole-sample neighbour of a whole-sample best that the descent measured is no better than that best, and so
    /// it can't beat the half-sample point that has taken its place.
    bool is_known_worse(Vector v) const {
        if (!whole_sample_best_ || ((v.x | v.y) & 1) != 0) return false;
        const Vector offset = v - *whole_sample_best_;
        return std::abs(offset.x) + std::abs(offset.y) == kWholeSample && (offset.x == 0 || offset.y == 0);
    }

    bool consider(Vector v, int sad) {
        const bool better = sad < best_sad_;
        best_ = better ? v : best_;
        best_sad_ = better ? sad : best_sad_;
        return better;
    }

    const SearchBlock& block_;
    const BlockMetrics<uint8_t>& metrics_;
    HalfpelCost<uint8_t>* halfpel_sad_;
    Vector best_;
    int best_sad_ = INT_MAX;
    std::optional<Vector> whole_sample_best_;
};

int rounded_up_to_whole_samples(int step) {
    return step + (step & 1);
}

}  // namespace

MotionVector search_by_pattern(const SearchBlock& block, std::span<const MotionVector> candidates, bool wide) {
    Search search(block);
    std::array<Vector, 4> starts{};
    for (size_t i = 0; i < candidates.size() && i + 1 < starts.size(); ++i)
        starts[i + 1] = {candidates[i].x & ~1, candidates[i].y & ~1};
    search.try_whole_sample_vectors<4>(starts);

    if (wide) {
        const motion::SearchWindow& window = block.window;
        const int span = std::max(window.max.x - window.min.x, window.max.y - window.min.y);
        int step = rounded_up_to_whole_samples(std::max(span / 8, kWholeSample));
        search.descend(step, 2);
        while (step > kWholeSample) {
            step = rounded_up_to_whole_samples(step / 2);
            search.descend(step, 1);
        }
    } else {
        search.descend(kWholeSample, INT_MAX);
    }
    search.descend(1, kHalfSamplePasses);
    return search.best();
}

// The half-sample refinement measures all nine points afresh, the whole-sample vector among them, so that of equal
// costs the first in raster order wins: unlike the refinements of the other encoders, which keep the centre on a tie.
MotionVector search_exhaustively(const SearchBlock& block, bool half_samples) {
    Search search(block);
    for (int y = block.window.min.y; y <= block.window.max.y; y += kWholeSample)
        for (int x = block.window.min.x; x <= block.window.max.x; x += kWholeSample) search.try_vector({x, y});
    if (!half_samples) return search.best();

    const MotionVector centre = search.best();
    Search refinement(block);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) refinement.try_vector({centre.x + dx, centre.y + dy});
    return refinement.best();
}

}  // namespace kvx::mpeg2
