#include "media/h26x/h263/encoding/motion_estimator.h"

#include "media/h26x/encoding/transform.h"

namespace kvx::h263 {
namespace {

using namespace h26x;

// What a choice that costs more bits has to gain.
constexpr int kPredictorGain = 16;
constexpr int kMoveGain = 32;
constexpr int kFourVectorGain = 200;

MotionVector to_whole(MotionVector vector) {
    return {vector.x / 2, vector.y / 2};
}

/// D.2: the whole-sample components that a difference to `predictor` can reach.
std::pair<int, int> reachable_from(int predictor) {
    if (predictor < -31) return {-31, 0};
    if (predictor > 32) return {0, 31};
    return {-std::min(31, (32 - predictor) >> 1), (predictor + 31) >> 1};
}

class MotionEstimator {
public:
    MotionEstimator(const PictureHeader& header, const CodingPlan& plan, const EstimationSettings& settings,
                    Picture& picture, const Picture& reference)
        : header_(header), plan_(plan), settings_(settings), picture_(picture), reference_(reference) {}

    /// The mode and vectors of one macroblock, and their cost: not coded (COD) where nothing would survive the
    /// quantiser, else one vector or, with Annex F, four where they gain enough, and intra where that costs less or
    /// where its forced update is due.
    int estimate(MacroblockPosition at) {
        const SearchBlock block = SearchBlock::whole(picture_.macroblock(at), reference_.macroblock(at));
        MacroblockMotion& motion = picture_.motion[at];
        motion = {.not_coded = is_skippable(block.source, block.reference, header_.quant)};
        if (motion.not_coded) return 0;
        if (settings_.forced_updates && settings_.forced_updates->is_due(picture_.motion.index_of(at))) {
            motion = kIntraMotion;
            return 0;
        }

        Match match = search_macroblock(at, block);
        if (header_.modes.advanced_prediction && match.cost > kFourVectorGain) {
            const int cost = search_blocks(at, block, match.vector);
            motion.four_vectors = cost <= match.cost - kFourVectorGain;
            if (motion.four_vectors) match.cost = cost;
        }
        if (!motion.four_vectors) motion.set_vector(match.vector);
        if (prefers_intra(at, block.source, match.cost)) motion = kIntraMotion;
        return match.cost;
    }

private:
    MotionVector predictor(MacroblockPosition at, int block) const {
        return picture_.motion.predict(at, block, segment_start(picture_, header_.format, plan_.gob_headers, at));
    }

    /// The vectors that the picture's modes allow. Without Annex D they lie in [-16, 15.5], and Annex F lets them
    /// point past the edge. Annex D without PLUSPTYPE reaches only so far from the predictor (D.2), with PLUSPTYPE as
    /// far as the picture's size allows, or anywhere where UUI says so.
    SearchRange allowed_range(MacroblockPosition at, MotionVector predicted) const {
        const OptionalModes& modes = header_.modes;
        if (!modes.unrestricted_vectors)
            return SearchRange::inside(picture_, at, modes.advanced_prediction ? 16 : 0)
                .intersection({-16, 15, -16, 15});
        const SearchRange area = SearchRange::inside(picture_, at, 15);
        if (!header_.extended) {
            const auto [min_x, max_x] = reachable_from(predicted.x);
            const auto [min_y, max_y] = reachable_from(predicted.y);
            return area.intersection({min_x, max_x, min_y, max_y});
        }
        if (plan_.unlimited_vectors) return area;
        const int width = picture_.width, height = picture_.height;
        const int limit_x = width <= 352 ? 16 : width <= 704 ? 32 : width <= 1408 ? 64 : 128;
        const int limit_y = height <= 288 ? 16 : height <= 576 ? 32 : 64;
        return area.intersection({-limit_x, limit_x - 1, -limit_y, limit_y - 1});
    }

    /// Starts from the predicted vector where it costs clearly less than none, as its difference is the cheapest.
    Match search_macroblock(MacroblockPosition at, const SearchBlock& block) const {
        const MotionVector predicted = predictor(at, 0);
        const SearchRange range = allowed_range(at, predicted);
        MotionSearch search(settings_.search, block, range);
        MotionVector start = to_whole(predicted);
        if (start.is_zero() || !range.contains(start.x, start.y) ||
            search.whole_sample_cost(start) + kPredictorGain >= search.whole_sample_cost({}))
            start = {};
        return search.run_from(start, kMoveGain, SearchRange::around(start, settings_.reach_x, settings_.reach_y));
    }

    /// Each block looks only next to its predictor, the first next to the macroblock's vector.
    int search_blocks(MacroblockPosition at, const SearchBlock& macroblock, MotionVector macroblock_vector) {
        const SearchOptions options = {.pattern = SearchPattern::kFull,
                                       .precision = settings_.search.precision,
                                       .rounding = header_.rounding_type};
        int cost = 0;
        for (int block = 0; block < kLumaBlockCount; ++block) {
            const MotionVector predicted = predictor(at, block),
                               wanted = to_whole(block == 0 ? macroblock_vector : predicted);
            const SearchRange range = allowed_range(at, predicted);
            const MotionVector centre(std::clamp<int>(wanted.x, range.min_x, range.max_x),
                                      std::clamp<int>(wanted.y, range.min_y, range.max_y));
            const Match match = MotionSearch(options, macroblock.quarter(block), range)
                                    .run_from(centre, 0, SearchRange::around(centre, 1, 1));
            picture_.motion[at].vectors[block] = match.vector;
            cost += match.cost;
        }
        return cost;
    }

    /// Intra where the block's own deviation from its mean, less a bonus for each intra neighbour, stays below what the
    /// prediction leaves beyond a margin that grows with the quantiser.
    bool prefers_intra(MacroblockPosition at, const MacroblockView& source, int inter_cost) const {
        const int margin = inter_cost - 32 * header_.quant;
        if (margin <= 0) return false;
        return compute_mean_abs_deviation_16x16_u8(source.luma, source.luma_step) -
                   100 * picture_.motion.intra_neighbours(at) <
               margin;
    }

    const PictureHeader& header_;
    const CodingPlan& plan_;
    const EstimationSettings& settings_;
    Picture& picture_;
    const Picture& reference_;
};

}  // namespace

std::optional<std::vector<int>> estimate_motion(const PictureHeader& header, const CodingPlan& plan,
                                                const EstimationSettings& settings, Picture& picture,
                                                const Picture& reference) {
    MotionEstimator estimator(header, plan, settings, picture, reference);
    return estimate_macroblocks(picture.motion, settings.most_intra_macroblocks,
                                [&](MacroblockPosition at) { return estimator.estimate(at); });
}

}  // namespace kvx::h263
