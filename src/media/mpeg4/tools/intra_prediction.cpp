#include "media/mpeg4/tools/intra_prediction.h"

#include <algorithm>

#include "primitives/video/h263/rounded_division.h"
#include "primitives/video/mpeg4/quantisation.h"

namespace kvx::mpeg4 {
namespace {

int dc_of(const h26x::BlockEdges* edges) {
    constexpr int kMidGrey = 1024;
    return edges ? edges->dc : kMidGrey;
}

}  // namespace

IntraPrediction::IntraPrediction(h26x::BlockEdgeStore& edges, h26x::MacroblockPosition at, int block, int quant)
    : edges_(edges), at_(at), block_(block), quant_(quant), dc_scaler_(dc_scaler_mpeg4(quant, h26x::is_chroma(block))) {
    const auto [left, above_left, above] = edges.neighbours(at, block);
    from_above_ = std::abs(dc_of(left) - dc_of(above_left)) < std::abs(dc_of(above_left) - dc_of(above));
    source_ = from_above_ ? above : left;
    dc_level_ = divide_rounded(dc_of(source_), dc_scaler_);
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
