/*
 * Finds the neighbours of a macroblock in an MBAFF frame and makes those of the other kind
 * readable as if they were of its own. adapt_to_pair() must follow locate_in_pair() with the same
 * arguments, because it starts from the `left` and `above` found there. Converted copies live in
 * `adapted_` until a later call overwrites them. for_intra_prediction() reduces the kinds of the
 * neighbours to a set of usable sides.
 */
#include "media/h264dec/macroblocks/neighbourhood.h"

namespace kvx::h264 {
namespace {

/// Copies the motion of one block to a record of the other kind: a field has half the lines of a frame, and twice the
/// reference pictures (8.4.1.3.2).
void convert_motion(BlockRef source, Macroblock& target, int block) {
    for (int list = 0; list < 2; ++list) {
        const ListMotion& from = source.mb.motion[list];
        MotionVector mv = from.mv[source.block];
        int ref_idx = from.ref_idx[source.block];
        DifferenceSize mvd = from.mvd[source.block];
        // A negative ref_idx is a marker and stays as it is. From field to frame, ref_idx 3 and y
        // 5 become 1 and 10; from frame to field, ref_idx 1 and y -5 become 2 and -2.
        if (ref_idx >= 0) {
            mv = MotionVector::of(mv.x, source.mb.field ? mv.y * 2 : mv.y / 2);
            ref_idx = source.mb.field ? ref_idx >> 1 : ref_idx * 2;
            mvd.y = source.mb.field ? mvd.y * 2 : mvd.y >> 1;
        }
        ListMotion& to = target.motion[list];
        to.mv[block] = mv;
        to.ref_idx[block] = static_cast<int8_t>(ref_idx);
        to.mvd[block] = mvd;
    }
}

/// Copies what describes a macroblock as a whole.
void copy_summary(const Macroblock& source, Macroblock& target) {
    target.kind = source.kind;
    target.transform_8x8 = source.transform_8x8;
    target.coded_block_pattern = source.coded_block_pattern;
    target.intra_chroma_mode = source.intra_chroma_mode;
    target.direct_blocks = source.direct_blocks;
    target.dc_total_coeff = source.dc_total_coeff;
}

// An unavailable macroblock never differs, so kUnavailableMacroblock is passed on without a copy.
bool differs_in_kind(const Macroblock& mb, bool field) {
    return mb.is_available() && mb.field != field;
}

/// `source` as a diagonal neighbour, of which only block `block` is seen, as block `seen_as`.
const Macroblock* adapt_corner(const Macroblock& source, int block, int seen_as, bool field, Macroblock& storage) {
    if (!differs_in_kind(source, field)) return &source;
    storage.kind = source.kind;
    convert_motion({source, block}, storage, seen_as);
    return &storage;
}

/// The macroblock of the pair above pair row `top_row`, in column `x`, that continues the current one upwards.
const Macroblock* from_pair_above(const MacroblockGrid& grid, int x, int top_row, int slice, bool top_field) {
    // Testing the bottom macroblock covers the top one too, as a pair lies within one slice.
    const Macroblock* const bottom = Neighbourhood::in_slice(grid.at(x, top_row - 1), slice);
    return top_field && bottom->field ? &grid.at(x, top_row - 2) : bottom;
}

}  // namespace

// Table 6-4
void Neighbourhood::locate_in_pair(const MacroblockGrid& grid, MacroblockPosition at, int slice, bool field) {
    const int top_row = at.y & ~1;
    const bool is_bottom = at.y & 1;
    left = in_slice(grid.at(at.x - 1, at.y), slice);
    if (differs_in_kind(*left, field)) left = &grid.at(at.x - 1, top_row);
    above = is_bottom && !field ? &grid.at(at.x, top_row)
                                : from_pair_above(grid, at.x, top_row, slice, field && !is_bottom);
}

void Neighbourhood::adapt_to_pair(const MacroblockGrid& grid, MacroblockPosition at, int slice, bool field) {
    const int top_row = at.y & ~1;
    const bool is_bottom = at.y & 1;
    const Macroblock& left_top = *in_slice(grid.at(at.x - 1, top_row), slice);
    const Macroblock& left_bottom = *in_slice(grid.at(at.x - 1, top_row + 1), slice);

    // The pair to the right is decoded later, so a bottom frame macroblock has nothing above
    // right. above_left_of() reads block 15 here, hence block 7 is stored under that number.
    if (is_bottom && !field) {
        above_right = &kUnavailableMacroblock;
        // Line 15 of a field pair is line 7 of its bottom macroblock.
        above_left = left_top.field ? adapt_corner(left_bottom, 7, 15, field, adapted_.above_left) : &left_top;
    } else {
        const auto corner = [&](int x, int block, Macroblock& storage) {
            return adapt_corner(*from_pair_above(grid, x, top_row, slice, field && !is_bottom), block, block, field,
                                storage);
        };
        above_right = corner(at.x + 1, 12, adapted_.above_right);
        above_left = corner(at.x - 1, 15, adapted_.above_left);
    }

    // above_of() reads only the lowest row from `above`, so motion is converted for blocks 12 to
    // 15 alone.
    if (differs_in_kind(*above, field)) {
        copy_summary(*above, adapted_.above);
        adapted_.above.intra_modes = above->intra_modes;
        adapted_.above.total_coeff = above->total_coeff;
        for (int block = 12; block < 16; ++block) convert_motion({*above, block}, adapted_.above, block);
        above = &adapted_.above;
    }

    left_interleaved_ = left_top.field && !field;
    if (differs_in_kind(left_top, field)) {
        merge_left_pair(left_top, left_bottom, field, is_bottom);
    } else {
        left_diagonal_ = left_halves_[0] = left_halves_[1] = left;
    }
}

void Neighbourhood::merge_left_pair(const Macroblock& top, const Macroblock& bottom, bool field, bool is_bottom) {
    // The block beside line `y` of a plane of `columns` x `rows` blocks.
    const auto beside = [&](int y, int columns, int rows) {
        const int height = 4 * rows;
        const bool in_bottom = field ? 2 * y >= height : y & 1;
        const int line = field ? (2 * y) & (height - 1) : (y + is_bottom * height) >> 1;
        return BlockRef{in_bottom ? bottom : top, (line & ~3) + columns - 1};
    };

    Macroblock& merged = adapted_.left;
    copy_summary(top, merged);
    merged.coded_block_pattern &= ~15;
    merged.direct_blocks = 0;
    for (int row = 0; row < 4; ++row) {
        const int block = 4 * row + 3;
        const BlockRef source = beside(4 * row, 4, 4);
        convert_motion(source, merged, block);
        merged.intra_modes[block] = source.mb.intra_modes[source.block];
        merged.total_coeff[0][block] = source.mb.total_coeff[0][source.block];
        merged.direct_blocks |= (source.mb.direct_blocks >> source.block & 1) << block;
        // Rows 0 and 1 share a quadrant, as do rows 2 and 3, so the even rows give both bits.
        if (row % 2 == 0)
            merged.coded_block_pattern |= (source.mb.coded_block_pattern >> quadrant_of(source.block) & 1)
                                          << quadrant_of(block);
        if (row < 3) convert_motion(beside(4 * row + 3, 4, 4), adapted_.left_diagonal, block);
    }
    for (int row = 0; row < chroma_rows_; ++row) {
        const BlockRef source = beside(4 * row, chroma_columns_, chroma_rows_);
        for (int plane = 1; plane < 3; ++plane)
            merged.total_coeff[plane][4 * row + chroma_columns_ - 1] = source.mb.total_coeff[plane][source.block];
    }
    left = &merged;
    left_diagonal_ = &adapted_.left_diagonal;
    left_halves_ = {&top, &bottom};
}

dsp::Neighbours Neighbourhood::for_intra_prediction(bool constrained_intra_pred) const {
    // The comparison relies on the order of MacroblockKind: under constrained_intra_pred nothing
    // after kPcm may be used, otherwise nothing after kSkipped.
    const MacroblockKind last_usable = constrained_intra_pred ? MacroblockKind::kPcm : MacroblockKind::kSkipped;
    const auto if_usable = [&](const Macroblock* mb, dsp::Neighbours side) {
        return mb->kind <= last_usable ? side : 0;
    };
    dsp::Neighbours left_side =
        if_usable(left_halves_[0], dsp::kLeftUpperHalf) | if_usable(left_halves_[1], dsp::kLeftLowerHalf);
    // With alternate rows from two macroblocks, one that is unusable leaves gaps in both halves,
    // so a single half flag would be wrong and the whole side is dropped.
    if (left_interleaved_ && left_side != dsp::kLeft) left_side = 0;
    return left_side | if_usable(above, dsp::kAbove) | if_usable(above_left, dsp::kAboveLeft) |
           if_usable(above_right, dsp::kAboveRight);
}

}  // namespace kvx::h264
