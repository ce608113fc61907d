// Prediction of an intra block's DC level, and of its first row or column, from the block left of it or above it
// (ISO/IEC 14496-2 7.4.3).
#pragma once

#include "media/h26x/macroblock/block_edges.h"

namespace kvx::mpeg4 {

/// For one block, whose neighbours are in `edges`.
class IntraPrediction {
public:
    IntraPrediction(h26x::BlockEdgeStore& edges, h26x::MacroblockPosition at, int block, int quant);

    int dc_level() const { return dc_level_; }
    /// With AC prediction, the scan that suits its direction.
    const Scan& scan() const { return from_above_ ? kAlternateHorizontalScan : kAlternateVerticalScan; }

    /// Calls `visit(index, level)` for each of the AC levels that are predicted.
    template <typename Visit>
    void for_each_ac_level(Visit visit) const {
        if (!source_) return;
        // The first row, or the first column: chosen once, by its stride, not by a branch in the loop.
        const int stride = from_above_ ? 1 : 8;
        const std::array<int16_t, 8>& levels = from_above_ ? source_->row : source_->column;
        for (int i = 1; i < 8; ++i) visit(stride * i, rescale(levels[i]));
    }

    /// Leaves the block's own, whole levels to the blocks after it.
    void keep(const CoefficientBlock& levels) const;

private:
    int rescale(int level) const;

    h26x::BlockEdgeStore& edges_;
    h26x::MacroblockPosition at_;
    int block_;
    int quant_;
    int dc_scaler_;
    bool from_above_;
    const h26x::BlockEdges* source_;
    int dc_level_;
};

}  // namespace kvx::mpeg4
