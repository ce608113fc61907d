#include "media/mpeg2/encoder/motion_search.h"

#include <algorithm>
#include <array>
#include <climits>

#include "media/video/motion/descent.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/halfpel_cost.h"

namespace kvx::mpeg2 {
namespace {

using motion::Vector;

/// In half samples.
constexpr int kWholeSample = 2;
constexpr int kHalfSamplePasses = 2;

// The cross goes left, right, up and down; after a move the half-sample descent leaves out the point it came from.
constexpr motion::DescentPattern kCrossDescent{motion::kAxes};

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

    /// Points outside the window are measured at the best vector, which then stays. Gives the index of the vector
    /// that became the best, or -1.
    int try_whole_sample_vectors(std::array<Vector, 4> vectors) {
        const uint8_t* references[4];
        for (int i = 0; i < 4; ++i) {
            if (!block_.window.contains(vectors[i])) vectors[i] = best_;
            references[i] = block_.reference_at(vectors[i]);
        }
        int sads[4];
        metrics_.sad_x4(block_.source, block_.source_step, references, block_.reference_step, sads);
        int winner = -1;
        for (int i = 0; i < 4; ++i) winner = consider(vectors[i], sads[i]) ? i : winner;
        return winner;
    }

    /// Moves to the best point of the cross `step` away, until none is better or the passes are used up. Whole
    /// samples are measured four at once, and a whole cross costs no more than the three points that are new.
    void descend(int step, int passes) {
        if (step >= kWholeSample) {
            const Vector left = motion::kAxes[0] * step, right = motion::kAxes[1] * step, up = motion::kAxes[2] * step,
                         down = motion::kAxes[3] * step;
            const auto try_cross = [&](motion::Pattern points) {
                const Vector c = best_;
                const int winner = try_whole_sample_vectors({c + left, c + right, c + up, c + down});
                return winner < 0 ? Vector{} : points[winner];
            };
            motion::follow(motion::kAxes, try_cross, passes);
        } else {
            const auto try_points = [&](motion::Pattern points) {
                const Vector centre = best_;
                Vector moved;
                for (const Vector point : points)
                    if (try_vector(centre + point)) moved = point;
                return moved;
            };
            motion::descend(kCrossDescent, try_points, passes);
        }
    }

private:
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
    search.try_whole_sample_vectors(starts);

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
