// A vector for each luma block of a forward macroblock of a P frame with mixed vectors (SMPTE 421M 8.3.5), taken
// where the four cost less than the one.
#include "media/vc1/encoder/estimation/motion_estimator.h"

#include "primitives/video/median.h"

namespace kvx::vc1 {

// Gives each luma block its own vector, and adopts the four only where their total is strictly
// below record_->cost, which must already hold the decision for one vector. The blocks go in
// order, because each writes its vector into the macroblock before the next asks for its
// predictors.
void MotionEstimator::estimate_blocks() {
    Macroblock& macroblock = grid_.current();
    macroblock.four_vectors = true;
    macroblock.vectors[kForward].fill(record_->vectors[kForward]);
    std::array<Vector, 4> vectors;
    std::array<int, 4> costs{};
    RdResult priced;
    int vector_bits = 0, block_pattern = 0;
    uint8_t intra_blocks = 0;
    // Without feedback the blocks take their predicted vectors where each is good enough.
    const bool predicted = check_block_predictors(vectors, costs);
    // The predictor check may have overwritten the first blocks before it gave up, so the single
    // vector goes back into all four.
    if (!predicted) macroblock.vectors[kForward].fill(record_->vectors[kForward]);
    for (block_ = 0; block_ < 4; ++block_) {
        current_ = make_current_block();
        predictors_[kForward] = vectors_.progressive(kForward, block_);
        predictions_[kForward] = predicted_vector(kForward);
        if (!predicted) {
            // best_cost_ also holds the result for the whole macroblock, so it is set aside while
            // the block is searched and put back afterwards.
            const int best_before = best_cost_;
            best_cost_ = kNoCost;
            search(kForward);
            vectors[block_] = best_vector_[kForward];
            costs[block_] = best_cost_;
            record_->block_costs[block_] = best_cost_;
            best_cost_ = best_before;
            // Leaving early keeps block_ below 4, which rejects the four vectors as a whole.
            if (costs[block_] == kNoCost) break;
            // A block that the flatness of its samples makes cheaper than its prediction error is coded as intra.
            if (!settings_.use_feedback) {
                const BlockSamples current = current_block();
                const int activity = block_cost(CostMetric::kSourceActivity, 8, current, current);
                // An intra block gets a zero vector and no cost in the record, but costs keeps its
                // searched cost, so the sum below still counts it.
                if (activity < point_cost(kForward, CostMetric::kSatd, vectors[block_])) {
                    intra_blocks |= static_cast<uint8_t>(block_bit(block_));
                    vectors[block_] = {};
                    macroblock.intra |= static_cast<uint8_t>(block_bit(block_));
                    record_->block_costs[block_] = kNoCost;
                }
            }
        }
        macroblock.vectors[kForward][block_] = vectors[block_];
        if (!settings_.use_feedback) continue;
        const Vector vector = vectors[block_];
        const Plane<const uint8_t> source = pictures_.source[0];
        const BlockSamples prediction = block_prediction(kForward, vector);
        const RdResult result = pricer_.block(block_, false, &source.at(origin_x(), origin_y()), source.stride,
                                              prediction.samples[0], 16, 0, nullptr);
        priced += result;
        const Vector predicted = prediction_for(kForward, vector);
        vector_bits += pricer_.vector_bits(vector - predicted, result.coded) + predictors_[kForward].hybrid;
        // Block 0 ends in the highest of four bits: if only blocks 0 and 3 send something, the
        // pattern is 1001 in binary, or 9.
        block_pattern = block_pattern << 1 | (vector != predicted || result.coded);
    }
    const int blocks = block_;
    // The state returns to the whole macroblock before pricing, since four_vector_price takes the
    // chroma source from current_block().
    block_ = -1;
    current_ = make_current_block();
    predictors_[kForward] = vectors_.progressive(kForward, 0);
    bool better = false;
    if (blocks == 4) {
        if (settings_.use_feedback) {
            const int price = four_vector_price(vectors, priced, vector_bits, block_pattern);
            better = price < record_->cost;
            if (better) record_->cost = price;
        } else {
            // Added in 64 bits because four int costs may overflow; once the sum is below
            // record_->cost it fits an int again.
            const int64_t sum = int64_t{costs[0]} + costs[1] + costs[2] + costs[3];
            better = sum < record_->cost;
            if (better) record_->cost = static_cast<int>(sum);
        }
    }
    record_->four_vectors = better;
    if (better) {
        record_->block_vectors = vectors;
        record_->intra_blocks = intra_blocks;
    } else {
        // Both fields were changed for the trial and must not mark a macroblock that keeps one
        // vector.
        macroblock.four_vectors = false;
        macroblock.intra = 0;
    }
}

// Completes the luma results gathered by estimate_blocks with chroma and header bits. priced is
// passed by value, so the caller's total doesn't change.
int MotionEstimator::four_vector_price(const std::array<Vector, 4>& vectors, RdResult priced, int vector_bits,
                                       int block_pattern) {
    // The chroma follows the median of the four vectors (SMPTE 421M 8.3.5.4.2).
    const Vector chroma_of{median_of_four(vectors[0].x, vectors[1].x, vectors[2].x, vectors[3].x),
                           median_of_four(vectors[0].y, vectors[1].y, vectors[2].y, vectors[3].y)};
    const BlockSamples chroma = prediction(kFromForward, chroma_of, {}, true);
    const BlockSamples source = current_block();
    for (int plane = 1; plane < 3; ++plane)
        priced += pricer_.block(3 + plane, false, source.samples[plane], source.steps[plane], chroma.samples[plane],
                                chroma.steps[plane], 0, nullptr);
    pricer_.add_header_bits(priced, EstimatedMode::kForward);
    // MVTYPEMB and the pattern of blocks that send a vector (4MVBP, SMPTE 421M 7.1.3.9).
    const int pattern_bits = four_vector_pattern_codes(header_.four_mvbptab)[block_pattern].length;
    // With 100 bits in priced, 20 for vectors, a pattern code of 4, lambda_ 4 and distortion 1000,
    // the price is 126 * 4 + 1000 = 1504.
    return truncated((priced.bits + vector_bits + 2 + pattern_bits) * lambda_ + priced.distortion);
}

// Returns true only when all four predicted vectors are good enough, in which case estimate_blocks
// skips its searches and uses the vectors and costs filled in here.
bool MotionEstimator::check_block_predictors(std::array<Vector, 4>& vectors, std::array<int, 4>& costs) {
    if (!settings_.use_predictors || settings_.use_feedback) return false;
    Macroblock& macroblock = grid_.current();
    macroblock.four_vectors = true;
    const CostMetric metric = settings_.predictor_metric;
    // Each block's predictor follows from the vectors of the blocks before it, here their predictors.
    for (block_ = 0; block_ < 4; ++block_) {
        current_ = make_current_block();
        predictors_[kForward] = vectors_.progressive(kForward, block_);
        vectors[block_] = predicted_vector(kForward);
        costs[block_] = point_cost(kForward, metric, vectors[block_]);
        // Each block has a quarter of the macroblock's threshold: at 400, a cost of 99 passes and
        // 100 ends the check.
        if (costs[block_] >= threshold_ / 4) break;
        macroblock.vectors[kForward][block_] = vectors[block_];
    }
    // This must be read before block_ is reset, since only a loop that ran to its end leaves 4
    // there.
    const bool good_enough = block_ == 4;
    block_ = -1;
    current_ = make_current_block();
    return good_enough;
}

}  // namespace kvx::vc1
