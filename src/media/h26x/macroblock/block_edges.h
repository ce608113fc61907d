// The first row and column of each intra block's coefficients, from which the blocks right of it and below it are
// predicted (H.263 Annex I, ISO/IEC 14496-2 7.4.3).
#pragma once

#include <vector>

#include "media/h26x/macroblock/macroblock.h"

namespace kvx::h26x {

struct BlockEdges {
    void keep(const CoefficientBlock& block) {
        for (int i = 0; i < 8; ++i) {
            row[i] = block[i];
            column[i] = block[8 * i];
        }
    }

    std::array<int16_t, 8> row;
    std::array<int16_t, 8> column;
    int16_t dc;  ///< Reconstructed, where `row` and `column` hold levels.
    uint8_t quant;
    uint32_t segment = 0;
};

/// Only blocks that were kept since the segment (picture, GOB or video packet) began serve as predictors, so nothing
/// has to be cleared for the macroblocks that are not intra.
class BlockEdgeStore {
public:
    struct Neighbours {
        const BlockEdges *left, *above_left, *above;  ///< Null where not available.
    };

    void start_picture(int columns, int rows) {
        // Each plane has a margin of one block on the left and at the top.
        stride_ = 2 * columns + 1;
        chroma_start_ = stride_ * (2 * rows + 1);
        chroma_size_ = stride_ * (rows + 1);
        edges_.resize(chroma_start_ + 2 * chroma_size_);
        start_segment();
    }
    void start_segment() { ++segment_; }

    Neighbours neighbours(MacroblockPosition at, int block) const {
        const BlockEdges* own = &edges_[index_of(at, block)];
        const auto available = [this](const BlockEdges* edges) { return edges->segment == segment_ ? edges : nullptr; };
        return {available(own - 1), available(own - stride_ - 1), available(own - stride_)};
    }

    BlockEdges& keep(MacroblockPosition at, int block, const CoefficientBlock& values) {
        BlockEdges& edges = edges_[index_of(at, block)];
        edges.keep(values);
        edges.segment = segment_;
        return edges;
    }

    /// For an encoder that only tried the macroblock as intra.
    void forget(MacroblockPosition at) {
        for (int block = 0; block < kBlockCount; ++block) edges_[index_of(at, block)].segment = 0;
    }

private:
    int index_of(MacroblockPosition at, int block) const {
        if (!is_chroma(block)) return (2 * at.row + block / 2 + 1) * stride_ + 2 * at.column + block % 2 + 1;
        return chroma_start_ + (block - kLumaBlockCount) * chroma_size_ + (at.row + 1) * stride_ + at.column + 1;
    }

    std::vector<BlockEdges> edges_;
    int stride_ = 0;
    int chroma_start_ = 0;
    int chroma_size_ = 0;
    uint32_t segment_ = 0;
};

}  // namespace kvx::h26x
