// How the motion estimator searches and prices its candidates.
#pragma once

#include <cstdint>

#include "media/vc1/encoder/estimation/block_costs.h"
#include "media/vc1/encoder/estimation/cost_models.h"

namespace kvx::vc1 {

/// How a search walks the vectors of a reference.
enum class SearchKind : uint8_t {
    kExhaustive,   ///< Every whole-sample vector of the range, then the fractions around the best.
    kDownsampled,  ///< Over the planes reduced by 4 and 2, then around the survivors in the full plane.
    kPredictors,   ///< From the zero vector and the neighbours' vectors, by patterns of points.
};

/// How the searches read the luma of a reference between its samples.
enum class LumaInterpolation : uint8_t {
    kPictureFilter,  ///< The picture's own filter (MVMODE, SMPTE 421M 8.3.6).
    kWholeSamples,   ///< None: a vector between samples reads the whole sample before it.
    kEdgeClamped,    ///< The four-tap filters that repeat the reference's edges.
};

struct EstimatorSettings {
    int speed = 66;  ///< 0 to 100: up to 24 an exhaustive search, to 74 a search over reduced planes, then a fast one.
    bool use_feedback = true;
    bool fast_feedback = false;  ///< Price by SAD and SATD through the models, not by coding.
    bool use_predictors = true;
    bool use_direct = true;
    bool chroma_cost = true;             ///< Chroma counts in squared differences and coding costs.
    bool four_vectors = false;           ///< P macroblocks may have a vector for each luma block.
    const CostModels* models = nullptr;  ///< Trained on earlier pictures; else the presets of the feedback.
    bool select_tables = false;          ///< Count the bits of every set of code tables.
    bool trellis = false;                ///< Levels chosen by rate and distortion, luma only or with chroma.
    bool trellis_chroma = false;
    bool transform_decision = false;  ///< Choose the transform of each inter block (VSTRANSFORM).
    LumaInterpolation luma_interpolation = LumaInterpolation::kPictureFilter;
    CostMetric search_metric = CostMetric::kSad;     ///< SAD or SATD.
    CostMetric predictor_metric = CostMetric::kSad;  ///< SAD or SATD.

    SearchKind search() const {
        return speed > 74 ? SearchKind::kPredictors : speed > 24 ? SearchKind::kDownsampled : SearchKind::kExhaustive;
    }
};

}  // namespace kvx::vc1
