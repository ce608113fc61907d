// The macroblocks around the one being parsed (6.4.8 to 6.4.12).
#pragma once

#include "media/h264dec/macroblocks/macroblock_grid.h"
#include "primitives/video/h264/intra_prediction.h"

namespace kvx::h264 {

/// A block of some macroblock.
struct BlockRef {
    const Macroblock& mb;
    int block;
};

/// No pointer is ever null: kUnavailableMacroblock stands in. In an MBAFF frame, a neighbour of the other kind (field
/// beside frame) is replaced by a record made to look like one of the current kind, with its rows rearranged and its
/// motion rescaled. So nothing else in parsing or motion prediction knows of MBAFF.
class Neighbourhood {
public:
    /// `chroma_columns` and `chroma_rows` are the size of a chroma macroblock in 4x4 blocks.
    Neighbourhood(int chroma_columns, int chroma_rows) : chroma_columns_(chroma_columns), chroma_rows_(chroma_rows) {}

    /// For pictures without pairs.
    void locate(const MacroblockGrid& grid, MacroblockPosition at, int slice) {
        const Macroblock* const row_above = &grid.at(at.x, at.y - 1);
        left = left_diagonal_ = left_halves_[0] = left_halves_[1] = in_slice(grid.at(at.x - 1, at.y), slice);
        above_left = in_slice(row_above[-1], slice);
        above = in_slice(row_above[0], slice);
        above_right = in_slice(row_above[1], slice);
    }

    /// For MBAFF frames. It finds `left` and `above` as they are, which is enough for mb_skip_flag.
    void locate_in_pair(const MacroblockGrid& grid, MacroblockPosition at, int slice, bool field);
    /// Completes locate_in_pair().
    void adapt_to_pair(const MacroblockGrid& grid, MacroblockPosition at, int slice, bool field);

    /// The block left of block `block` of `mb` in a plane that is `columns` blocks wide.
    BlockRef left_of(const Macroblock& mb, int block, int columns = 4) const {
        return (block & 3) != 0 ? BlockRef{mb, block - 1} : BlockRef{*left, block + columns - 1};
    }

    /// The block above it in a plane that is `rows` blocks high.
    BlockRef above_of(const Macroblock& mb, int block, int rows = 4) const {
        return block >= 4 ? BlockRef{mb, block - 4} : BlockRef{*above, block + 4 * (rows - 1)};
    }

    /// The luma block above and left of it. Only its motion is valid.
    BlockRef above_left_of(const Macroblock& mb, int block) const {
        if ((block & 3) != 0) return above_of(mb, block - 1);
        return block == 0 ? BlockRef{*above_left, 15} : BlockRef{*left_diagonal_, block - 1};
    }

    /// The neighbours whose samples intra prediction may use.
    dsp::Neighbours for_intra_prediction(bool constrained_intra_pred) const;

    static const Macroblock* in_slice(const Macroblock& mb, int slice) {
        return mb.slice == slice ? &mb : &kUnavailableMacroblock;
    }

    const Macroblock* left = &kUnavailableMacroblock;
    const Macroblock* above = &kUnavailableMacroblock;
    const Macroblock* above_right = &kUnavailableMacroblock;
    const Macroblock* above_left = &kUnavailableMacroblock;

private:
    void merge_left_pair(const Macroblock& top, const Macroblock& bottom, bool field, bool is_bottom);

    int chroma_columns_;
    int chroma_rows_;
    /// Holds the samples that touch the corners of the left blocks; among field rows they aren't those beside them.
    const Macroblock* left_diagonal_ = &kUnavailableMacroblock;
    /// The macroblocks that supply the left samples: of the upper and lower half, or of alternate rows.
    std::array<const Macroblock*, 2> left_halves_{};
    bool left_interleaved_ = false;

    struct {
        Macroblock left, left_diagonal, above, above_right, above_left;
    } adapted_;
};

}  // namespace kvx::h264
