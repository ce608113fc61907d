// Chooses the edges of the in-loop deblocking filter (SMPTE 421M 8.6, 10.10). Each slice is filtered alone.
#pragma once

#include "media/vc1/coding/macroblock.h"

namespace kvx::vc1 {

/// Follows the reconstruction of one slice: all horizontal edges that touch a row come before its vertical ones.
class LoopFilter {
public:
    LoopFilter(const Sequence& sequence, const PictureHeader& header, const MacroblockGrid& grid, const Planes& picture,
               int end_row);

    /// Call it when `row` is reconstructed. Gives the number of rows of the picture that won't change any more.
    int follow(int row);

private:
    /// A block by its column and row in one plane.
    struct Block {
        const Macroblock& macroblock;
        int index;
    };

    Block block_at(int plane, int column, int row) const;
    template <bool Vertical>
    int boundary_segments(Block before, Block behind) const;
    template <bool Vertical>
    void filter_row(int row);
    void filter_interlaced_horizontal(int row);
    void filter_interlaced_vertical(int row);

    const Kernels& kernels_ = kernels();
    const Sequence& sequence_;
    const PictureHeader& header_;
    const MacroblockGrid& grid_;
    const Planes picture_;
    const int end_row_;
};

}  // namespace kvx::vc1
