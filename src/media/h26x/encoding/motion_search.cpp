#include "media/h26x/encoding/motion_search.h"

#include <utility>

#include "media/video/motion/candidates.h"
#include "media/video/motion/descent.h"
#include "primitives/video/metrics/block_metrics.h"
#include "primitives/video/metrics/halfpel_cost.h"
#include "primitives/video/prediction/quarterpel_prediction.h"

namespace kvx::h26x {
namespace {

// After a move the new points come round the ring, which decides between equal costs.
constexpr motion::DescentPattern kSmallDiamondDescent(motion::kSmallDiamond, motion::DescentPattern::Order::kRing);
constexpr motion::DescentPattern kLargeDiamondDescent(motion::kLargeDiamond, motion::DescentPattern::Order::kRing);
constexpr motion::DescentPattern kSquareDescent(motion::kSquare, motion::DescentPattern::Order::kRing);

/// A shared pattern in this search's vectors.
template <size_t Count>
constexpr std::array<MotionVector, Count> steps_of(const motion::Vector (&pattern)[Count]) {
    std::array<MotionVector, Count> steps;
    for (size_t i = 0; i < Count; ++i) steps[i] = {pattern[i].x, pattern[i].y};
    return steps;
}

constexpr auto kSquareSteps = steps_of(motion::kSquare);
constexpr auto kSmallDiamondSteps = steps_of(motion::kSmallDiamond);

constexpr MotionVector times(MotionVector vector, int factor) {
    return {vector.x * factor, vector.y * factor};
}

/// A component in `units` (2 or 4) a sample to whole samples, rounded towards zero. Constant divisors spare a
/// division, which would cost more than the rest of taking a candidate.
constexpr int whole_samples(int component, int units) {
    return units == 4 ? component / 4 : component / 2;
}

/// From half samples of luma to half samples of chroma.
constexpr MotionVector to_chroma(int x, int y) {
    return {x >> 1 | (x & 1), y >> 1 | (y & 1)};
}

}  // namespace

MotionSearch::MotionSearch(const SearchOptions& options, const SearchBlock& block, const SearchRange& range,
                           MotionVector predictor)
    : options_(options),
      block_(block),
      range_(range),
      predictor_(predictor),
      units_per_sample_(options.precision == SearchPrecision::kQuarter ? 4 : 2),
      with_chroma_(options.with_chroma && block.height == 16),
      sad_(options.metrics->of(block.width, block.height).sad),
      sad_x4_(options.metrics->of(block.width, block.height).sad_x4),
      halfpel_(options.halfpel->of(block.width)),
      halfpel_neighbour_sads_((block.width == 8    ? compute_sad_halfpel_neighbours_8x8_u8
                               : block.height == 8 ? compute_sad_halfpel_neighbours_16x8_u8
                                                   : compute_sad_halfpel_neighbours_16x16_u8)
                                  .selected()),
      vector_bits_(options.f_code) {}

inline int MotionSearch::vector_cost(MotionVector vector) const {
    return options_.bit_weight * vector_bits_(vector - predictor_);
}

int MotionSearch::chroma_cost(MotionVector vector) const {
    const ptrdiff_t step = block_.source.chroma_step, offset = (vector.y >> 1) * step + (vector.x >> 1);
    int cost = 0;
    for (const int plane : {0, 1})
        cost += compute_sad_halfpel_8x8_u8(block_.source.chroma[plane], step, block_.reference.chroma[plane] + offset,
                                           step, halfpel_cost_mode(vector.x, vector.y));
    return cost;
}

int MotionSearch::whole_sample_cost(MotionVector vector) const {
    const ptrdiff_t step = block_.source.luma_step;
    return sad_(block_.source.luma, step, block_.reference.luma + vector.y * step + vector.x, step) +
           vector_cost(times(vector, units_per_sample_)) + (with_chroma_ ? chroma_cost(vector) : 0);
}

int MotionSearch::half_sample_cost(MotionVector vector) const {
    alignas(16) uint8_t prediction[16 * 16];
    interpolate_half(vector, prediction);
    return half_sample_cost_with(vector, sad_(block_.source.luma, block_.source.luma_step, prediction, 16));
}

inline int MotionSearch::half_sample_cost_with(MotionVector vector, int luma_sad) const {
    return luma_sad + vector_cost(times(vector, units_per_sample_ / 2)) +
           (with_chroma_ ? chroma_cost(to_chroma(vector.x, vector.y)) : 0);
}

void MotionSearch::interpolate_half(MotionVector vector, uint8_t* prediction) const {
    const ptrdiff_t step = block_.source.luma_step;
    const int cell = halfpel_cell(halfpel_position(vector.x, vector.y), options_.rounding);
    halfpel_.interpolate[cell](block_.reference.luma + (vector.y >> 1) * step + (vector.x >> 1), step, prediction, 16,
                               block_.height);
}

int MotionSearch::quarter_sample_cost(MotionVector vector) const {
    const ptrdiff_t step = block_.source.luma_step;
    const auto& interpolate = block_.width == 8    ? interpolate_quarterpel_8x8_mpeg4_u8
                              : block_.height == 8 ? interpolate_quarterpel_16x8_mpeg4_u8
                                                   : interpolate_quarterpel_16x16_mpeg4_u8;
    alignas(16) uint8_t prediction[16 * 16];
    interpolate(block_.reference.luma + (vector.y >> 2) * step + (vector.x >> 2), step, prediction, 16,
                quarterpel_position(vector.x, vector.y), options_.rounding);
    return sad_(block_.source.luma, step, prediction, 16) + vector_cost(vector) +
           (with_chroma_ ? chroma_cost(to_chroma(vector.x / 2, vector.y / 2)) : 0);
}

/// Tells whether `vector`, of which `scale` units make one of `window`, is the new best.
template <typename Cost>
inline bool MotionSearch::consider(MotionVector vector, const SearchRange& window, int scale, Cost cost_of) {
    if (is_good_enough() || !window.contains(vector.x, vector.y, scale)) return false;
    const int cost = (this->*cost_of)(vector);
    if (cost >= best_.cost) return false;
    best_ = {vector, cost};
    return true;
}

void MotionSearch::whole_sample_costs(std::span<const MotionVector> vectors, int* costs) const {
    const ptrdiff_t step = block_.source.luma_step;
    const auto reference_at = [&](MotionVector vector) { return block_.reference.luma + vector.y * step + vector.x; };
    // Only whole fours go to the four-block kernel, since measuring a repeat costs as much as a new vector.
    size_t first = 0;
    for (; first + 4 <= vectors.size(); first += 4) {
        const std::array<const uint8_t*, 4> references = {
            reference_at(vectors[first]), reference_at(vectors[first + 1]), reference_at(vectors[first + 2]),
            reference_at(vectors[first + 3])};
        sad_x4_(block_.source.luma, step, references.data(), step, costs + first);
    }
    for (; first < vectors.size(); ++first)
        costs[first] = sad_(block_.source.luma, step, reference_at(vectors[first]), step);
    for (size_t i = 0; i < vectors.size(); ++i)
        costs[i] += vector_cost(times(vectors[i], units_per_sample_)) + (with_chroma_ ? chroma_cost(vectors[i]) : 0);
}

/// Moves to the best point of `pattern`, times `step`, until none is better. The points are taken one by one, so that
/// a good enough match ends the search at once; whole samples are measured four at a time before that.
template <typename Cost>
void MotionSearch::descend(const motion::DescentPattern& pattern, const SearchRange& window, Cost cost_of,
                           motion::Vector step) {
    motion::descend(pattern, [&](motion::Pattern points) {
        const MotionVector centre = best_.vector;
        motion::Vector moved;
        if (cost_of != &MotionSearch::whole_sample_cost) {
            for (const motion::Vector point : points)
                if (consider(centre + MotionVector(point.x * step.x, point.y * step.y), window, 1, cost_of))
                    moved = point;
            return moved;
        }

        std::array<MotionVector, 8> vectors;
        std::array<motion::Vector, 8> steps;
        size_t count = 0;
        for (const motion::Vector point : points) {
            const MotionVector vector = centre + MotionVector(point.x * step.x, point.y * step.y);
            if (!window.contains(vector.x, vector.y)) continue;
            vectors[count] = vector;
            steps[count++] = point;
        }
        std::array<int, 8> costs;
        whole_sample_costs(std::span(vectors).first(count), costs.data());
        for (size_t i = 0; i < count && !is_good_enough(); ++i) {
            if (costs[i] >= best_.cost) continue;
            best_ = {vectors[i], costs[i]};
            moved = steps[i];
        }
        return moved;
    });
}

/// Ring by ring outwards from the best start, each ring clockwise from its top left corner. Like the full search it is
/// this encoder's own: both take each vector on its own, so that a match below the stop cost ends them at once, where
/// the H.264 full search measures four at a time and stops only between fours.
void MotionSearch::search_spiral(const SearchRange& window) {
    const MotionVector centre = best_.vector;
    const int rings =
        std::max({centre.x - window.min_x, window.max_x - centre.x, centre.y - window.min_y, window.max_y - centre.y});
    for (int ring = 1; ring <= rings; ++ring) {
        MotionVector point = centre - MotionVector(ring, ring);
        for (const MotionVector step : {MotionVector(1, 0), {0, 1}, {-1, 0}, {0, -1}})
            for (int i = 0; i < 2 * ring; ++i, point = point + step)
                consider(point, window, 1, &MotionSearch::whole_sample_cost);
    }
}

void MotionSearch::search_pattern(const SearchRange& window) {
    constexpr auto kCost = &MotionSearch::whole_sample_cost;
    switch (options_.pattern) {
        case SearchPattern::kFull:
            for (int y = window.min_y; y <= window.max_y; ++y)
                for (int x = window.min_x; x <= window.max_x; ++x) consider({x, y}, window, 1, kCost);
            break;
        case SearchPattern::kSmallDiamond: descend(kSmallDiamondDescent, window, kCost); break;
        case SearchPattern::kLargeDiamond: {
            descend(kLargeDiamondDescent, window, kCost);
            const MotionVector centre = best_.vector;
            for (const MotionVector step : kSmallDiamondSteps) consider(centre + step, window, 1, kCost);
            break;
        }
        case SearchPattern::kSquare: descend(kSquareDescent, window, kCost); break;
        case SearchPattern::kSteppedSquare: {
            const auto [x, y] = best_.vector;
            int stride_x = std::max(std::min(x - window.min_x, window.max_x - x), 1);
            int stride_y = std::max(std::min(y - window.min_y, window.max_y - y), 1);
            for (; stride_x > 0 && stride_y > 0; stride_x /= 2, stride_y /= 2)
                descend(kSquareDescent, window, kCost, {stride_x, stride_y});
            break;
        }
        case SearchPattern::kSpiral: search_spiral(window); break;
    }
}

/// The eight neighbours' luma is measured in one pass, once one of them is to be measured. The search range keeps a
/// block within at most 16 samples of the picture (no sample at all where the format's vectors stay inside it), so
/// the row above and the row below that this reads, and the columns beside, lie within the 32 samples of border that
/// every picture has (h26x::Picture).
void MotionSearch::refine_to_half() {
    const MotionVector whole = best_.vector, centre = best_.vector = times(whole, 2);
    if (is_good_enough()) return;
    std::array<int, 8> sads;
    const ptrdiff_t step = block_.source.luma_step;
    halfpel_neighbour_sads_(block_.source.luma, step, block_.reference.luma + whole.y * step + whole.x, step,
                            options_.rounding, sads.data());
    // The kernel's raster order leaves out the centre.
    constexpr std::array<int, 8> kRasterIndex = [] {
        std::array<int, 8> indices{};
        for (size_t i = 0; i < kSquareSteps.size(); ++i) {
            const int raster = 3 * (kSquareSteps[i].y + 1) + kSquareSteps[i].x + 1;
            indices[i] = raster - (raster > 4);
        }
        return indices;
    }();
    // A store to best_ could change the options for all that the compiler knows, so the best is kept here.
    Match best = best_;
    for (size_t i = 0; i < kSquareSteps.size(); ++i) {
        const MotionVector vector = centre + kSquareSteps[i];
        if (best.cost <= options_.stop_cost || !range_.contains(vector.x, vector.y, 2)) continue;
        const int cost = half_sample_cost_with(vector, sads[kRasterIndex[i]]);
        if (cost < best.cost) best = {vector, cost};
    }
    best_ = best;
}

void MotionSearch::refine_directionally() {
    constexpr int kOutside = 65536;
    const auto rise = [&](MotionVector step) {
        const MotionVector point = best_.vector + step;
        return (range_.contains(point.x, point.y) ? whole_sample_cost(point) : kOutside) - best_.cost;
    };
    const auto downhill = [](int before, int behind) { return behind > 2 * before ? -1 : before > 2 * behind ? 1 : 0; };
    const MotionVector step(downhill(rise({-1, 0}), rise({1, 0})), downhill(rise({0, -1}), rise({0, 1})));
    best_.vector = times(best_.vector, 2);
    if (!step.is_zero()) consider(best_.vector + step, range_, 2, &MotionSearch::half_sample_cost);
}

void MotionSearch::refine_to_quarter() {
    best_.vector = times(best_.vector, 2);
    best_.cost = quarter_sample_cost(best_.vector);
    const SearchRange allowed = {4 * range_.min_x, 4 * range_.max_x, 4 * range_.min_y, 4 * range_.max_y};
    descend(kSquareDescent, SearchRange::around(best_.vector, 3, 3).intersection(allowed),
            &MotionSearch::quarter_sample_cost);
}

Match MotionSearch::refine() {
    if (options_.precision == SearchPrecision::kWhole) return {times(best_.vector, 2), best_.cost};
    options_.directional_half ? refine_directionally() : refine_to_half();
    if (options_.precision == SearchPrecision::kQuarter) refine_to_quarter();
    return best_;
}

Match MotionSearch::run(std::span<const MotionVector> candidates) {
    // The zero vector and each new candidate inside the range are measured together, then taken in order.
    motion::CandidateList<16> tried;
    tried.add({});
    std::array<MotionVector, 16> starts{};
    size_t count = 1;
    const auto offer = [&](MotionVector candidate) {
        const motion::Vector whole = {whole_samples(candidate.x, units_per_sample_),
                                      whole_samples(candidate.y, units_per_sample_)};
        if (tried.add(whole) && range_.contains(whole.x, whole.y)) starts[count++] = MotionVector(whole.x, whole.y);
    };
    offer(predictor_);
    std::ranges::for_each(candidates, offer);
    std::array<int, 16> costs;
    whole_sample_costs(std::span(starts).first(count), costs.data());
    best_ = {{}, costs[0]};
    for (size_t i = 1; i < count && !is_good_enough(); ++i)
        if (costs[i] < best_.cost) best_ = {starts[i], costs[i]};
    if (is_good_enough()) return {times(best_.vector, units_per_sample_), best_.cost};
    search_pattern(range_);
    return refine();
}

Match MotionSearch::run_from(MotionVector start, int bias, const SearchRange& window) {
    best_ = {start, whole_sample_cost(start) - bias};
    search_pattern(window.intersection(range_));
    Match match = refine();
    if (match.vector == times(start, units_per_sample_)) match.cost += bias;
    return match;
}

}  // namespace kvx::h26x
