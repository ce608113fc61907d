// Chooses how a macroblock is coded: it orders the searches, spares those without promise, and compares their results.
#pragma once

#include <optional>

#include "media/h264enc/decision/b_candidates.h"
#include "media/h264enc/decision/intra_decision.h"

namespace kvx::h264::enc {

template <typename Sample>
class ModeDecision {
public:
    /// `writer` is null in CAVLC slices.
    ModeDecision(const MacroblockContext<Sample>& context, MacroblockCoder<Sample>& coder, const CabacWriter* writer)
        : context_(context), coder_(coder), trials_(context, coder, writer) {}

    /// A skipped macroblock stands reconstructed; any other is still to be coded, except for what luma_is_coded()
    /// says.
    Macroblock decide();

    /// Whether the luma of the macroblock decided last stands coded, as MacroblockCoder::code takes it.
    bool luma_is_coded() const { return luma_is_coded_; }

    const DirectModeStatistics& direct_statistics() const { return direct_statistics_; }

private:
    using OptionalIntra = std::optional<IntraDecision<Sample>>;

    template <typename Candidates>
    Macroblock decide_inter(Candidates& candidates, InterRanking<Sample>& ranking);
    /// P_Skip or B_Skip, in a picture that repeats its reference or the mean of its two.
    Macroblock repeat();

    bool is_worth_splitting(const Candidate& whole, OptionalIntra& intra);
    void refine_bi_prediction(const BCandidates<Sample>& candidates, Candidate& best);
    void choose_transform_size(Candidate& best);
    bool is_good_enough(Cost cost) const {
        return !context_.tools.rate_distortion && cost < kGoodInterCost[context_.cost_qp];
    }

    const MacroblockContext<Sample>& context_;
    MacroblockCoder<Sample>& coder_;
    Trials<Sample> trials_;
    DirectModeStatistics direct_statistics_{};
    bool luma_is_coded_ = false;
};

}  // namespace kvx::h264::enc
