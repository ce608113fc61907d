#include "media/mpeg4/tools/intra_prediction.h"

#include <algorithm>

#include "primitives/video/h263/rounded_division.h"
#include "primitives/video/mpeg4/quantisation.h"

namespace kvx::mpeg4 {

IntraPrediction::IntraPrediction(h26x::BlockEdgeStore& edges, h26x::MacroblockPosition at, int block, int quant)
    : edges_(edges), at_(at), block_(block), quant_(quant), dc_scaler_(dc_scaler_mpeg4(quant, h26x::is_chroma(block))) {
    // Where a neighbour is missing, its candidate has a mid-grey DC, and no segment.
    const auto [left, above_left, above] = edges.candidates(at, block);
    from_above_ = std::abs(left->dc - above_left->dc) < std::abs(above_left->dc - above->dc);
    dc_level_ = divide_rounded<int>(from_above_ ? above->dc : left->dc, dc_scaler_);
    source_ = from_above_ ? above : left;
    if (source_->segment == 0) source_ = nullptr;
}

int IntraPrediction::rescale(int level) const {
    return source_->quant == quant_ ? level : divide_rounded(level * source_->quant, quant_);
}

void IntraPrediction::keep(const CoefficientBlock& levels) const {
    h26x::BlockEdges& own = edges_.keep(at_, block_, levels);
    own.dc = static_cast<int16_t>(std::clamp(levels[0] * dc_scaler_, 0, kMaxCoefficient));
    own.quant = static_cast<uint8_t>(quant_);
}

}  // namespace kvx::mpeg4
