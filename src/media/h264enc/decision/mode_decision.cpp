#include "media/h264enc/decision/mode_decision.h"

#include "media/h264enc/decision/p_candidates.h"

namespace kvx::h264::enc {

template <typename Sample>
Macroblock ModeDecision<Sample>::decide() {
    // Cleared first because the skip and inter paths return without touching it; only a winning
    // intra candidate may set it.
    luma_is_coded_ = false;
    if (context_.header.slice_type == SliceType::kI) {
        IntraDecision<Sample> intra(context_, coder_, trials_);
        // There is no inter cost to beat here, so kNoCost as the rival rules nothing out.
        if (context_.job.intra_terms == IntraTerms::kAll) intra.try_smaller_blocks(kNoCost);
        luma_is_coded_ = intra.luma_is_coded();
        return intra.finish();
    }
    if (context_.job.repeats) return repeat();
    InterRanking<Sample> ranking(context_, trials_);
    if (context_.header.slice_type == SliceType::kP) {
        PCandidates<Sample> candidates(context_, coder_, ranking);
        return decide_inter(candidates, ranking);
    }
    BCandidates<Sample> candidates(context_, coder_, ranking, direct_statistics_);
    return decide_inter(candidates, ranking);
}

template <typename Sample>
template <typename Candidates>
Macroblock ModeDecision<Sample>::decide_inter(Candidates& candidates, InterRanking<Sample>& ranking) {
    const CodingTools& tools = context_.tools;
    // A skip found here is returned as it is, and no later step runs, because nothing has been
    // ranked.
    if (Macroblock skipped(MacroblockType::kSkip); candidates.find_whole(skipped)) return skipped;

    OptionalIntra intra;
    // Bound before the partitions are offered, so the steps below rely on this reference still
    // naming the winner after them.
    Candidate& best = ranking.best();
    if (tools.partitions && is_worth_splitting(best, intra)) candidates.find_partitions();
    if constexpr (std::is_same_v<Candidates, BCandidates<Sample>>)
        if (tools.refine_bi_prediction) refine_bi_prediction(candidates, best);
    // So far the cost is an estimate, which is on another scale than a trial. The unlimited bound
    // gives a true figure for the next steps to compare with.
    if (tools.rate_distortion && !tools.trial_every_candidate) best.cost = trials_.inter(best.mb, kNoCost);
    if (context_.job.sequence.pps.transform_8x8_mode_flag) choose_transform_size(best);
    if (is_good_enough(best.cost)) return best.mb;

    if (!intra) intra.emplace(context_, coder_, trials_);
    constexpr bool kInP = std::is_same_v<Candidates, PCandidates<Sample>>;
    // At QP 26 the limit is 4 * 304 = 1216: a P macroblock below that tries no small intra blocks,
    // but its Intra_16x16 cost is still compared.
    if (!(kInP && tools.spare_unlikely_modes && best.cost < kSmallIntraBlocksFloor * kGoodInterCost[context_.cost_qp]))
        intra->try_smaller_blocks(best.cost);
    // A tie goes to inter.
    if (intra->cost() >= best.cost) return best.mb;
    luma_is_coded_ = intra->luma_is_coded();
    return intra->finish();
}

template <typename Sample>
Macroblock ModeDecision<Sample>::repeat() {
    Macroblock skipped(MacroblockType::kSkip);
    if (context_.header.slice_type == SliceType::kB) {
        // Spatial direct prediction among neighbours that are all B_Skip, or unavailable, takes the first picture of
        // each list at vector 0 (8.4.1.2.2): the mean of the nearest references.
        skipped.motion = *derive_direct_motion(kSpatialDirect, context_.job.lists, context_.neighbours,
                                               context_.address, context_.job.sequence.sps.direct_8x8_inference_flag);
    } else {
        // The skip vector is 0 where all before it are (8.4.1.1).
        const VectorPredictor predictor(context_.neighbours, skipped.motion, 0, kWholeMacroblock);
        skipped.motion.set(0, 0, predictor.skip_vector());
    }
    // Needed because decide() promises that a skipped macroblock stands reconstructed.
    coder_.skip(skipped);
    return skipped;
}

template <typename Sample>
bool ModeDecision<Sample>::is_worth_splitting(const Candidate& whole, OptionalIntra& intra) {
    if (!context_.tools.prune_candidates) return true;
    if (is_good_enough(whole.cost)) return false;
    // Intra that wins by more than about 5% makes partitions pointless: 1000 becomes 1050, so a
    // whole cost of 1051 is not split. The object stays in `intra` for decide_inter to reuse.
    if (plus_5_percent(intra.emplace(context_, coder_, trials_).cost()) < whole.cost) return false;
    ScratchMacroblock<Sample> scratch;
    coder_.predictor().luma(scratch.luma(), whole.mb);
    return !is_homogeneous<Sample>(context_, scratch.luma(), kWholeMacroblock);
}

template <typename Sample>
void ModeDecision<Sample>::refine_bi_prediction(const BCandidates<Sample>& candidates, Candidate& best) {
    Macroblock refined = best.mb;
    const int gain = candidates.refine_bi_prediction(refined);
    if (gain == 0) return;
    // The gain is in units of the estimate, so it can be subtracted only from an estimate. Where
    // every candidate is tried, the refined one needs a trial of its own.
    const Cost cost = context_.tools.trial_every_candidate ? trials_.inter(refined, best.cost) : best.cost - gain;
    if (cost <= best.cost) best = {refined, cost};
}

template <typename Sample>
void ModeDecision<Sample>::choose_transform_size(Candidate& best) {
    if (!best.mb.permits_transform_8x8(context_.job.sequence.sps.direct_8x8_inference_flag)) return;
    if (context_.tools.rate_distortion) {
        // Set before the trial, which codes the macroblock with the transform it carries.
        best.mb.transform_8x8 = true;
        const Cost cost = trials_.inter(best.mb, best.cost);
        // Compared before best.cost is overwritten; a tie keeps the smaller transform.
        best.mb.transform_8x8 = cost < best.cost;
        best.cost = std::min(cost, best.cost);
        return;
    }

    constexpr int kFlagBits = 2;
    ScratchMacroblock<Sample> scratch;
    const dsp::Block<const Sample> source = context_.source_luma, prediction = scratch.luma();
    coder_.predictor().luma(scratch.luma(), best.mb);
    // The larger transform starts with a handicap of two bits: at lambda 10 its four sums must
    // come to at least 20 less than the other measure. Only the flag is decided here, and
    // best.cost stays as it was.
    int cost_8x8 = context_.lambda * kFlagBits;
    for (const Partition& quadrant : kQuadrants) {
        const int x = 4 * quadrant.x, y = 4 * quadrant.y;
        cost_8x8 +=
            context_.metrics.hadamard8x8_satd(&source(x, y), source.stride, &prediction(x, y), prediction.stride);
    }
    best.mb.transform_8x8 =
        cost_8x8 <= context_.metrics.of(16, 16).satd(source.data, source.stride, prediction.data, prediction.stride);
}

// The member definitions are visible only in this file, so each sample type in use must be
// instantiated here.
template class ModeDecision<uint8_t>;
template class ModeDecision<uint16_t>;

}  // namespace kvx::h264::enc
