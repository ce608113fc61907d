// Chooses the intra type and the intra prediction modes of a macroblock.
#pragma once

#include "media/h264enc/decision/trials.h"

namespace kvx::h264::enc {

/// Lives for one macroblock. It prices Intra_16x16 when it is made, and smaller blocks on request.
template <typename Sample>
class IntraDecision {
public:
    IntraDecision(const MacroblockContext<Sample>& context, MacroblockCoder<Sample>& coder, Trials<Sample>& trials);

    /// Of the best intra candidate so far, to compare with an inter cost.
    Cost cost() const { return best_.cost + overhead_; }

    /// Tries Intra_8x8 and Intra_4x4 if there is detail, and hope of getting below `rival`.
    void try_smaller_blocks(Cost rival);

    /// The best candidate, complete with its chroma mode.
    Macroblock finish();

    /// Whether the best candidate's luma was the last to be coded, so that it stands in the reconstruction and the
    /// residual as a trial without trellis left it.
    bool luma_is_coded() const { return luma_is_coded_; }

private:
    Cost choose_chroma_mode();
    void choose_16x16_mode();
    bool has_detail() const;

    /// Gives up, with a cost above `bound`, as soon as that is certain.
    template <int Size>
    Candidate choose_block_modes(Cost bound);
    template <int Size>
    Cost choose_mode_by_estimate(Macroblock& mb, int index);
    template <int Size>
    Cost choose_mode_by_trial(Macroblock& mb, int index, CabacEstimate& estimate);

    const MacroblockContext<Sample>& context_;
    MacroblockCoder<Sample>& coder_;
    Trials<Sample>& trials_;
    Candidate best_;     ///< Its cost is that of luma alone.
    Cost overhead_ = 0;  ///< Chroma, and the longer mb_type of B slices.
    bool has_chroma_mode_ = false;
    bool luma_is_coded_ = false;
};

}  // namespace kvx::h264::enc
