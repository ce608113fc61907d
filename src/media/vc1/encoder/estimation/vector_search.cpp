// The searches for the vector of one direction: each walks candidates and keeps the one of the least price, the
// difference of its block plus an estimate of its bits (those of MVDATA, SMPTE 421M 7.1.3, against the predictor of
// 8.3.5). The points come from the shared patterns; the walks stay VC-1's own where they differ from the other
// encoders' in substance: a search over planes reduced by 4 and 2, vectors into the field of the other parity that
// step over whole samples shifted by half a line (10), and candidates whose chroma decoders may round differently
// under FASTUVMC, which are never taken.
#include "media/vc1/encoder/estimation/motion_estimator.h"

#include <cstdlib>

#include "media/video/motion/descent.h"
#include "primitives/video/metrics/block_metrics.h"

namespace kvx::vc1 {

int MotionEstimator::sad_price(int difference) {
    if (difference < 0 || difference >= kPricedDifferences) return model(kSadCost, difference);
    int& price = sad_prices_[difference];
    if (price < 0) price = model(kSadCost, difference);
    return price;
}

int MotionEstimator::vector_cost_estimate(Vector vector, Vector prediction) {
    const int d = distance(vector, prediction);
    if (d == 0) return 2;
    return d >= 128 ? 32 : 4 * std::bit_width(static_cast<unsigned>(d));
}

void MotionEstimator::evaluate_point(int direction, Vector vector) {
    consider(direction, vector, point_cost(direction, settings_.search_metric, vector));
}

void MotionEstimator::consider(int direction, Vector vector, int difference) {
    if (difference == kNoCost) return;
    int cost;
    if (settings_.use_feedback) {
        // The vector's bits only add to the price of its difference.
        const int base = sad_price(difference);
        if (base >= search_best_) return;
        const double bits =
            settings_.fast_feedback
                ? models_[kVectorBits].evaluate_vector_difference(model_row_, vector, predictions_[direction])
                : pricer_.vector_bits(vector - prediction_for(direction, vector), false, non_dominant_[direction]);
        cost = truncated(base + lambda_ * bits);
    } else {
        cost = difference + vector_cost_estimate(vector, predictions_[direction]);
    }
    if (cost < search_best_) {
        search_best_ = cost;
        best_vector_[direction] = vector;
    }
}

void MotionEstimator::search(int direction) {
    if (header_.is_field()) return search_fields(direction);
    run_search(direction);
    keep_best(direction, search_best_);
}

void MotionEstimator::run_search(int direction) {
    search_best_ = kNoCost;
    best_vector_[direction] = {};
    switch (settings_.search()) {
        case SearchKind::kPredictors: return search_predictors(direction);
        case SearchKind::kDownsampled: return search_downsampled(direction);
        case SearchKind::kExhaustive: return search_exhaustive(direction);
    }
}

void MotionEstimator::keep_best(int direction, int cost) {
    if (cost >= best_cost_) return;
    best_cost_ = cost;
    best_mode_ = searched_mode(direction);
}

void MotionEstimator::search_fields(int direction) {
    struct Found {
        int cost = kNoCost;
        Vector vector;
        VectorPredictor predictor;
        bool non_dominant = false;
    } kept;
    // Against the predictor of its own field. Where the vector's bits are counted they include the flag of the other
    // field; elsewhere it costs about a bit more (SMPTE 421M 10).
    const int flag_cost = !settings_.use_feedback ? 2 : settings_.fast_feedback ? truncated(lambda_) : 0;
    for (const bool non_dominant : {false, true}) {
        if (non_dominant && !header_.numref) break;
        predictors_[direction] = vectors_.field(direction, -1, non_dominant);
        non_dominant_[direction] = non_dominant;
        predictions_[direction] = predicted_vector(direction);
        set_reference(direction, predictors_[direction].opposite);
        run_search(direction);
        if (search_best_ == kNoCost) continue;
        const int cost = search_best_ + (non_dominant ? flag_cost : 0);
        if (cost < kept.cost) kept = {cost, best_vector_[direction], predictors_[direction], non_dominant};
    }
    predictors_[direction] = kept.predictor;
    non_dominant_[direction] = kept.non_dominant;
    predictions_[direction] = predicted_vector(direction);
    best_vector_[direction] = kept.vector;
    best_opposite_[direction] = kept.predictor.opposite;
    set_reference(direction, kept.predictor.opposite);
    keep_best(direction, kept.cost);
}

void MotionEstimator::search_window(int direction, Vector centre, int range_x, int range_y, int step) {
    for (int y = -range_y; y <= range_y; y += step)
        for (int x = -range_x; x <= range_x; x += step) evaluate_point(direction, centre + Vector(x, y));
}

motion::Vector MotionEstimator::try_pattern(int direction, motion::Pattern points, int step) {
    const Vector centre = best_vector_[direction];
    for (const motion::Vector point : points) evaluate_point(direction, centre + to_vc1(point * step));
    const Vector moved = best_vector_[direction] - centre;
    return {moved.x / step, moved.y / step};
}

void MotionEstimator::search_pattern(int direction, PatternKind kind, int step) {
    try_pattern(direction, pattern(kind), step);
}

bool MotionEstimator::refine_whole_samples(int direction) {
    // The whole diamond each round: the centre was never priced, so that moving back to it may win, and a descent,
    // which skips the points around the old centre, would miss that.
    motion::Vector move;
    motion::follow(
        kDiamond, [&](motion::Pattern points) { return move = try_pattern(direction, points, 4); }, 2);
    if (!move.is_zero()) return false;
    search_pattern(direction, PatternKind::kCross, 4);
    return true;
}

void MotionEstimator::refine_fractions(int direction) {
    if (header_.half_sample()) {
        search_pattern(direction, PatternKind::kDiamond, 2);
        search_pattern(direction, PatternKind::kCross, 2);
        return;
    }
    for (const PatternKind kind : {PatternKind::kWideDiamond, PatternKind::kDiamond, PatternKind::kCross})
        search_pattern(direction, kind, 1);
}

Vector exhaustive_reach(const PictureHeader& header) {
    // A field's vectors keep to half the range, which its two reference fields share vertically (see the estimator's
    // vector range); the points on that edge are turned away as they are met.
    if (header.is_field()) return Vector(header.range_x() / 2, (header.range_y() >> header.numref) / 2);
    return Vector(header.range_x() - 4, header.range_y() - 4);
}

int64_t exhaustive_search_points(const PictureHeader& header) {
    const Vector reach = exhaustive_reach(header);
    return int64_t{reach.x / 2 + 1} * (reach.y / 2 + 1) + 9 * 9;
}

void MotionEstimator::search_exhaustive(int direction) {
    const Vector reach = exhaustive_reach(header_);
    search_window(direction, Vector() - lattice(direction), reach.x, reach.y, 4);
    search_window(direction, best_vector_[direction], 4, 4, header_.half_sample() ? 2 : 1);
}

void MotionEstimator::search_predictors(int direction) {
    evaluate_point(direction, {});
    for (const Macroblock* neighbour : {grid_.neighbour(0, -1), grid_.neighbour(1, -1), grid_.neighbour(-1, 0)})
        if (neighbour && !neighbour->intra) evaluate_point(direction, neighbour->vectors[direction][0]);
    // From the best of those, on the lattice of whole samples, the patterns search afresh; the best so far stays
    // where they find nothing cheaper.
    const int kept_cost = search_best_;
    const Vector kept = best_vector_[direction];
    best_vector_[direction] = on_lattice(direction, kept);
    search_best_ = kNoCost;
    const auto keep_the_cheaper = [&] {
        if (search_best_ < kept_cost) return true;
        best_vector_[direction] = kept;
        search_best_ = kept_cost;
        return false;
    };
    // Diamonds alone settle it only where the neighbours' threshold lies beyond every price.
    if (neighbour_threshold() > kNoCost && refine_whole_samples(direction)) {
        refine_fractions(direction);
        if (keep_the_cheaper()) return;
    }
    for (const PatternKind kind :
         {PatternKind::kFourRings, PatternKind::kWideDiamond, PatternKind::kDiamond, PatternKind::kCross})
        search_pattern(direction, kind, 4);
    refine_fractions(direction);
    keep_the_cheaper();
}

void MotionEstimator::search_downsampled(int direction) {
    evaluate_point(direction, {});
    for (const Macroblock* neighbour : {grid_.neighbour(0, -1), grid_.neighbour(1, -1), grid_.neighbour(-1, 0)})
        if (neighbour && !neighbour->intra)
            evaluate_point(direction, on_lattice(direction, neighbour->vectors[direction][0]));
    for (const PatternKind kind : {PatternKind::kWideDiamond, PatternKind::kDiamond, PatternKind::kCross})
        search_pattern(direction, kind, 4);

    if (pictures_.reduced_source && reduced_reference(direction)) {
        const int x = origin_x(), y = origin_y(), last = block_size() - 1;
        // Whole samples of the planes reduced by 4 that keep the block inside the allowed area.
        const auto toward_zero = [](int value) { return value / 16 * 16; };
        const std::array<int, 4> rectangle = {
            toward_zero(std::max(-header_.range_x(), 4 * (area_[0] - x))),
            toward_zero(std::max(-header_.range_y(), 4 * (area_[1] - y))),
            toward_zero(std::min(header_.range_x() - 1, 4 * (area_[2] - last - x))),
            toward_zero(std::min(header_.range_y() - 1, 4 * (area_[3] - last - y))),
        };
        if (rectangle[0] < rectangle[2] && rectangle[1] < rectangle[3]) {
            const auto survivors = reduced_search_.search(*pictures_.reduced_source, *reduced_reference(direction),
                                                          {x, y, block_size()}, rectangle);
            search_survivors(direction, survivors, rectangle);
        }
    }
    if (header_.half_sample())
        search_half_samples(direction);
    else
        refine_fractions(direction);
}

void MotionEstimator::search_survivors(int direction, std::span<const ReducedSearch::Point> survivors,
                                       std::array<int, 4> rectangle) {
    const auto [x0, y0, x1, y1] = rectangle;
    // A new mark for this search; the map is cleared only when the marks wrap.
    if (++visit_mark_ == 0) {
        std::ranges::fill(visited_, 0);
        visit_mark_ = 1;
    }
    const int columns = header_.range_x() / 2 + 1, reach_x = header_.range_x() / 4, reach_y = header_.range_y() / 4;
    const auto& sad = block_metric_table<uint8_t>().of(block_size(), block_size()).sad;
    const bool plain_sad = settings_.search_metric == CostMetric::kSad;
    const Plane<const uint8_t> reference = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
    for (const ReducedSearch::Point point : survivors) {
        const int left = std::max(x0, point.x - 4), top = std::max(y0, point.y - 4);
        for (int y = top; y < top + 12 && y < y1; y += 4) {
            for (int x = left; x < left + 12 && x < x1; x += 4) {
                const int column = (x >> 2) + reach_x, line = (y >> 2) + reach_y;
                if (column >= 0 && line >= 0 && column < columns && line * columns + column < std::ssize(visited_)) {
                    uint16_t& mark = visited_[line * columns + column];
                    if (mark == visit_mark_) continue;
                    mark = visit_mark_;
                }
                // Whole samples: a plain SAD reads the reference frame in place.
                if (!plain_sad || header_.is_field()) {
                    evaluate_point(direction, Vector(x, y) - lattice(direction));
                } else if (is_allowed({x, y})) {
                    consider(direction, {x, y},
                             sad(current_.samples[0], current_.steps[0],
                                 &reference.at(origin_x() + x / 4, origin_y() + y / 4), reference.stride));
                }
            }
        }
    }
}

void MotionEstimator::search_half_samples(int direction) {
    const Vector centre = best_vector_[direction];
    const CostMetric metric = settings_.search_metric;
    // The bilinear filter is the same at every sample, so each half-sample phase of the 5 x 5 grid is filtered once
    // over the three whole-sample positions it is needed at.
    if (block_ >= 0 || !is_whole(centre) || header_.mvmode != VectorMode::kHalfSampleBilinear || header_.is_field() ||
        settings_.luma_interpolation != LumaInterpolation::kPictureFilter ||
        (metric != CostMetric::kSad && metric != CostMetric::kSatd))
        return search_window(direction, centre, 4, 4, 2);
    const Plane<const uint8_t> luma = pictures_.references->of(header_, direction, false).frame->picture.plane(0);
    const uint8_t* const corner = &luma.at(origin_x() + centre.x / 4 - 1, origin_y() + centre.y / 4 - 1);
    bool is_filtered[4] = {};
    for (int y = -4; y <= 4; y += 2) {
        for (int x = -4; x <= 4; x += 2) {
            const Vector vector = centre + Vector(x, y);
            const int phase = (x & 2) >> 1 | (y & 2);
            if (!phase || !is_allowed(vector)) {
                evaluate_point(direction, vector);
                continue;
            }
            uint8_t* const phased = half_samples_[phase - 1];
            if (!is_filtered[phase]) {
                is_filtered[phase] = true;
                for (const int column : {0, 16})
                    kernels_.interpolate_bilinear({corner + column, luma.stride, phased + column, kHalfSampleStep,
                                                   x & 3, y & 3, column ? 4 : 16, kHalfSampleRows, header_.rndctrl});
            }
            // Whole samples -1 to 1 from the corner's, as the vector's integer part.
            const uint8_t* const at = phased + ((y >> 2) + 1) * kHalfSampleStep + (x >> 2) + 1;
            consider(direction, vector, block_cost(metric, 16, current_block(), {{at}, {kHalfSampleStep}}));
        }
    }
}

}  // namespace kvx::vc1
