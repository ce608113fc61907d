// Prices a candidate by coding it for real: squared error plus lambda times the bits that CABAC would spend.
#pragma once

#include "media/h264enc/decision/thresholds.h"
#include "media/h264enc/entropy/cabac_writer.h"
#include "media/h264enc/macroblock_coding/macroblock_coder.h"

namespace kvx::h264::enc {

struct Candidate {
    Macroblock mb;
    Cost cost = kNoCost;
};

/// Only CABAC slices have trials; the others construct it without a writer and never call it.
template <typename Sample>
class Trials {
public:
    Trials(const MacroblockContext<Sample>& context, MacroblockCoder<Sample>& coder, const CabacWriter* writer)
        : context_(context), coder_(coder), writer_(writer) {}

    /// kNoCost if the distortion alone exceeds `bound`.
    Cost inter(Macroblock mb, Cost bound) {
        coder_.code(mb, Pass::kTrial);
        const Cost distortion = luma_error(0, 0, 16) + (context_.format.has_chroma() ? chroma_error() : 0);
        return distortion > bound ? kNoCost : distortion + rate(start_estimate().macroblock(placed(mb)));
    }

    Cost intra_luma(Macroblock mb) {
        coder_.code_intra_luma(mb, Pass::kTrial);
        return coded_intra_luma(mb);
    }

    /// The same for a macroblock whose luma was the last to be coded.
    Cost coded_intra_luma(const Macroblock& mb) {
        return luma_error(0, 0, 16) + rate(start_estimate().macroblock(placed(mb)));
    }

    Cost intra_chroma(Macroblock mb) {
        coder_.code_intra_chroma(mb);
        const Cost lambda = kTrialLambda[std::min(context_.chroma_qp_prime, kMaxQp)];
        return chroma_error() + lambda * start_estimate().intra_chroma(placed(mb));
    }

    /// The blocks of an intra macroblock are priced one after the other, each with the estimate that the winner of the
    /// block before has left.
    CabacEstimate start_estimate() const { return CabacEstimate(*writer_); }

    Cost intra_block(Macroblock& mb, int index, CabacEstimate& estimate, Cost bound) {
        coder_.code_intra_block(mb, index);
        const Cost distortion = luma_error(dsp::luma4x4_x(index), dsp::luma4x4_y(index), mb.transform_8x8 ? 8 : 4);
        return distortion > bound ? kNoCost : distortion + rate(estimate.intra_block(placed(mb), index));
    }

private:
    PlacedMacroblock placed(const Macroblock& mb) const {
        return {mb, coder_.residual(), context_.neighbours, context_.column};
    }

    Cost rate(int bits) const { return Cost{kTrialLambda[context_.cost_qp]} * bits; }

    Cost error(dsp::Block<const Sample> a, dsp::Block<const Sample> b, int width, int height) const {
        return kSquaredErrorWeight * context_.metrics.of(width, height).ssd(a.data, a.stride, b.data, b.stride);
    }
    Cost luma_error(int x, int y, int size) const {
        return error(context_.source_luma.at(x, y), context_.luma.at(x, y), size, size);
    }
    Cost chroma_error() const {
        const int height = context_.format.mb_height_chroma();
        return error(context_.source_chroma.plane(0), context_.chroma.plane(0), 8, height) +
               error(context_.source_chroma.plane(1), context_.chroma.plane(1), 8, height);
    }

    const MacroblockContext<Sample>& context_;
    MacroblockCoder<Sample>& coder_;
    const CabacWriter* writer_;
};

}  // namespace kvx::h264::enc
