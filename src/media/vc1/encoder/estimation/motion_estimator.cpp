// The estimator of one picture: its bounds and thresholds, the walk over the macroblocks, and the course of one
// macroblock's estimate from its predictors to the decision.
#include "media/vc1/encoder/estimation/motion_estimator.h"

#include <cstdlib>

namespace kvx::vc1 {

MotionEstimator::MotionEstimator(const Sequence& sequence, const PictureHeader& header,
                                 const EstimatorSettings& settings, const EstimatorPictures& pictures,
                                 MotionCompensation& motion)
    : sequence_(sequence),
      header_(header),
      settings_(settings),
      pictures_(pictures),
      motion_(motion),
      grid_(sequence.mb_width(), sequence.mb_height(header.is_field())),
      vectors_(sequence, header, grid_),
      pricer_(sequence, header,
              header.double_quantiser() * header.double_quantiser() * (header.uniform ? 10 : 35) / 100.0,
              settings.chroma_cost, settings.trellis, settings.trellis_chroma),
      models_(settings.models ? *settings.models
                              : preset_models(settings.fast_feedback ? PresetFamily::kFast : PresetFamily::kFull)),
      model_row_(regression_row(header.double_quantiser(), header.uniform)),
      lambda_(pricer_.lambda()),
      decisions_(grid_.width * grid_.height) {
    const int qp = header.double_quantiser();
    // Below this a predicted vector is taken without a search.
    threshold_ = settings.predictor_metric == CostMetric::kSatd ? qp / 2 : qp * 150 / 4;
    const int width = 16 * grid_.width, height = 16 * grid_.height;
    // Whole macroblocks, so that the last row and column may use every vector that the first ones may.
    area_ = header.is_field()                ? std::array{-15, -15, width + 14, height + 14}
            : header.type == PictureType::kB ? std::array{-7, -7, width, height}
            : settings.four_vectors          ? std::array{-7, -7, width + 7, height + 7}
                                             : std::array{-15, -15, width + 15, height + 15};
    // A field keeps half its range clear, so that no sum of a predictor and a differential wraps; two reference
    // fields share the vertical range.
    const int range_x = header.range_x(), range_y = header.range_y();
    vector_range_ = header.is_field() ? motion::SearchWindow{{1 - range_x / 2, 1 - (range_y >> header.numref) / 2},
                                                             {range_x / 2 - 1, (range_y >> header.numref) / 2 - 1}}
                                      : motion::SearchWindow{{-range_x, -range_y}, {range_x - 1, range_y - 1}};
    direct_allowed_ = is_direct_allowed(pictures.references->backward.frame.get(), header);
    visited_.resize((header.range_x() / 2 + 1) * (header.range_y() / 2 + 1));
    sad_prices_.assign(kPricedDifferences, -1);
}

Vector MotionEstimator::predicted_vector(int direction) const {
    // With HYBRIDPRED the left neighbour's vector, which the picture coder then chooses.
    const VectorPredictor& predictor = predictors_[direction];
    return predictor.hybrid ? predictor.left : predictor.vector;
}

Vector MotionEstimator::prediction_for(int direction, Vector vector) const {
    const VectorPredictor& predictor = predictors_[direction];
    return sent_against(predictor, choose_hybridpred(predictor, vector));
}

std::optional<bool> choose_hybridpred(const VectorPredictor& predictor, Vector vector) {
    if (!predictor.hybrid) return std::nullopt;
    const auto bits = [&](Vector candidate) {
        return std::bit_width(static_cast<unsigned>(distance(vector, candidate)));
    };
    return bits(predictor.above) < bits(predictor.left);
}

bool is_direct_allowed(const Frame* anchor, const PictureHeader& header) {
    return anchor && anchor->interlaced == header.is_field();
}

void MotionEstimator::estimate_macroblock() {
    record_ = &decisions_[grid_.index()];
    current_ = make_current_block();
    *record_ = {};
    best_cost_ = predictor_cost_ = direct_cost_ = intra_cost_ = kNoCost;
    best_mode_ = EstimatedMode::kForward;
    const bool is_b = header_.type == PictureType::kB, is_field = header_.is_field();
    for (const int direction : {kForward, kBackward}) {
        best_vector_[direction] = direct_[direction] = {};
        if (direction == kForward || is_b) {
            // A field starts from the predictor of its dominant reference field.
            predictors_[direction] =
                is_field ? vectors_.field(direction, -1, false) : vectors_.progressive(direction, 0);
            predictions_[direction] = predictor_vectors_[direction] = predicted_vector(direction);
            predicted_opposite_[direction] = best_opposite_[direction] = predictors_[direction].opposite;
            non_dominant_[direction] = false;
        }
    }
    if (is_b) {
        const ColocatedMotion colocated = motion_.colocated(grid_.index(), grid_.y);
        for (const int direction : {kForward, kBackward}) {
            direct_[direction] = vectors_.direct(direction, colocated.vectors[0]);
            direct_opposite_[direction] = is_field && colocated.opposite;
        }
    }
    if (!check_predictors() && !check_direct()) {
        for (const int direction : {kForward, kBackward})
            if (direction == kForward || is_b) search(direction);
        estimate_average();
        estimate_intra_by_activity();
    }
    decide();
    if (settings_.four_vectors && !is_b && !is_field && record_->mode == EstimatedMode::kForward) estimate_blocks();
    // What the blocks of the macroblocks below and to the right compare with: each block's own cost where it has a
    // vector of its own, else a quarter of the macroblock's.
    if (!record_->four_vectors)
        record_->block_costs.fill(record_->is_intra() || record_->cost == kNoCost ? kNoCost : record_->cost / 4 + 1);
    if (!record_->is_skipped()) pricer_.commit(record_->is_intra() ? record_->intra : record_->inter);
    // Fields keep the code tables of their header.
    if (settings_.select_tables && !is_field) measure_tables();
}

VectorMode choose_vector_mode(const Sequence& sequence, const PictureHeader& header, EstimatorSettings settings,
                              const EstimatorPictures& pictures) {
    // Both trials search fast and decide by their differences alone.
    settings.speed = 100;
    settings.use_feedback = false;
    int64_t costs[2];
    constexpr VectorMode kModes[2] = {VectorMode::kHalfSampleBilinear, VectorMode::kQuarterSample};
    for (int trial = 0; trial < 2; ++trial) {
        PictureHeader own = header;
        own.mvmode = kModes[trial];
        MotionCompensation motion(sequence, own, *pictures.references);
        MotionEstimator estimator(sequence, own, settings, pictures, motion);
        estimator.estimate();
        costs[trial] = estimator.trial_cost();
    }
    return costs[1] < costs[0] ? kModes[1] : kModes[0];
}

void MotionEstimator::estimate() {
    for (grid_.y = 0; grid_.y < grid_.height; ++grid_.y) {
        for (grid_.x = 0; grid_.x < grid_.width; ++grid_.x) {
            estimate_macroblock();
            Macroblock& macroblock = grid_.current();
            macroblock = {};
            if (record_->is_intra()) {
                macroblock.intra = kAllBlocks;
                continue;
            }
            for (const int direction : {kForward, kBackward}) {
                macroblock.vectors[direction].fill(record_->vectors[direction]);
                macroblock.opposite[direction] = record_->opposite[direction] ? kLumaBlocks : 0;
            }
            if (record_->four_vectors) {
                std::ranges::copy(record_->block_vectors, macroblock.vectors[kForward].begin());
                macroblock.intra = record_->intra_blocks;
            }
            macroblock.four_vectors = record_->four_vectors;
            macroblock.prediction = static_cast<Prediction>(record_->directions());
        }
    }
}

}  // namespace kvx::vc1
