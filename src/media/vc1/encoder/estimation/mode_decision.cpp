// The choice among the candidates of a macroblock: the predicted vectors, direct mode, the searched vectors and intra,
// by their differences alone, or by what coding each would cost as the regression models correct it.
#include "media/vc1/encoder/estimation/motion_estimator.h"

namespace kvx::vc1 {

// Points both directions at the reference fields that one group of candidates uses. The costs
// measured next depend on the references set last, so each group has to call this before its own
// vectors are measured.
void MotionEstimator::refer_to(Candidates candidates) {
    const bool* opposite = candidates == Candidates::kPredicted  ? predicted_opposite_
                           : candidates == Candidates::kSearched ? best_opposite_
                                                                 : direct_opposite_;
    for (const int direction : {kForward, kBackward}) set_reference(direction, opposite[direction]);
}

// Measures the predicted vectors and keeps the cheapest in predictor_cost_ and predictor_mode_. A
// candidate must be strictly cheaper, so on a tie the earlier one stays, in the order forward,
// backward, average. With feedback this does nothing, as decide() prices the predictors itself.
bool MotionEstimator::check_predictors() {
    if (!settings_.use_predictors || settings_.use_feedback) return false;
    refer_to(Candidates::kPredicted);
    const CostMetric metric = settings_.predictor_metric;
    const int forward = point_cost(kForward, metric, predictor_vectors_[kForward]);
    if (forward < predictor_cost_) {
        predictor_cost_ = forward;
        predictor_mode_ = EstimatedMode::kPredictedForward;
    }
    if (header_.type == PictureType::kB) {
        const int backward = point_cost(kBackward, metric, predictor_vectors_[kBackward]);
        if (backward < predictor_cost_) {
            predictor_cost_ = backward;
            predictor_mode_ = EstimatedMode::kPredictedBackward;
        }
        if (forward != kNoCost && backward != kNoCost) {
            const int both = average_cost(metric, predictor_vectors_[kForward], predictor_vectors_[kBackward]);
            // The average must win by more than 32: against a forward cost of 500, an average of
            // 470 counts as 502 and loses, while 460 counts as 492 and wins. The sentinel is
            // tested first so that nothing is added to it.
            if (both != kNoCost && both + 32 < predictor_cost_) {
                predictor_cost_ = both + 32;
                predictor_mode_ = EstimatedMode::kPredictedInterpolated;
            }
        }
    }
    return threshold_ > predictor_cost_;
}

// Returns true when direct mode is below the threshold, and then marks it as coded without
// coefficients. Otherwise the cost stays as a candidate with coefficients, which
// decide_without_feedback compares with the searched vectors.
bool MotionEstimator::check_direct() {
    if (!settings_.use_direct || header_.type != PictureType::kB || settings_.use_feedback || !direct_allowed_)
        return false;
    refer_to(Candidates::kDirect);
    direct_cost_ = average_cost(settings_.search_metric, direct_[0], direct_[1]);
    direct_mode_ = EstimatedMode::kDirect;
    if (direct_cost_ >= threshold_) return false;
    direct_mode_ = EstimatedMode::kDirectEstimated;
    return true;
}

// Tries the average of the two searched vectors, so both directions must have been searched
// before.
void MotionEstimator::estimate_average() {
    if (header_.type != PictureType::kB || settings_.use_feedback) return;
    refer_to(Candidates::kSearched);
    const int average = average_cost(settings_.search_metric, best_vector_[0], best_vector_[1]);
    if (average == kNoCost) return;
    // Both vectors have to be sent, so both are charged, with 32 on top: an average of 800 with
    // vector costs 30 and 40 makes 902 and loses to a best of 900.
    const int cost = average + vector_cost_estimate(best_vector_[0], predictions_[0]) +
                     vector_cost_estimate(best_vector_[1], predictions_[1]) + 32;
    if (cost < best_cost_) {
        best_cost_ = cost;
        best_mode_ = EstimatedMode::kInterpolated;
    }
}

// Compares the activity of the source with the SATD of the best prediction. It has to follow
// estimate_average, which may still change best_mode_ and best_cost_.
void MotionEstimator::estimate_intra_by_activity() {
    if (settings_.use_feedback || best_cost_ == kNoCost) return;
    refer_to(Candidates::kSearched);
    // The comparison used as an index picks element 1, the backward vector, when the mode isn't
    // forward.
    const int prediction_satd =
        best_mode_ == EstimatedMode::kInterpolated
            ? average_cost(CostMetric::kSatd, best_vector_[0], best_vector_[1])
            : point_cost(best_mode_ == EstimatedMode::kForward ? kForward : kBackward, CostMetric::kSatd,
                         best_vector_[best_mode_ != EstimatedMode::kForward]);
    const BlockSamples current = current_block();
    const int activity = block_cost(CostMetric::kSourceActivity, 16, current, current);
    // This is a verdict rather than a price: with a best cost of 700, intra gets 699 to win the
    // later comparison or 701 to lose it.
    intra_cost_ = activity < prediction_satd ? best_cost_ - 1 : best_cost_ + 1;
}

// Writes the final choice into the macroblock's record. Progressive pictures and intra macroblocks
// stop after the common fields; the rest settles which field each direction refers to.
void MotionEstimator::set_decision(EstimatedMode mode, Vector forward, Vector backward, int cost) {
    record_->mode = mode;
    record_->prediction = predictions_[kForward];
    record_->vectors[kForward] = forward;
    record_->vectors[kBackward] = backward;
    record_->cost = cost;
    if (!header_.is_field() || mode == EstimatedMode::kIntra) return;
    // Direct is tested first because kDirect also lies above kPredictedForward in the enumeration
    // and would otherwise take the predictors' flags.
    const bool* opposite = record_->is_direct()                       ? direct_opposite_
                           : mode >= EstimatedMode::kPredictedForward ? predicted_opposite_
                                                                      : best_opposite_;
    for (const int direction : {kForward, kBackward}) {
        record_->opposite[direction] = opposite[direction];
        // For a forward mode the backward bit is clear, so only the backward vector is replaced
        // below. Direct mode keeps both of its vectors.
        if (record_->is_direct() || record_->directions() >> direction & 1) continue;
        // The direction that a field's macroblock doesn't send takes the predictor of its dominant field.
        record_->vectors[direction] = predictor_vectors_[direction];
        record_->opposite[direction] = predicted_opposite_[direction];
    }
}

/// The vectors of a mode: its own in the directions it uses, the direct-mode default in the other.
static std::pair<Vector, Vector> vectors_of(int directions, const Vector (&own)[2], const Vector (&defaults)[2]) {
    return {directions & kFromForward ? own[0] : defaults[0], directions & kFromBackward ? own[1] : defaults[1]};
}

// Takes the first candidate that qualifies, not the cheapest of all: with a threshold of 300, a
// predictor at 250 is chosen even if direct mode costs 200. The costs compared here come from the
// check and estimate methods, which must have run for this macroblock.
void MotionEstimator::decide_without_feedback() {
    const bool is_b = header_.type == PictureType::kB;
    EstimatedMacroblock probe;
    // The probe is never stored; it only serves to ask which directions a mode uses.
    const auto directions = [&](EstimatedMode mode) {
        probe.mode = mode;
        return probe.directions();
    };
    if (predictor_cost_ < threshold_) {
        const auto [forward, backward] = vectors_of(directions(predictor_mode_), predictor_vectors_, direct_);
        trial_cost_ += predictor_cost_;
        return set_decision(predictor_mode_, forward, backward, predictor_cost_);
    }
    // Above the threshold, direct mode must still be strictly cheaper than the searched vectors to
    // be taken.
    if (is_b && (direct_cost_ < threshold_ || direct_cost_ < best_cost_))
        return set_decision(direct_mode_, direct_[0], direct_[1], direct_cost_);
    // Without a usable searched vector, estimate_intra_by_activity leaves intra_cost_ alone, so
    // that case is tested on its own and ends in intra.
    if (intra_cost_ < best_cost_ || best_cost_ == kNoCost) {
        // Intra has no cost of its own here, so it counts as one more than the best prediction, or
        // not at all where there was none.
        if (best_cost_ != kNoCost) trial_cost_ += best_cost_ + 1;
        return set_decision(EstimatedMode::kIntra, {}, {}, kNoCost);
    }
    trial_cost_ += best_cost_;
    const auto [forward, backward] = vectors_of(directions(best_mode_), best_vector_, direct_);
    set_decision(best_mode_, forward, backward, best_cost_);
}

// Prices a prediction by coding its blocks, and remembers the outcome. The remembered result holds
// only if the macroblock, the directions, both vectors and both field choices are the same.
RdResult MotionEstimator::price_inter(int directions, Vector forward, Vector backward, EstimatedMode header) {
    // Direct mode often has the very vectors of the interpolated candidate: its blocks then cost the same.
    if (!(directions & kFromForward)) forward = {};
    // A vector the mode doesn't use is zeroed, so that a leftover value can't make two equal
    // predictions look different.
    if (!(directions & kFromBackward)) backward = {};
    // Predictions from both directions have a slot of their own, so pricing a single direction
    // doesn't push out the direct-mode result.
    PricedPrediction& priced = priced_[directions == kInterpolated];
    if (priced.macroblock != grid_.index() || priced.directions != directions || priced.vectors[0] != forward ||
        priced.vectors[1] != backward || priced.opposite[0] != opposite_[0] || priced.opposite[1] != opposite_[1]) {
        priced = {grid_.index(),
                  directions,
                  {forward, backward},
                  {opposite_[0], opposite_[1]},
                  pricer_.inter_macroblock(current_block(), prediction(directions, forward, backward, true))};
    }
    // The header is added to a copy, because the stored blocks may be reused under a mode with
    // another header.
    RdResult result = priced.blocks;
    pricer_.add_header_bits(result, header, header == EstimatedMode::kForward && predictors_[kForward].hybrid);
    return result;
}

// Returns the squared difference of the predicted forward vector, or kNoCost when predictors are
// off, so that it can't beat a real price. It leaves the references set for the searched vectors,
// which its callers measure next.
int MotionEstimator::predicted_forward_difference() {
    int difference = kNoCost;
    if (settings_.use_predictors) {
        refer_to(Candidates::kPredicted);
        difference = point_cost(kForward, CostMetric::kSsd, predictor_vectors_[0]);
    }
    refer_to(Candidates::kSearched);
    return difference;
}

// Chooses the mode of a P macroblock by coding the searched vector and intra, and weighing both
// against the plain squared difference of the predictor, to which no bits are added.
void MotionEstimator::decide_p_by_feedback() {
    const int predicted = predicted_forward_difference();
    const Vector vector = best_vector_[0];
    int inter_price = kNoCost;
    if (best_cost_ != kNoCost) {
        record_->sad = point_cost(kForward, CostMetric::kSad, vector);
        record_->inter = settings_.transform_decision ? decide_transforms(vector)
                                                      : price_inter(kFromForward, vector, {}, EstimatedMode::kForward);
        // The vector's bits depend on whether any coefficients were coded, so record_->inter has
        // to be filled first.
        const int vector_bits = pricer_.vector_bits(vector - prediction_for(kForward, vector), record_->inter.coded,
                                                    non_dominant_[kForward]);
        // With 10 vector bits, 90 modelled bits, lambda_ 5 and a modelled distortion of 1200, the
        // price is 100 * 5 + 1200 = 1700.
        inter_price = truncated((vector_bits + model(kInterBits, record_->inter.bits)) * lambda_ +
                                model(kInterDistortion, record_->inter.distortion));
    }
    const int intra_price = price_intra();
    // The prices go in twice, once to be compared and once to be stored as the cost; the fast
    // variant stores other figures than it compares.
    choose_p(predicted, inter_price, intra_price, intra_price, inter_price);
}

// Codes each luma block with all four transforms, then tries every combination of the results,
// since header and transform bits depend on the macroblock as a whole. The result includes the
// header bits, as that of price_inter does, so the caller can treat both alike.
RdResult MotionEstimator::decide_transforms(Vector vector) {
    const BlockSamples source = current_block(), predicted = prediction(kFromForward, vector, {}, true);
    RdResult luma[4][4], chroma;
    int patterns[4][4];
    for (int block = 0; block < 4; ++block) {
        // Block 2 starts at row 8 and column 0, block 3 at row 8 and column 8.
        const ptrdiff_t at = 8 * (block >> 1), column = 8 * (block & 1);
        const uint8_t* own = source.samples[0] + at * source.steps[0] + column;
        const uint8_t* other = predicted.samples[0] + at * predicted.steps[0] + column;
        for (int type = 0; type < 4; ++type) {
            if (type == k8x8) {
                luma[block][type] =
                    pricer_.block(block, false, own, source.steps[0], other, predicted.steps[0], 0, nullptr);
                // With the 8x8 transform the pattern only says whether the block is coded; for the
                // others inter_block fills it in.
                patterns[block][type] = luma[block][type].coded;
            } else {
                luma[block][type] = pricer_.inter_block(block, static_cast<Transform>(type), own, source.steps[0],
                                                        other, predicted.steps[0], &patterns[block][type]);
            }
        }
    }
    for (int plane = 1; plane < 3; ++plane)
        chroma += pricer_.block(3 + plane, false, source.samples[plane], source.steps[plane], predicted.samples[plane],
                                predicted.steps[plane], 0, nullptr);
    RdResult best;
    int best_price = kNoCost;
    std::array<Transform, kBlockCount> chosen{};
    // Four transforms for four blocks make 4 * 4 * 4 * 4 = 256 combinations, and block results are
    // only added up here, not coded again.
    for (int combination = 0; combination < 256; ++combination) {
        std::array<Transform, kBlockCount> transforms{};
        std::array<int, kBlockCount> pattern{
            0, 0, 0, 0, chroma.cbp & block_bit(4) ? 1 : 0, chroma.cbp & block_bit(5) ? 1 : 0};
        RdResult total = chroma;
        for (int block = 0; block < 4; ++block) {
            // The number is read as four digits of two bits: 27 is 00 01 10 11, giving blocks 0 to
            // 3 the types 0, 1, 2 and 3.
            const int type = combination >> (2 * (3 - block)) & 3;  // Block 0 outermost.
            transforms[block] = static_cast<Transform>(type);
            pattern[block] = patterns[block][type];
            total += luma[block][type];
        }
        // Bits only add to the price, so a combination whose distortion alone reaches the best
        // price can't win, and its bits needn't be counted.
        if (total.distortion >= best_price) continue;
        pricer_.add_header_bits(total, EstimatedMode::kForward, predictors_[kForward].hybrid);
        total.bits += pricer_.transform_bits(transforms, pattern, total.cbp);
        const int price = truncated(total.bits * lambda_ + total.distortion);
        // On a tie the lower combination stays.
        if (price < best_price) {
            best_price = price;
            best = total;
            chosen = transforms;
        }
    }
    record_->transforms = chosen;
    record_->has_transforms = true;
    return best;
}

// Codes the macroblock as intra and keeps both the result and its DC levels in the record. Later
// macroblocks read those levels for their own prediction, so the neighbours to the left and above
// must have been decided already.
int MotionEstimator::price_intra() {
    const auto levels = [&](int dx, int dy) -> const DcLevels* {
        const Macroblock* neighbour = grid_.neighbour(dx, dy);
        // In a grid 20 wide, the neighbour above and to the left of macroblock 45 is 45 - 20 - 1 =
        // 24. A neighbour outside the grid or not intra gives null.
        return neighbour && neighbour->intra ? &decisions_[grid_.index() + dy * grid_.width + dx].dc_levels : nullptr;
    };
    record_->intra =
        pricer_.intra_macroblock(current_block(), levels(-1, 0), levels(0, -1), levels(-1, -1), record_->dc_levels);
    pricer_.add_header_bits(record_->intra, EstimatedMode::kIntra);
    return truncated(model(kIntraBits, record_->intra.bits) * lambda_ +
                     model(kIntraDistortion, record_->intra.distortion));
}

/// The predictor where it is as cheap as the rest, intra where that is cheaper than both, else the searched vector.
void MotionEstimator::choose_p(int predicted, int inter_price, int intra_price, int intra_cost, int forward_cost) {
    const int least = predicted < inter_price ? predicted : inter_price;
    // Intra wins a tie with the searched vector but not with the predictor: with prices of 450 for
    // intra and inter and 500 for the predictor, intra is chosen; with intra and predictor both at
    // 450, the predictor is.
    if (intra_price <= least) {
        if (predicted == intra_price)
            return set_decision(EstimatedMode::kPredictedForward, predictor_vectors_[0], {}, predicted);
        return set_decision(EstimatedMode::kIntra, {}, {}, intra_cost);
    }
    // On a tie the predictor is preferred to the searched vector, since it sends neither a vector
    // nor coefficients.
    if (predicted <= inter_price)
        return set_decision(EstimatedMode::kPredictedForward, predictor_vectors_[0], {}, predicted);
    set_decision(EstimatedMode::kForward, best_vector_[0], {}, forward_cost);
}

// Decides a P macroblock without coding it: the SATD of the searched vector and the activity of
// the source go through the models, which estimate the distortion.
void MotionEstimator::decide_p_by_fast_feedback() {
    const int predicted = predicted_forward_difference();
    const Vector vector = best_vector_[0];
    record_->sad = point_cost(kForward, CostMetric::kSad, vector);
    record_->satd = point_cost(kForward, CostMetric::kSatd, vector);
    // The sentinel bypasses the models, which would otherwise turn it into an ordinary-looking
    // price.
    const int inter_price =
        record_->satd == kNoCost
            ? kNoCost
            : truncated(model(kInterDistortion, record_->satd) +
                        lambda_ * models_[kVectorBits].evaluate_vector_difference(model_row_, vector, predictions_[0]));
    const BlockSamples current = current_block();
    record_->source_satd = block_cost(CostMetric::kSourceActivityAc, 16, current, current);
    const int intra_price = model(kIntraDistortion, record_->source_satd);
    constexpr int kFastIntraCost = 2989;
    // The modelled prices only pick the mode. The cost stored is a fixed figure for intra and the
    // search's own cost for a forward vector.
    choose_p(predicted, inter_price, intra_price, kFastIntraCost, best_cost_);
}

// Prices the B candidates that are coded without coefficients, for both kinds of feedback. Their
// distortion is the plain squared difference and their only bits are the header's, as they send no
// vectors.
void MotionEstimator::evaluate_b_candidates() {
    // The result keeps the raw bits and distortion for the record, while the price returned has
    // passed through the models.
    const auto header_price = [&](EstimatedMode mode, int distortion, RdResult& result) {
        result = {};
        pricer_.add_header_bits(result, mode);
        result.distortion = distortion;
        return truncated(model(kInterDistortion, distortion) + lambda_ * model(kInterBits, result.bits));
    };
    if (settings_.use_predictors) {
        refer_to(Candidates::kPredicted);
        const int forward = point_cost(kForward, CostMetric::kSsd, predictor_vectors_[0]);
        const int backward = point_cost(kBackward, CostMetric::kSsd, predictor_vectors_[1]);
        const struct {
            int distortion;
            EstimatedMode mode;
        } candidates[] = {
            {forward, EstimatedMode::kPredictedForward},
            {backward, EstimatedMode::kPredictedBackward},
            {forward != kNoCost && backward != kNoCost
                 ? average_cost(CostMetric::kSsd, predictor_vectors_[0], predictor_vectors_[1])
                 : kNoCost,
             EstimatedMode::kPredictedInterpolated},
        };
        for (const auto& candidate : candidates) {
            // A predictor that couldn't be measured is skipped, and the average needs both
            // directions to be measurable.
            if (candidate.distortion == kNoCost) continue;
            RdResult result;
            const int price = header_price(candidate.mode, candidate.distortion, result);
            if (price < predictor_cost_) {
                predictor_cost_ = price;
                predictor_mode_ = candidate.mode;
                record_->predictor = result;
            }
        }
    }
    refer_to(Candidates::kDirect);
    const int direct = direct_allowed_ ? average_cost(CostMetric::kSsd, direct_[0], direct_[1]) : kNoCost;
    if (direct != kNoCost) {
        // This sets the mark that direct mode with coefficients has to beat in the B decision that
        // follows.
        direct_cost_ = header_price(EstimatedMode::kDirectEstimated, direct, record_->direct);
        direct_mode_ = EstimatedMode::kDirectEstimated;
    }
}

// Takes over a searched candidate if it is strictly cheaper, so on a tie the one tried first
// stays: forward, then backward, then interpolated. A null result, as the fast decision passes,
// leaves record_->inter as it was.
void MotionEstimator::keep_searched(int price, EstimatedMode mode, const RdResult* coded) {
    if (price >= best_cost_) return;
    best_cost_ = price;
    best_mode_ = mode;
    if (coded) record_->inter = *coded;
}

// Estimates the B candidates with coefficients from their SATD, without coding them. It only
// updates the four costs and modes; finish_decision makes the choice.
void MotionEstimator::decide_b_by_fast_feedback() {
    const auto vector_bits = [&](int direction) {
        return models_[kVectorBits].evaluate_vector_difference(model_row_, best_vector_[direction],
                                                               predictions_[direction]);
    };
    const bool has[2] = {is_allowed(best_vector_[0]), is_allowed(best_vector_[1])};
    if (settings_.use_direct && direct_allowed_) {
        refer_to(Candidates::kDirect);
        const int satd = average_cost(CostMetric::kSatd, direct_[0], direct_[1]);
        // No rate is added, since direct mode derives its vectors and sends none.
        if (satd != kNoCost && model(kInterDistortion, satd) < direct_cost_) {
            direct_cost_ = model(kInterDistortion, satd);
            direct_mode_ = EstimatedMode::kDirect;
        }
    }
    refer_to(Candidates::kSearched);
    for (const int direction : {kForward, kBackward}) {
        if (!has[direction]) continue;
        const int satd = point_cost(direction, CostMetric::kSatd, best_vector_[direction]);
        if (satd == kNoCost) continue;
        keep_searched(truncated(model(kInterDistortion, satd) + lambda_ * vector_bits(direction)),
                      searched_mode(direction), nullptr);
    }
    // Interpolation needs a usable vector in both directions and pays for both.
    if (has[0] && has[1]) {
        const int satd = average_cost(CostMetric::kSatd, best_vector_[0], best_vector_[1]);
        if (satd != kNoCost)
            keep_searched(truncated(model(kInterDistortion, satd) + lambda_ * (vector_bits(0) + vector_bits(1))),
                          EstimatedMode::kInterpolated, nullptr);
    }
    const BlockSamples current = current_block();
    record_->source_satd = block_cost(CostMetric::kSourceActivityAc, 16, current, current);
    intra_cost_ = model(kIntraDistortion, record_->source_satd);
}

// Codes every B candidate that has coefficients and prices it by its modelled bits and distortion.
// Like the fast variant, it leaves the final choice to finish_decision.
void MotionEstimator::decide_b_by_feedback() {
    const auto vector_bits = [&](int direction) {
        // The vector's bits are counted as if coefficients followed, whatever coding the blocks
        // gave.
        return pricer_.vector_bits(best_vector_[direction] - predictions_[direction], true, non_dominant_[direction]);
    };
    const auto price = [&](const RdResult& result, int vector_bits) {
        return truncated((model(kInterBits, result.bits) + vector_bits) * lambda_ +
                         model(kInterDistortion, result.distortion));
    };
    const bool has[2] = {is_allowed(best_vector_[0]), is_allowed(best_vector_[1])};
    refer_to(Candidates::kDirect);
    if (settings_.use_direct && direct_allowed_ && is_allowed(direct_[0]) && is_allowed(direct_[1]) &&
        averages_exactly(direct_[0], direct_[1])) {
        const RdResult result = price_inter(kInterpolated, direct_[0], direct_[1], EstimatedMode::kDirect);
        // Direct mode passes 0 vector bits, so with equal blocks it is cheaper than an
        // interpolated candidate by the two vectors, apart from the header.
        const int cost = price(result, 0);
        if (cost < direct_cost_) {
            direct_cost_ = cost;
            direct_mode_ = EstimatedMode::kDirect;
            record_->direct = result;
        }
    }
    refer_to(Candidates::kSearched);
    for (const int direction : {kForward, kBackward}) {
        if (!has[direction]) continue;
        const int directions = direction == kForward ? kFromForward : kFromBackward;
        const RdResult result = price_inter(directions, best_vector_[0], best_vector_[1], searched_mode(direction));
        keep_searched(price(result, vector_bits(direction)), searched_mode(direction), &result);
    }
    if (has[0] && has[1] && averages_exactly(best_vector_[0], best_vector_[1])) {
        // Where the searched vectors and fields equal those of direct mode, the blocks priced
        // above are reused and only the header is counted anew.
        const RdResult result =
            price_inter(kInterpolated, best_vector_[0], best_vector_[1], EstimatedMode::kInterpolated);
        keep_searched(price(result, vector_bits(0) + vector_bits(1)), EstimatedMode::kInterpolated, &result);
    }
    intra_cost_ = price_intra();
}

// Chooses between the group of searched vectors and intra and the group of predictors and direct
// mode. The first must be strictly cheaper: with searched at 600, intra at 620, direct at 600 and
// the predictor at 650, direct mode is taken.
void MotionEstimator::finish_decision() {
    const int intra = intra_cost_, searched = best_cost_, direct = direct_cost_, predicted = predictor_cost_;
    EstimatedMacroblock probe;
    if (std::min(searched, intra) < std::min(predicted, direct)) {
        // Intra wins a tie with the searched vectors. Its record gets kNoCost rather than its
        // price.
        if (intra <= searched) return set_decision(EstimatedMode::kIntra, {}, {}, kNoCost);
        probe.mode = best_mode_;
        const auto [forward, backward] = vectors_of(probe.directions(), best_vector_, direct_);
        return set_decision(best_mode_, forward, backward, searched);
    }
    if (direct < predicted) {
        // Direct mode with coefficients has its own result moved to record_->inter, where
        // keep_searched may have left that of a searched vector.
        if (direct_mode_ == EstimatedMode::kDirect) record_->inter = record_->direct;
        return set_decision(direct_mode_, direct_[0], direct_[1], direct);
    }
    probe.mode = predictor_mode_;
    const auto [forward, backward] = vectors_of(probe.directions(), predictor_vectors_, direct_);
    set_decision(predictor_mode_, forward, backward, predicted);
}

// Ends the estimation of a macroblock by filling its record through set_decision. For B pictures
// the order matters: evaluate_b_candidates sets the direct cost that the next step tries to beat,
// and finish_decision compares what both have left. The P variants call choose_p, which already
// records the decision.
void MotionEstimator::decide() {
    if (!settings_.use_feedback) return decide_without_feedback();
    if (header_.type == PictureType::kB) {
        evaluate_b_candidates();
        settings_.fast_feedback ? decide_b_by_fast_feedback() : decide_b_by_feedback();
        return finish_decision();
    }
    settings_.fast_feedback ? decide_p_by_fast_feedback() : decide_p_by_feedback();
}

}  // namespace kvx::vc1
