// The whole-sample motion search of one block in one reference: it finds the vector with the least sum of absolute
// differences plus vector cost, starting from the best of a few candidates.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "media/h264enc/motion/search_patterns.h"
#include "media/h264enc/motion/vector_cost.h"
#include "media/video/motion/candidates.h"
#include "primitives/video/h264/block.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::h264::enc {

/// A vector and its cost.
struct Match {
    Point vector;
    int cost = std::numeric_limits<int>::max();
};

/// The whole-sample point within `limits` where a start candidate given in quarter samples starts a search.
inline Point whole_sample_start(MotionVector candidate, const SearchWindow& limits) {
    return limits.clamp({(candidate.x + 2) >> 2, (candidate.y + 2) >> 2});
}

template <typename Sample>
struct SearchBlock {
    dsp::Block<const Sample> source;
    dsp::Block<const Sample> reference;  ///< At the zero vector.
    const BlockMetrics<Sample>& metrics;
    int area;  ///< In samples.
    VectorCost vector_cost;
    SearchWindow limits;  ///< In whole samples; every block within them is readable.
};

template <typename Sample>
class IntegerSearch {
public:
    explicit IntegerSearch(const SearchBlock<Sample>& block) : block_(block), window_(block.limits) {}

    /// Adds a start candidate, given in quarter samples. Repeats and all but the first sixteen are dropped.
    void offer(MotionVector candidate) { offer_start(whole_sample_start(candidate, block_.limits)); }
    /// The same for a candidate that whole_sample_start() has turned into a start within the block's limits.
    void offer_start(Point start) { candidates_.add(start); }

    /// Measures the candidates, of which there must be one, and returns the best.
    Match choose_start();

    /// Searches from the start.
    Match run(const SearchSettings& settings);

private:
    /// Tries `centre + point * step` for the points of `pattern` that lie in the window. Returns the point that gave a
    /// new best, or zero; of equal costs the earliest holds.
    Point try_pattern(Point centre, Pattern pattern, Point step = {1, 1}) {
        return measure<false>(centre, pattern, step);
    }
    /// The same, where the caller knows that every point lies in the window.
    template <bool kAllInWindow>
    Point measure(Point centre, Pattern pattern, Point step);
    /// The first round of a square descent by `step`, every point in the window: the square's offsets are known when
    /// compiled, so the round's blocks and vector costs need no gathering from a pattern. Returns the point that gave
    /// a new best, or zero.
    Point measure_square(Point step);
    void try_point(Point point);
    int cost_at(Point point) const;
    bool finished() const { return best_.cost <= good_enough_; }

    void descend_with(const DescentPattern& pattern, Point step = {1, 1});
    /// Repeats the whole pattern around the best point until that stays.
    void follow(Pattern pattern, Point step = {1, 1});

    bool start_holds_locally();
    void run_method(IntegerMethod method);
    void extend_window(const SearchSettings& settings);

    void search_full();
    void search_halving_cross();
    void search_halving_square();
    void search_large_diamond();
    void search_axes();
    void search_separable();
    void search_hexagon_grid();
    void scan_cross_and_grid();

    const SearchBlock<Sample>& block_;
    SearchWindow window_;
    Point range_;
    int good_enough_ = -1;
    Match best_;
    motion::CandidateList<16> candidates_;
};

}  // namespace kvx::h264::enc
