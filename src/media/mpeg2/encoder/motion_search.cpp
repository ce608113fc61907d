#include "media/mpeg2/encoder/motion_search.h"

#include <algorithm>
#include <array>
#include <bit>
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

// The cross goes left, right, up and down; after a move it leaves out the point that it came from, which is worse.
constexpr motion::DescentPattern kCrossDescent{motion::kAxes};

/// Keeps the best vector so far. Of equal ones the first stays.
class Search {
public:
    explicit Search(const SearchBlock& block)
        : block_(block),
          metrics_(block_metric_table<uint8_t>().of(16, block.height)),
          halfpel_sad_((block.height == 16 ? compute_sad_halfpel_16x16_u8 : compute_sad_halfpel_16x8_u8).selected()),
          cross_sad_((block.height == 16 ? compute_sad_halfpel_cross_16x16_u8 : compute_sad_halfpel_cross_16x8_u8)
                         .selected()) {}

    MotionVector best() const { return {best_.x, best_.y}; }

    /// Whether `v` became the best.
    bool try_vector(Vector v) {
        if (!block_.window.contains(v)) return false;
        return consider(v, halfpel_sad_(block_.source, block_.source_step, block_.reference_at(v),
                                        block_.reference_step, halfpel_cost_mode(v.x, v.y)));
    }

    /// Points outside the window are measured at the best vector, which then stays.
    void try_whole_sample_vectors(std::array<Vector, 4> vectors) {
        const uint8_t* references[4];
        for (int i = 0; i < 4; ++i) {
            if (!block_.window.contains(vectors[i])) vectors[i] = best_;
            references[i] = block_.reference_at(vectors[i]);
        }
        int sads[4];
        metrics_.sad_x4(block_.source, block_.source_step, references, block_.reference_step, sads);
        for (int i = 0; i < 4; ++i) consider(vectors[i], sads[i]);
    }

    /// Moves to the best point of the cross `step` away, until none is better or the passes are used up. Whether none
    /// was better at the end.
    ///
    /// The half-sample descent starts from a whole-sample best, so the only whole-sample points that it meets are
    /// that best's neighbours; where `whole_sample_neighbours_are_worse`, a half-sample point that takes the best's
    /// place is better still, and they aren't measured.
    bool descend(int step, int passes, bool whole_sample_neighbours_are_worse = false) {
        // Inline, where each call's step is known when compiled and picks the kind of cross.
        const auto try_cross = [&](unsigned points) __attribute__((always_inline)) {
            return step >= kWholeSample ? try_whole_sample_cross(step, points)
                                        : try_half_sample_cross(points, whole_sample_neighbours_are_worse);
        };
        return motion::descend_by_index(kCrossDescent, try_cross, passes);
    }

private:
    static constexpr std::span<const Vector, 4> kCross{motion::kAxes};
    static constexpr std::array<int, 4> kAllOfCross{0, 1, 2, 3};
    /// The cross's points in its order, without the one that the index names.
    static constexpr std::array<std::array<int, 3>, 4> kCrossWithout{{{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}}};

    /// Gives the index of the point of the cross that became the best, or -1. Only the `points`, a bit for each, are
    /// measured: all four, or after a move all but the one that the descent came from. A point outside the window is
    /// measured at the centre, which then stays.
    int try_whole_sample_cross(int step, unsigned points) {
        const Vector c = best_;
        // The centre lies inside the window, so a point of the cross does where the one coordinate that it moves does.
        const motion::SearchWindow& window = block_.window;
        const ptrdiff_t across = step / 2, down = across * block_.reference_step;
        const uint8_t* const centre = block_.reference_at(c);
        const uint8_t* const around[4] = {c.x - step >= window.min.x ? centre - across : centre,
                                          c.x + step <= window.max.x ? centre + across : centre,
                                          c.y - step >= window.min.y ? centre - down : centre,
                                          c.y + step <= window.max.y ? centre + down : centre};
        int sads[4];
        if (points == 0b1111) {
            metrics_.sad_x4(block_.source, block_.source_step, around, block_.reference_step, sads);
            return move_to_best_of(sads, kAllOfCross, c, step);
        }
        const std::array<int, 3>& measured = kCrossWithout[std::countr_zero(~points & 0b1111u)];
        const uint8_t* const references[3] = {around[measured[0]], around[measured[1]], around[measured[2]]};
        metrics_.sad_x3(block_.source, block_.source_step, references, block_.reference_step, sads);
        return move_to_best_of(sads, measured, c, step);
    }

    /// Of the points `measured` of the cross around `centre`, whose costs are `sads`, the first that is better than
    /// the best so far becomes it; gives its index, or -1.
    template <size_t Count>
    int move_to_best_of(const int* sads, const std::array<int, Count>& measured, Vector centre, int step) {
        int winner = -1;
        for (size_t k = 0; k < Count; ++k) {
            const bool better = sads[k] < best_sad_;
            best_sad_ = better ? sads[k] : best_sad_;
            winner = better ? measured[k] : winner;
        }
        if (winner >= 0) best_ = centre + kCross[winner] * step;
        return winner;
    }

    /// The same one half sample away.
    int try_half_sample_cross(unsigned points, bool whole_sample_neighbours_are_worse) {
        const Vector centre = best_;
        int moved = -1;
        // Around a whole-sample centre every point is a half-sample one, and all four are measured at once where
        // they lie inside the window.
        const motion::SearchWindow& window = block_.window;
        if (points == 0b1111 && ((centre.x | centre.y) & 1) == 0 && centre.x > window.min.x &&
            centre.x < window.max.x && centre.y > window.min.y && centre.y < window.max.y) {
            int sads[4];
            cross_sad_(block_.source, block_.source_step, block_.reference_at(centre), block_.reference_step, sads);
            for (int i = 0; i < 4; ++i)
                if (consider(centre + kCross[i], sads[i])) moved = i;
            return moved;
        }
        for (int i = 0; i < 4; ++i) {
            const Vector v = centre + kCross[i];
            const bool known_worse = whole_sample_neighbours_are_worse && ((v.x | v.y) & 1) == 0;
            if ((points >> i & 1) != 0 && !known_worse && try_vector(v)) moved = i;
        }
        return moved;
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
    HalfpelCrossCost* cross_sad_;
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

    bool settled;
    if (wide) {
        const motion::SearchWindow& window = block.window;
        const int span = std::max(window.max.x - window.min.x, window.max.y - window.min.y);
        int step = rounded_up_to_whole_samples(std::max(span / 8, kWholeSample));
        settled = search.descend(step, 2);
        while (step > kWholeSample) {
            step = rounded_up_to_whole_samples(step / 2);
            settled = search.descend(step, 1);
        }
    } else {
        settled = search.descend(kWholeSample, INT_MAX);
    }
    search.descend(1, kHalfSamplePasses, settled);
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
