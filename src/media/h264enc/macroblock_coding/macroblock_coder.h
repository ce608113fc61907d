// Codes a macroblock whose prediction has been chosen: predicts it, quantises its residual and reconstructs it. A trial
// of the mode decision is the same coding, done again later if it wins.
#pragma once

#include "media/h264enc/macroblock_coding/inter_prediction.h"
#include "media/h264enc/macroblock_coding/residual_coder.h"

namespace kvx::h264::enc {

enum class Pass { kTrial, kFinal };

template <typename Sample>
class MacroblockCoder {
public:
    MacroblockCoder(const MacroblockContext<Sample>& context, const CabacContexts& contexts)
        : context_(context), predictor_(context), residual_coder_(context, contexts) {}

    const InterPredictor<Sample>& predictor() const { return predictor_; }
    ResidualCoder<Sample>& residual_coder() { return residual_coder_; }
    const Residual& residual() const { return residual_coder_.residual(); }

    /// An inter macroblock that is left with nothing but what a skipped one implies becomes one. `luma_is_coded` says
    /// that the luma blocks of an Intra_NxN `mb` were the last coded, as a trial codes them: they are coded again only
    /// where this pass quantises otherwise.
    void code(Macroblock& mb, Pass pass, bool luma_is_coded = false);

    void code_intra_luma(Macroblock& mb, Pass pass);
    void code_intra_chroma(Macroblock& mb);

    /// Predicts and codes the Intra_4x4 or Intra_8x8 block that starts with luma4x4BlkIdx `index`, after
    /// ResidualCoder::start_luma.
    void code_intra_block(Macroblock& mb, int index);

    /// Whether the residual of the skipped macroblock `mb` is negligible. If so, it stands reconstructed.
    bool can_skip(const Macroblock& mb);
    /// The skipped macroblock `mb` stands reconstructed, whatever its residual.
    void skip(const Macroblock& mb);

private:
    void code_inter(Macroblock& mb, Pass pass);
    bool is_implied_by_skip(const Macroblock& mb) const;
    bool uses_trellis(const Macroblock& mb, Pass pass) const;

    const MacroblockContext<Sample>& context_;
    InterPredictor<Sample> predictor_;
    ResidualCoder<Sample> residual_coder_;
};

}  // namespace kvx::h264::enc
