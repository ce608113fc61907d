// Decides, before a P or B picture is coded, how each of its macroblocks will be predicted: intra, from one reference,
// from the average of both, or in direct mode, and with which vector. The candidates come from a search (exhaustive,
// over downsampled planes, or from the neighbours' vectors), and are priced either by their differences plus an
// estimate of the vector's bits, or by what coding them would cost, corrected by the regression models.
#pragma once

#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "media/vc1/coding/motion_compensation.h"
#include "media/vc1/coding/vector_prediction.h"
#include "media/vc1/encoder/estimation/block_costs.h"
#include "media/vc1/encoder/estimation/cost_models.h"
#include "media/vc1/encoder/estimation/downsampled_picture.h"
#include "media/vc1/encoder/estimation/estimated_mode.h"
#include "media/vc1/encoder/estimation/estimator_settings.h"
#include "media/vc1/encoder/estimation/reduced_search.h"
#include "media/vc1/encoder/estimation/search_patterns.h"
#include "media/video/motion/search_window.h"
#include "media/video/padded_picture.h"

namespace kvx::vc1 {

/// What the picture coder follows for one macroblock.
struct EstimatedMacroblock {
    EstimatedMode mode = EstimatedMode::kIntra;
    Vector vectors[2];  ///< By direction; the one a mode doesn't use is the direct-mode default.
    int cost = kNoCost;
    int sad = kNoCost;
    int satd = kNoCost;
    int source_satd = kNoCost;
    RdResult inter, intra, direct, predictor;
    DcLevels dc_levels{};  ///< Of an intra decision.
    Vector prediction;     ///< Of the forward vector.
    /// In a field: by direction, whether the vector refers to the field of the other parity.
    bool opposite[2] = {};
    bool four_vectors = false;  ///< A forward macroblock with a vector for each luma block.
    std::array<Vector, 4> block_vectors{};
    uint8_t intra_blocks = 0;  ///< Of a four-vector macroblock: the luma blocks better coded as intra, without vectors.
    std::array<Transform, kBlockCount> transforms{};  ///< With `transform_decision`, of a forward macroblock.
    bool has_transforms = false;                      ///< `transforms` were decided.
    /// Of the luma blocks: with four vectors the least cost of each, `kNoCost` where none was found or it is intra;
    /// with one vector a quarter of `cost`, plus one; `kNoCost` in an intra macroblock.
    std::array<int, 4> block_costs{kNoCost, kNoCost, kNoCost, kNoCost};

    bool is_intra() const { return mode == EstimatedMode::kIntra; }
    bool is_skipped() const { return vc1::is_skipped(mode); }
    bool is_direct() const { return vc1::is_direct(mode); }
    /// As a set of `Prediction`.
    int directions() const { return directions_of(mode); }
};

/// In quarter samples; a vector whose components are multiples of 4 reads the reference in place.
inline bool is_whole(Vector vector) {
    return ((vector.x | vector.y) & 3) == 0;
}
inline Vector whole(Vector vector) {
    return {vector.x & ~3, vector.y & ~3};
}
/// The sum of the differences of the components.
inline int distance(Vector a, Vector b) {
    return std::abs(a.x - b.x) + std::abs(a.y - b.y);
}

/// A vector of the shared searches as the syntax stores it: 16 bits a component hold every vector of the range.
constexpr Vector to_vc1(motion::Vector vector) {
    return {vector.x, vector.y};
}

/// The least of three neighbour costs, `kNoCost` where missing, times 6/5 plus `offset`; -1 when all are missing.
int neighbour_cost_threshold(std::array<int, 3> costs, int offset);

/// The luma block costs around a block, `kNoCost` where a block is unavailable or not inter.
struct BlockCostNeighbours {
    std::array<int, 4> left, top, top_left, top_right, current;
};
/// The threshold of luma block `block` from the costs of the blocks next to it; -1 for any other block.
int block_cost_threshold(int block, const BlockCostNeighbours& costs);

/// The planes of one picture to estimate.
struct EstimatorPictures {
    std::array<Plane<const uint8_t>, 3> source;
    const DownsampledPicture* reduced_source = nullptr;
    const PictureReferences* references = nullptr;
    std::array<const DownsampledPicture*, 2> reduced_references{};  ///< By direction; of a field, the same parity.
    std::array<const DownsampledPicture*, 2> reduced_opposite{};    ///< Of a field, the references of the other one.
    /// Of a field, by direction and parity (the same, the other): each reference field with its edges repeated, as a
    /// decoder predicts from it.
    std::array<std::array<const PaddedPicture*, 2>, 2> reference_fields{};
};

/// HYBRIDPRED as this encoder sends it: whether `vector` is sent against the predictor above rather than the one to
/// the left, whichever leaves the differential of the fewer bits; nothing where the predictor sends no HYBRIDPRED.
std::optional<bool> choose_hybridpred(const VectorPredictor& predictor, Vector vector);
/// The predictor that a vector is sent against, given its HYBRIDPRED.
inline Vector sent_against(const VectorPredictor& predictor, std::optional<bool> hybridpred) {
    return hybridpred ? predictor.choose(*hybridpred) : predictor.vector;
}

/// Whether a B picture may use direct prediction from this backward anchor: decoders don't all take co-located vectors
/// from an anchor coded otherwise, as frame or as fields.
bool is_direct_allowed(const Frame* anchor, const PictureHeader& header);

/// With FASTUVMC decoders differ in whether the half line into the field of the other parity (`half_line`, in quarter
/// samples of chroma) is added to the chroma vector before or after it is rounded, and, for the backward vector of an
/// averaged prediction, in the direction of the rounding. True where every order gives one result.
bool is_fast_chroma_exact(Vector luma, int half_line, bool averaged);

/// The lines of one field of a frame, with their edges repeated: `width` x `height` are the frame's.
PaddedPicture field_with_borders(const PaddedPicture& frame, int parity, int width, int height);

/// What coding a macroblock took, as the writers counted it.
struct CodedMacroblock {
    int bits = 0;
    int vector_bits = 0;
};

class MotionEstimator {
public:
    MotionEstimator(const Sequence& sequence, const PictureHeader& header, const EstimatorSettings& settings,
                    const EstimatorPictures& pictures, MotionCompensation& motion);

    /// Decides every macroblock of the picture.
    void estimate();
    const EstimatedMacroblock& decision(int macroblock) const { return decisions_[macroblock]; }

    /// Trains models on the coded picture: what its forward and intra macroblocks cost against what was measured.
    /// Models that the picture's kind of feedback doesn't use get no samples.
    void update_models(CostModels& models, std::span<const CodedMacroblock> coded,
                       const std::array<Plane<const uint8_t>, 3>& reconstruction) const;

    // The parts of one macroblock's estimate, for the current macroblock of `grid()`, which this sets.
    void move_to(int x, int y) {
        grid_.x = x;
        grid_.y = y;
        current_ = make_current_block();
    }
    Vector predicted_vector(int direction) const;
    /// The predictor that a vector is sent against, HYBRIDPRED chosen for it.
    Vector prediction_for(int direction, Vector vector) const;
    /// Within the vector range and the area that a reference block may lie in.
    bool is_allowed(Vector vector) const {
        const int size = block_size(), x = origin_x() + (vector.x >> 2), y = origin_y() + (vector.y >> 2);
        return vector_range_.contains({vector.x, vector.y}) && x >= area_[0] && y >= area_[1] &&
               x + size - 1 <= area_[2] && y + size - 1 <= area_[3];
    }
    /// In a field, with FASTUVMC: whether decoders agree on the chroma vector. `averaged` with the other direction.
    bool is_chroma_exact(Vector luma, bool opposite, bool averaged) const;
    bool averages_exactly(Vector forward, Vector backward) const {
        return is_chroma_exact(forward, opposite_[kForward], false) &&
               is_chroma_exact(backward, opposite_[kBackward], true);
    }
    /// In a field: the reference field that `point_cost` and the predictions of a direction read.
    void set_reference(int direction, bool opposite) { opposite_[direction] = opposite; }
    /// At quarter-sample precision the picture's filter, else whole samples. `kNoCost` outside the allowed area.
    int point_cost(int direction, CostMetric metric, Vector vector);
    int average_cost(CostMetric metric, Vector forward, Vector backward);
    /// The predicted vectors of the luma blocks, as of a four-vector macroblock, and their costs; true where the cost
    /// of each is good enough to take all four without a search.
    bool check_block_predictors(std::array<Vector, 4>& vectors, std::array<int, 4>& costs);
    static int vector_cost_estimate(Vector vector, Vector prediction);

    /// With `select_tables`, the cheapest CBPTAB, MVTAB and TRANSACFRM for the forward and intra macroblocks; the
    /// higher index where two cost the same.
    std::array<int, 3> chosen_tables() const;

    /// What the decisions without feedback cost: the sum that compares two ways of predicting a picture.
    int64_t trial_cost() const { return trial_cost_; }

    MacroblockGrid& grid() { return grid_; }
    const RdPricer& pricer() const { return pricer_; }

private:
    void estimate_macroblock();
    /// The luma block being estimated: the macroblock, or block `block_` of it.
    int block_size() const { return block_ < 0 ? 16 : 8; }
    int origin_x() const { return 16 * grid_.x + (block_ < 0 ? 0 : 8 * (block_ & 1)); }
    int origin_y() const { return 16 * grid_.y + (block_ < 0 ? 0 : 8 * (block_ >> 1)); }

    // The searches (vector_search.cpp).
    /// Runs the search of the picture's speed, and keeps what it found where it beats the other directions.
    void search(int direction);
    void run_search(int direction);
    void keep_best(int direction, int cost);
    /// In a field: the search of each reference field that the picture may refer to, the better kept.
    void search_fields(int direction);
    /// From the zero vector and the neighbours' vectors, by patterns of points.
    void search_predictors(int direction);
    void search_exhaustive(int direction);
    void search_downsampled(int direction);
    /// The whole-sample vectors around those that the reduced planes left, each visited once.
    void search_survivors(int direction, std::span<const ReducedSearch::Point> survivors, std::array<int, 4> rectangle);
    void evaluate_point(int direction, Vector vector);
    /// Keeps a vector whose block differs by `difference` where its price is the least so far.
    void consider(int direction, Vector vector, int difference);
    /// The 5 x 5 half samples around the best whole-sample vector.
    void search_half_samples(int direction);
    void search_window(int direction, Vector centre, int range_x, int range_y, int step);
    /// The points of a pattern, `step` quarter samples apart, around the best vector; gives the point moved to, or
    /// zero.
    motion::Vector try_pattern(int direction, motion::Pattern points, int step);
    void search_pattern(int direction, PatternKind kind, int step);
    /// Diamonds of whole samples while they move the best vector, twice at the most; false where it still moved.
    bool refine_whole_samples(int direction);
    /// The diamonds and the cross of the picture's fraction, half or quarter samples, around the best vector.
    void refine_fractions(int direction);
    /// What a field adds to a vector into the field of the other parity, which lies half a line away (SMPTE 421M
    /// 10). The searches step over the vectors that then read whole samples.
    Vector lattice(int direction) const {
        return opposite_[direction] ? Vector(0, 4 * header_.parity() - 2) : Vector();
    }
    Vector on_lattice(int direction, Vector vector) const {
        const Vector shift = lattice(direction), located = vector + shift;
        return Vector(located.x & ~3, located.y & ~3) - shift;
    }
    const DownsampledPicture* reduced_reference(int direction) const {
        return (opposite_[direction] ? pictures_.reduced_opposite : pictures_.reduced_references)[direction];
    }
    /// From the costs of the neighbours of the current macroblock, or of block `block_`; -1 without any
    /// (neighbour_costs.cpp).
    int neighbour_threshold() const;

    // The decisions (mode_decision.cpp).
    bool check_predictors();
    bool check_direct();
    void estimate_average();
    void estimate_intra_by_activity();

    void decide();
    void decide_without_feedback();
    /// The squared difference of the predicted forward vector, `kNoCost` without predictors; the searched vectors'
    /// reference fields are read after it.
    int predicted_forward_difference();
    void decide_p_by_fast_feedback();
    void decide_p_by_feedback();
    /// The predicted vectors and direct mode of a B macroblock, priced by their differences through the models.
    void evaluate_b_candidates();
    /// The searched vectors of a B macroblock, and direct mode again by its SATD, priced through the models.
    void decide_b_by_fast_feedback();
    /// The searched vectors and direct mode of a B macroblock, priced by coding them.
    void decide_b_by_feedback();
    /// Takes a searched candidate where its price is the least so far, with what coding it costs where that is known.
    void keep_searched(int price, EstimatedMode mode, const RdResult* coded);
    /// Leaves the macroblock coded as intra in the record, and gives its price.
    int price_intra();
    /// The transforms of a forward macroblock whose sum of coding costs is least, and that sum.
    RdResult decide_transforms(Vector vector);
    void choose_p(int predicted, int inter_price, int intra_price, int intra_cost, int forward_cost);
    void finish_decision();
    void set_decision(EstimatedMode mode, Vector forward, Vector backward, int cost);
    /// Which reference fields the cost calls that follow read: those of the predicted vectors, of the searched ones,
    /// or of direct mode.
    enum class Candidates { kPredicted, kSearched, kDirect };
    void refer_to(Candidates candidates);
    RdResult price_inter(int directions, Vector forward, Vector backward, EstimatedMode header);
    int model(ModelRole role, int64_t x) const { return models_[role].evaluate(model_row_, x); }
    /// `model(kSadCost, difference)`, each difference evaluated once per picture.
    int sad_price(int difference);
    int truncated(double cost) const { return cost < 0 ? kNoCost : static_cast<int>(std::min<double>(cost, kNoCost)); }

    /// After a forward decision: whether four vectors do better (four_vectors.cpp).
    void estimate_blocks();
    /// With feedback: the price of the macroblock with the four `vectors`, whose luma blocks came to `priced`, with
    /// `vector_bits` for their vectors and `block_pattern` of those that send one.
    int four_vector_price(const std::array<Vector, 4>& vectors, RdResult priced, int vector_bits, int block_pattern);
    /// With `select_tables`, the bits of the decision in each set of code tables (table_selection.cpp).
    void measure_tables();

    // The samples of the candidates (candidate_costs.cpp).
    BlockSamples current_block() const { return current_; }
    BlockSamples make_current_block() const;
    /// Luma, and chroma when asked, of the prediction from one direction or the average of both.
    BlockSamples prediction(int directions, Vector forward, Vector backward, bool chroma);
    Vector chroma_vector(Vector luma) const;
    /// The 16x16 luma of the macroblock from one direction, into its buffer of `predicted_`.
    void predict_luma(int direction, Vector vector);
    /// From the reference field of the direction into an 8x8 block of chroma or the 16x16 block of luma.
    void interpolate_field(int direction, int plane, Vector vector, uint8_t* target, int step);
    /// The 8x8 luma of block `block_` from one direction.
    BlockSamples block_prediction(int direction, Vector vector);

    const Kernels& kernels_ = kernels();
    const Sequence& sequence_;
    const PictureHeader& header_;
    const EstimatorSettings settings_;
    const EstimatorPictures pictures_;
    MotionCompensation& motion_;
    MacroblockGrid grid_;
    VectorPrediction vectors_;
    RdPricer pricer_;
    const CostModels& models_;
    int model_row_;
    double lambda_;
    int threshold_;
    std::array<int, 4> area_;  ///< Where a reference block may lie, in samples: left, top, right, bottom.
    std::vector<EstimatedMacroblock> decisions_;

    // The state of the current macroblock.
    EstimatedMacroblock* record_ = nullptr;
    int search_best_ = kNoCost;
    Vector best_vector_[2];
    VectorPredictor predictors_[2];
    Vector predictions_[2];  ///< Of the searched vectors.
    /// Of the modes that take the predicted vector; in a field, that of the dominant reference field.
    Vector predictor_vectors_[2];
    Vector direct_[2];
    // In a field, by direction: the reference fields read now, and those of the three kinds of candidates.
    bool opposite_[2] = {};
    bool predicted_opposite_[2] = {};
    bool best_opposite_[2] = {};
    /// In a field with two references: `predictors_` are those of the reference field that the neighbours don't favour.
    bool non_dominant_[2] = {};
    bool direct_opposite_[2] = {};
    bool direct_allowed_ = true;
    /// The vectors that the picture may send, in quarter samples.
    motion::SearchWindow vector_range_;
    int best_cost_ = kNoCost;
    EstimatedMode best_mode_ = EstimatedMode::kForward;
    int predictor_cost_ = kNoCost;
    EstimatedMode predictor_mode_ = EstimatedMode::kPredictedForward;
    int direct_cost_ = kNoCost;
    EstimatedMode direct_mode_ = EstimatedMode::kDirect;
    int intra_cost_ = kNoCost;
    int block_ = -1;
    int64_t trial_cost_ = 0;
    static constexpr int kTableSets = 4;
    std::array<std::array<int64_t, kTableSets>, 3> table_bits_{};  ///< CBPCY, MVDATA and coefficients, by set.
    BlockSamples current_;
    ReducedSearch reduced_search_;
    std::vector<uint16_t> visited_;  ///< Equal to `visit_mark_` where the current search of survivors has been.
    uint16_t visit_mark_ = 0;
    /// The SAD model's price of each difference that a 16x16 SAD can reach, -1 until asked for.
    static constexpr int kPricedDifferences = 256 * 255 + 1;
    std::vector<int> sad_prices_;

    alignas(16) uint8_t predicted_[3][256 + 64 + 64] = {};  ///< Forward, backward, average: luma, Cb, Cr.
    /// What the forward and the backward buffer of `predicted_` hold.
    struct HeldPrediction {
        int macroblock = -1;
        Vector vector;
        bool opposite = false;
        bool has_chroma = false;
    };
    HeldPrediction held_[2];
    /// The blocks of the last single-direction and the last interpolated inter candidate that were priced.
    struct PricedPrediction {
        int macroblock = -1;
        int directions = 0;
        Vector vectors[2];
        bool opposite[2] = {};
        RdResult blocks;
    };
    PricedPrediction priced_[2];
    /// The three half-sample phases of a 16x16 block, each one sample wider and higher on both sides.
    static constexpr int kHalfSampleStep = 32, kHalfSampleRows = 18;
    alignas(16) uint8_t half_samples_[3][kHalfSampleRows * kHalfSampleStep] = {};
};

/// How far the whole-sample vectors of an exhaustive search reach each way from its centre, in quarter samples: the
/// picture's vector range less its last sample, or of a field the half range that its vectors keep to.
Vector exhaustive_reach(const PictureHeader& header);
/// The points that an exhaustive search measures at most for one block and one reference: every whole sample it
/// reaches, then the quarter samples up to one sample round the best.
int64_t exhaustive_search_points(const PictureHeader& header);

/// For a P picture: half-sample bilinear prediction, or quarter-sample bicubic where a trial of each finds that
/// cheaper.
VectorMode choose_vector_mode(const Sequence& sequence, const PictureHeader& header, EstimatorSettings settings,
                              const EstimatorPictures& pictures);

}  // namespace kvx::vc1
