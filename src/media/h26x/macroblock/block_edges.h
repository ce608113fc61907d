// The first row and column of each intra block's coefficients, from which the blocks right of it and below it are
// predicted (H.263 Annex I, ISO/IEC 14496-2 7.4.3).
#pragma once

#include <utility>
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
    /// Where it was kept, in the grid of blocks of its plane. Pictures of 8191 lines at most have 1024 rows of blocks.
    int16_t grid_row = 0;
    uint32_t segment = 0;
};

/// Only blocks that were kept since the segment (picture, GOB or video packet) began serve as predictors, so nothing
/// has to be cleared for the macroblocks that are not intra.
///
/// A segment goes through its macroblocks in raster order, so blocks are kept only for the rows that prediction can
/// still reach: those of the macroblock at hand and of the one above. The few rows of slots serve again and again and
/// stay in the processor's cache, where slots for the whole picture, last written pictures ago and often by another
/// thread, would take a load from memory each. A slot tells the row that it holds.
class BlockEdgeStore {
public:
    struct Neighbours {
        const BlockEdges *left, *above_left, *above;  ///< Null where not available.
    };

    void start_picture(int columns) {
        // Each row of slots has a margin of one block on the left, where nothing is kept.
        stride_ = 2 * columns + 1;
        chroma_start_ = kFirstSlot + kLumaRows * stride_;
        edges_.resize(chroma_start_ + 2 * kChromaRows * stride_);
        constexpr int16_t kMidGrey = 1024;
        edges_[kNoneSlot] = {.dc = kMidGrey};
        start_segment();
    }
    void start_segment() { ++segment_; }

    Neighbours neighbours(MacroblockPosition at, int block) const {
        const auto known = [this](const BlockEdges* edges) { return edges == &edges_[kNoneSlot] ? nullptr : edges; };
        const auto [left, above_left, above] = candidates(at, block);
        return {known(left), known(above_left), known(above)};
    }

    /// The neighbours, none of them null: one slot, of no segment and with a mid-grey DC, stands for those that are
    /// not available. They are chosen without branches, which would be mispredicted as often as not among inter
    /// macroblocks.
    Neighbours candidates(MacroblockPosition at, int block) const {
        const auto [y, x] = place_of(at, block);
        const int own = slot(block, y, x), up = slot(block, y - 1, x);
        const auto available = [this](int index, int y) {
            const BlockEdges& edges = edges_[index];
            return &edges_[index & -int{(edges.segment == segment_) & (edges.grid_row == y)}];
        };
        return {available(own - 1, y), available(up - 1, y - 1), available(up, y - 1)};
    }

    BlockEdges& keep(MacroblockPosition at, int block, const CoefficientBlock& values) {
        const auto [y, x] = place_of(at, block);
        BlockEdges& edges = edges_[slot(block, y, x)];
        edges.keep(values);
        edges.grid_row = static_cast<int16_t>(y);
        edges.segment = segment_;
        return edges;
    }

    /// For an encoder that only tried the macroblock as intra.
    void forget(MacroblockPosition at) {
        for (int block = 0; block < kBlockCount; ++block) {
            const auto [y, x] = place_of(at, block);
            edges_[slot(block, y, x)].segment = 0;
        }
    }

private:
    /// Luma has two rows of blocks a macroblock, and each chroma plane one: so many rows of slots hold those of two
    /// rows of macroblocks.
    static constexpr int kLumaRows = 4, kChromaRows = 2;

    /// In the grid of blocks of the block's plane.
    static std::pair<int, int> place_of(MacroblockPosition at, int block) {
        if (is_chroma(block)) return {at.row, at.column};
        return {2 * at.row + block / 2, 2 * at.column + block % 2};
    }

    /// `x` may be the margin's -1, and `y` any row.
    int slot(int block, int y, int x) const {
        if (!is_chroma(block)) return kFirstSlot + (y & (kLumaRows - 1)) * stride_ + x + 1;
        return chroma_start_ + ((block - kLumaBlockCount) * kChromaRows + (y & (kChromaRows - 1))) * stride_ + x + 1;
    }

    /// Apart from the rows of slots.
    static constexpr int kNoneSlot = 0, kFirstSlot = 1;

    std::vector<BlockEdges> edges_;
    int stride_ = 0;
    int chroma_start_ = 0;
    uint32_t segment_ = 0;
};

}  // namespace kvx::h26x
