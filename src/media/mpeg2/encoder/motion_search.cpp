#include "media/mpeg2/encoder/motion_search.h"

#include <algorithm>
#include <array>
#include <climits>

#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/halfpel_cost.h"

namespace kvx::mpeg2 {
namespace {

constexpr int kWholeSample = 2;
constexpr int kHalfSamplePasses = 2;

using FourVectors = std::array<MotionVector, 4>;

FourVectors cross_around(MotionVector c, int step) {
    return {{{c.x - step, c.y}, {c.x + step, c.y}, {c.x, c.y - step}, {c.x, c.y + step}}};
}

/// Keeps the best vector so far. Of equal ones the first stays.
class Search {
public:
    explicit Search(const SearchBlock& block)
        : block_(block),
          metrics_(block_metric_table<uint8_t>().of(16, block.height)),
          halfpel_sad_((block.height == 16 ? compute_sad_halfpel_16x16_u8 : compute_sad_halfpel_16x8_u8).selected()) {}

    MotionVector best() const { return best_; }

    void try_vector(MotionVector v) {
        if (!block_.window.contains(v)) return;
        consider(v, halfpel_sad_(block_.source, block_.source_step, block_.reference_at(v), block_.reference_step,
                                 halfpel_cost_mode(v.x, v.y)));
    }

    void try_whole_sample_vectors(FourVectors vectors) {
        const uint8_t* references[4];
        for (int i = 0; i < 4; ++i) {
            if (!block_.window.contains(vectors[i])) vectors[i] = best_;
            references[i] = block_.reference_at(vectors[i]);
        }
        int sads[4];
        metrics_.sad_x4(block_.source, block_.source_step, references, block_.reference_step, sads);
        for (int i = 0; i < 4; ++i) consider(vectors[i], sads[i]);
    }

    /// Moves to the best neighbour `step` away, until none is better or the passes are used up.
    void descend(int step, int passes) {
        for (MotionVector previous = best_; passes > 0; --passes) {
            const MotionVector centre = best_;
            if (step >= kWholeSample) {
                try_whole_sample_vectors(cross_around(centre, step));
            } else {
                for (const MotionVector v : cross_around(centre, step))
                    if (v != previous) try_vector(v);
            }
            if (best_ == centre) return;
            previous = centre;
        }
    }

private:
    void consider(MotionVector v, int sad) {
        const bool better = sad < best_sad_;
        best_ = better ? v : best_;
        best_sad_ = better ? sad : best_sad_;
    }

    const SearchBlock& block_;
    const BlockMetrics<uint8_t>& metrics_;
    HalfpelCost<uint8_t>* halfpel_sad_;
    MotionVector best_;
    int best_sad_ = INT_MAX;
};

int rounded_up_to_whole_samples(int step) {
    return step + (step & 1);
}

}  // namespace

MotionVector search_by_pattern(const SearchBlock& block, std::span<const MotionVector> candidates, bool wide) {
    Search search(block);
    FourVectors starts{};
    for (size_t i = 0; i < candidates.size() && i + 1 < starts.size(); ++i)
        starts[i + 1] = {candidates[i].x & ~1, candidates[i].y & ~1};
    search.try_whole_sample_vectors(starts);

    if (wide) {
        const SearchWindow& window = block.window;
        const int span = std::max(window.high.x - window.low.x, window.high.y - window.low.y);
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

MotionVector search_exhaustively(const SearchBlock& block, bool half_samples) {
    Search search(block);
    for (int y = block.window.low.y; y <= block.window.high.y; y += kWholeSample)
        for (int x = block.window.low.x; x <= block.window.high.x; x += kWholeSample) search.try_vector({x, y});
    if (!half_samples) return search.best();

    Search refinement(block);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) refinement.try_vector({search.best().x + dx, search.best().y + dy});
    return refinement.best();
}

}  // namespace kvx::mpeg2
