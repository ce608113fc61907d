// Block matching for the H.261, H.263 and MPEG-4 encoders: candidates, a search pattern around the best of them, and
// refinement to half and quarter samples.
#pragma once

#include <span>

#include "media/h26x/macroblock/macroblock_codes.h"
#include "media/h26x/macroblock/picture.h"
#include "media/video/motion/descent.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/prediction/halfpel_prediction.h"

namespace kvx::h26x {

/// Any other value searches no further than the candidates.
enum class SearchPattern { kFull = 0, kSmallDiamond, kLargeDiamond, kSquare, kSteppedSquare, kSpiral = 15 };

enum class SearchPrecision { kWhole, kHalf, kQuarter };

/// In whole samples, bounds included. The block may leave the picture by up to 16 samples.
struct SearchRange {
    bool contains(int x, int y, int scale = 1) const {
        return x >= scale * min_x && x <= scale * max_x && y >= scale * min_y && y <= scale * max_y;
    }
    SearchRange intersection(const SearchRange& other) const {
        return {std::max(min_x, other.min_x), std::min(max_x, other.max_x), std::max(min_y, other.min_y),
                std::min(max_y, other.max_y)};
    }

    static SearchRange around(MotionVector centre, int reach_x, int reach_y) {
        return {centre.x - reach_x, centre.x + reach_x, centre.y - reach_y, centre.y + reach_y};
    }
    /// What keeps a macroblock within `margin` samples of the picture.
    static SearchRange inside(const Picture& picture, MacroblockPosition at, int margin) {
        return {-16 * at.column - margin, 16 * (picture.columns() - 1 - at.column) + margin, -16 * at.row - margin,
                16 * (picture.rows() - 1 - at.row) + margin};
    }

    int min_x, max_x, min_y, max_y;
};

/// A block of the source and the same place in the reference, which have the same steps.
struct SearchBlock {
    static SearchBlock whole(const MacroblockView& source, const MacroblockView& reference) {
        return {source, reference, 16, 16};
    }
    SearchBlock quarter(int block) const {
        return {
            {source.block(block).samples, {}, source.luma_step, 0}, {reference.block(block).samples, {}, 0, 0}, 8, 8};
    }
    SearchBlock field(int parity) const {
        const ptrdiff_t step = source.luma_step;
        return {{source.luma + parity * step, {}, 2 * step, 0}, {reference.luma + parity * step, {}, 0, 0}, 16, 8};
    }

    MacroblockView source;
    MacroblockView reference;
    int width;
    int height;
};

struct SearchOptions {
    /// What the bits of a vector difference add to a cost.
    int vector_cost(MotionVector difference) const { return bit_weight * mvd_bits(difference, f_code); }

    SearchPattern pattern = SearchPattern::kSmallDiamond;
    SearchPrecision precision = SearchPrecision::kHalf;
    bool directional_half = false;  ///< Try one half sample, in the direction that the neighbours' costs suggest.
    bool with_chroma = false;       ///< Whole macroblocks add the SADs of their chroma.
    int bit_weight = 0;
    int f_code = 1;
    int rounding = 0;
    int stop_cost = 0;  ///< A match this good ends the search.
    /// The running processor's kernels, looked up once for all the searches with these options rather than in each.
    const BlockMetricTable<uint8_t>* metrics = &block_metric_table_u8();
    const HalfpelKernelTable* halfpel = &halfpel_kernel_table();
};

/// Vectors count quarter samples at that precision, and otherwise half samples.
struct Match {
    MotionVector vector;
    int cost;
};

/// One search for one block.
class MotionSearch {
public:
    MotionSearch(const SearchOptions& options, const SearchBlock& block, const SearchRange& range,
                 MotionVector predictor = {});

    /// Starts from the best of the zero vector, the predictor and `candidates`.
    Match run(std::span<const MotionVector> candidates = {});
    /// Starts from a whole-sample vector, whose cost is lowered by `bias`. The pattern stays within `window`.
    Match run_from(MotionVector start, int bias, const SearchRange& window);

    int whole_sample_cost(MotionVector vector) const;

private:
    bool is_good_enough() const { return best_.cost <= options_.stop_cost; }
    /// whole_sample_cost() of each vector, all of them inside the search range.
    void whole_sample_costs(std::span<const MotionVector> vectors, int* costs) const;
    int half_sample_cost(MotionVector vector) const;
    /// With the SAD of its luma.
    int half_sample_cost_with(MotionVector vector, int luma_sad) const;
    /// In rows of 16 bytes.
    void interpolate_half(MotionVector vector, uint8_t* prediction) const;
    int quarter_sample_cost(MotionVector vector) const;
    int chroma_cost(MotionVector vector) const;
    int vector_cost(MotionVector vector) const;

    template <typename Cost>
    bool consider(MotionVector vector, const SearchRange& window, int scale, Cost cost_of);
    template <typename Cost>
    void descend(const motion::DescentPattern& pattern, const SearchRange& window, Cost cost_of,
                 motion::Vector step = {1, 1});
    void search_pattern(const SearchRange& window);
    void search_spiral(const SearchRange& window);
    void refine_to_half();
    void refine_directionally();
    void refine_to_quarter();
    Match refine();

    const SearchOptions& options_;
    const SearchBlock block_;
    const SearchRange range_;
    const MotionVector predictor_;
    const int units_per_sample_;
    const bool with_chroma_;
    int (*const sad_)(const uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t);
    void (*const sad_x4_)(const uint8_t*, ptrdiff_t, const uint8_t* const*, ptrdiff_t, int*);
    const HalfpelKernels& halfpel_;
    HalfpelNeighbourCosts* const halfpel_neighbour_sads_;
    const MvdBits vector_bits_;
    Match best_{};  ///< In the unit of the present stage.
};

/// The estimates of a picture's macroblocks, in raster order and a row at a time, so that the search can stop between
/// rows and go on, on another thread too. It gives up, as at a change of scene, when more than `most_intra`
/// macroblocks are intra.
class MacroblockEstimates {
public:
    MacroblockEstimates(const MotionField& field, int most_intra) : field_(field), intra_left_(most_intra) {
        costs_.reserve(field.count());
    }

    /// Calls `estimate(at)`, which sets the macroblock's motion and gives its cost, for each macroblock of the next
    /// row.
    template <typename Estimate>
    void estimate_row(Estimate estimate) {
        for (MacroblockPosition at = {0, rows_}; at.column < field_.columns() && !gave_up_; ++at.column) {
            costs_.push_back(estimate(at));
            gave_up_ = field_[at].intra && --intra_left_ < 0;
        }
        rows_ += !gave_up_;
    }

    /// Rows whose estimates are final.
    int rows() const { return rows_; }
    bool is_complete() const { return rows_ == field_.rows(); }
    bool gave_up() const { return gave_up_; }
    std::vector<int>& costs() { return costs_; }

private:
    const MotionField& field_;
    int intra_left_;
    int rows_ = 0;
    bool gave_up_ = false;
    std::vector<int> costs_;
};

/// The estimates of a whole picture, or nothing if they gave up.
template <typename Estimate>
std::optional<std::vector<int>> estimate_macroblocks(const MotionField& field, int most_intra, Estimate estimate) {
    MacroblockEstimates estimates(field, most_intra);
    while (!estimates.is_complete() && !estimates.gave_up()) estimates.estimate_row(estimate);
    if (estimates.gave_up()) return std::nullopt;
    return std::move(estimates.costs());
}

}  // namespace kvx::h26x
