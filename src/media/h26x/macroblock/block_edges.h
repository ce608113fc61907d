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
/// has to be cleared for the macroblocks that are not intra. Each macroblock's segment stands apart too, densely: an
/// intra macroblock among inter ones then finds its neighbours unavailable in a cache line or two, where their edges,
/// last written pictures ago, would take a load from memory each.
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
        constexpr int16_t kMidGrey = 1024;
        edges_[kNoneSlot] = {.dc = kMidGrey};
        macroblock_stride_ = columns + 1;
        macroblock_segments_.resize(macroblock_stride_ * (rows + 1));
        start_segment();
    }
    void start_segment() { ++segment_; }

    Neighbours neighbours(MacroblockPosition at, int block) const {
        const auto known = [this](const BlockEdges* edges) { return edges == &edges_[kNoneSlot] ? nullptr : edges; };
        const auto [left, above_left, above] = candidates(at, block);
        return {known(left), known(above_left), known(above)};
    }

    /// The neighbours, none of them null: one slot in the margin, of no segment and with a mid-grey DC, stands for
    /// those that are not available. They are chosen without branches, which would be mispredicted as often as not
    /// among inter macroblocks.
    Neighbours candidates(MacroblockPosition at, int block) const {
        const int own = index_of(at, block);
        // The macroblocks that hold the blocks to the left and above.
        const bool chroma = is_chroma(block);
        const int left = at.column - (chroma || block % 2 == 0), above = at.row - (chroma || block / 2 == 0);
        const auto available = [this](int index, int row, int column) {
            const int kept = index & -int{macroblock_segment(row, column) == segment_};
            return &edges_[kept & -int{edges_[kept].segment == segment_}];
        };
        return {available(own - 1, at.row, left), available(own - stride_ - 1, above, left),
                available(own - stride_, above, at.column)};
    }

    BlockEdges& keep(MacroblockPosition at, int block, const CoefficientBlock& values) {
        BlockEdges& edges = edges_[index_of(at, block)];
        edges.keep(values);
        edges.segment = segment_;
        macroblock_segment(at.row, at.column) = segment_;
        return edges;
    }

    /// For an encoder that only tried the macroblock as intra.
    void forget(MacroblockPosition at) {
        for (int block = 0; block < kBlockCount; ++block) edges_[index_of(at, block)].segment = 0;
        macroblock_segment(at.row, at.column) = 0;
    }

private:
    int index_of(MacroblockPosition at, int block) const {
        if (!is_chroma(block)) return (2 * at.row + block / 2 + 1) * stride_ + 2 * at.column + block % 2 + 1;
        return chroma_start_ + (block - kLumaBlockCount) * chroma_size_ + (at.row + 1) * stride_ + at.column + 1;
    }

    /// In the top left corner of the margin, where no block is kept.
    static constexpr int kNoneSlot = 0;

    /// With a margin of one macroblock on the left and at the top, as the planes of `edges_` have.
    uint32_t& macroblock_segment(int row, int column) {
        return macroblock_segments_[(row + 1) * macroblock_stride_ + column + 1];
    }
    uint32_t macroblock_segment(int row, int column) const {
        return macroblock_segments_[(row + 1) * macroblock_stride_ + column + 1];
    }

    std::vector<BlockEdges> edges_;
    /// The segment in which a block of each macroblock was last kept, or 0.
    std::vector<uint32_t> macroblock_segments_;
    int macroblock_stride_ = 0;
    int stride_ = 0;
    int chroma_start_ = 0;
    int chroma_size_ = 0;
    uint32_t segment_ = 0;
};

}  // namespace kvx::h26x
