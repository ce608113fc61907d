#include "media/mpeg4/tools/intra_prediction.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "primitives/video/h263/rounded_division.h"
#include "primitives/video/mpeg4/quantisation.h"

namespace kvx::mpeg4 {
namespace {

/// A DC scaler with 2^32 / scaler rounded up. For a dividend x, x * reciprocal >> 32 is x / scaler but for an error of
/// x * (reciprocal * scaler - 2^32) / 2^32 / scaler, which stays below 1 / scaler, and so leaves the quotient whole,
/// while x * scaler < 2^32: as it is for every kept DC with every scaler, which lies below 1024.
struct DcScaler {
    int scaler;
    uint64_t reciprocal;

    /// A kept DC, of 0..kMaxCoefficient, divided and rounded.
    constexpr int divide(int dc) const { return static_cast<int>((dc + scaler / 2) * reciprocal >> 32); }
};

constexpr DcScaler dc_scaler(int quant, bool chroma) {
    const int scaler = dc_scaler_mpeg4(quant, chroma);
    return {scaler, ((uint64_t{1} << 32) + scaler - 1) / scaler};
}

/// By chroma and quantiser; the larger quantisers of video of more than 8 bits have theirs worked out.
constexpr int kTabledQuants = 32;
constexpr auto kDcScalers = [] {
    std::array<std::array<DcScaler, kTabledQuants>, 2> scalers{};
    for (const bool chroma : {false, true})
        for (int quant = 1; quant < kTabledQuants; ++quant) scalers[chroma][quant] = dc_scaler(quant, chroma);
    return scalers;
}();

/// Whether every tabled reciprocal meets that bound for the largest dividend, a kept DC and half the scaler: then
/// `divide` equals `divide_rounded` for every kept DC.
constexpr bool divides_every_dc_exactly() {
    for (const auto& scalers : kDcScalers)
        for (int quant = 1; quant < kTabledQuants; ++quant) {
            const DcScaler& scaler = scalers[quant];
            const uint64_t error = scaler.reciprocal * static_cast<uint64_t>(scaler.scaler) - (uint64_t{1} << 32);
            if (static_cast<uint64_t>(kMaxCoefficient + scaler.scaler / 2) * error >= (uint64_t{1} << 32)) return false;
        }
    return true;
}
static_assert(divides_every_dc_exactly());

}  // namespace

IntraPrediction::IntraPrediction(h26x::BlockEdgeStore& edges, h26x::MacroblockPosition at, int block, int quant)
    : edges_(edges), at_(at), block_(block), quant_(quant) {
    const bool chroma = h26x::is_chroma(block);
    const DcScaler scaler = quant < kTabledQuants ? kDcScalers[chroma][quant] : dc_scaler(quant, chroma);
    dc_scaler_ = scaler.scaler;
    // Where a neighbour is missing, its candidate has a mid-grey DC, and no segment.
    const auto [left, above_left, above] = edges.candidates(at, block);
    from_above_ = std::abs(left->dc - above_left->dc) < std::abs(above_left->dc - above->dc);
    // The direction follows the picture and changes as often as not, so the source is looked up, not branched to.
    const std::array<const h26x::BlockEdges*, 2> sources = {left, above};
    source_ = sources[from_above_];
    dc_level_ = scaler.divide(source_->dc);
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
