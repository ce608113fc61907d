/*
 * Smooths block edges some rows behind the reconstruction. `follow` is called for each macroblock
 * row in order; it filters horizontal edges one row back and vertical edges two rows back, and the
 * last row catches up with both. Progressive and field pictures may skip segments, by motion and
 * coefficients in P pictures, while interlaced frames filter whole boundaries and work on each
 * field's lines separately.
 */
#include "media/vc1/coding/loop_filter.h"

namespace kvx::vc1 {
namespace {

template <bool Vertical>
bool is_split(Transform transform) {
    // Transforms are tested as bit masks. A 4x8 transform has an inner vertical edge, an 8x4 one
    // an inner horizontal edge.
    return transform & (Vertical ? k4x8 : k8x4);
}

/// The segments along which the first (left or upper) or the second half of a block has coefficients.
template <bool Vertical>
int coded_segments(int quarters, int half) {
    // Bits 3 and 2 of `quarters` are the upper left and right quarter, bits 1 and 0 the lower
    // ones. With 0b1010, both left quarters, the left half gives both segments of a vertical edge
    // and the right half gives none.
    if (!Vertical) return quarters >> (2 - 2 * half) & 3;
    quarters >>= 1 - half;
    return (quarters >> 1 & kFirstSegment) | (quarters & kSecondSegment);
}

}  // namespace

LoopFilter::LoopFilter(const Sequence& sequence, const PictureHeader& header, const MacroblockGrid& grid,
                       const Planes& picture, int end_row)
    : sequence_(sequence), header_(header), grid_(grid), picture_(picture), end_row_(end_row) {}

int LoopFilter::follow(int row) {
    const bool is_last = row == end_row_ - 1, interlaced = header_.fcm == FrameCoding::kInterlacedFrame;
    if (!sequence_.loopfilter) return is_last ? end_row_ : row;
    // A row's lower boundary also changes the row below, so that must be reconstructed first. With
    // `slice_top` 0 and `end_row_` 5, row 3 filters horizontal edges of row 2 and vertical ones of
    // row 1, and returns 2; row 4 filters horizontal edges of rows 3 and 4 and vertical ones of
    // rows 2 to 4, and returns 5.
    for (int y = std::max(row - 1, grid_.slice_top); y < (is_last ? end_row_ : row); ++y)
        interlaced ? filter_interlaced_horizontal(y) : filter_row<false>(y);
    for (int y = std::max(row - 2, grid_.slice_top); y < (is_last ? end_row_ : row - 1); ++y)
        interlaced ? filter_interlaced_vertical(y) : filter_row<true>(y);
    return is_last ? end_row_ : std::max(row - 1, grid_.slice_top);
}

inline LoopFilter::Block LoopFilter::block_at(int plane, int column, int row) const {
    if (plane > 0) return {grid_.at(column, row), 3 + plane};
    // Luma column 5 and row 2 count blocks, and lead to macroblock (2, 1) and its block 1.
    return {grid_.at(column >> 1, row >> 1), (column & 1) + 2 * (row & 1)};
}

template <bool Vertical>
inline int LoopFilter::boundary_segments(Block before, Block behind) const {
    if (header_.type != PictureType::kP) return kBothSegments;
    const auto vector = [](Block block) {
        return block.index < 4 ? block.macroblock.vectors[kForward][block.index] : block.macroblock.chroma_vector;
    };
    // Where the prediction differs across the boundary, all of it is filtered. Where it is the
    // same, coefficients decide for each segment.
    if (before.macroblock.is_intra(before.index) || behind.macroblock.is_intra(behind.index) ||
        vector(before) != vector(behind) ||
        before.macroblock.is_opposite(kForward, before.index) != behind.macroblock.is_opposite(kForward, behind.index))
        return kBothSegments;

    // The main profile has two exceptions (8.6.4.1): one by the picture's first block, and one for 4x4 transforms.
    const bool is_main = sequence_.profile == Profile::kMain;
    // This looks at the first block of the whole picture, not at one beside the boundary. A
    // macroblock with four vectors behind the boundary still goes by its coefficients.
    if (is_main && grid_.at(0, 0).is_intra(0) && !behind.macroblock.four_vectors) return kBothSegments;
    const auto quarters = [&](Block block) -> int {
        return is_main && block.macroblock.transform[block.index] == k4x4
                   ? kAllQuarters
                   : block.macroblock.coded_quarters[block.index];
    };
    // Only the halves that touch the boundary count: the right or lower one of `before`, the left
    // or upper one of `behind`. Coefficients on either side are enough.
    return coded_segments<Vertical>(quarters(before), 1) | coded_segments<Vertical>(quarters(behind), 0);
}

/// Each block's lower or right boundary, and then the edge between its sub-blocks.
template <bool Vertical>
void LoopFilter::filter_row(int row) {
    Kernels::EdgeFilter* const filter = Vertical ? kernels_.deblock_vertical_edge : kernels_.deblock_horizontal_edge;
    const bool has_inner_edges = header_.type == PictureType::kP || header_.is_field();
    for (int plane = 0; plane < 3; ++plane) {
        const int scale = plane ? 1 : 2;
        const Plane<uint8_t> samples = picture_[plane];
        const ptrdiff_t across = Vertical ? 1 : samples.stride;
        for (int y = scale * row; y < scale * (row + 1); ++y) {
            for (int x = 0; x < scale * grid_.width; ++x) {
                const Block block = block_at(plane, x, y);
                uint8_t* const origin = &samples.at(8 * x, 8 * y);
                // The right edge of the picture and the lower edge of the last row have no block
                // behind them.
                if (Vertical ? x + 1 < scale * grid_.width : y + 1 < scale * end_row_) {
                    const int segments =
                        boundary_segments<Vertical>(block, block_at(plane, x + Vertical, y + !Vertical));
                    if (segments) filter(origin + 8 * across, samples.stride, header_.pquant, segments);
                }
                if (has_inner_edges && is_split<Vertical>(block.macroblock.transform[block.index])) {
                    const int quarters = block.macroblock.coded_quarters[block.index];
                    filter(origin + 4 * across, samples.stride, header_.pquant,
                           coded_segments<Vertical>(quarters, 0) | coded_segments<Vertical>(quarters, 1));
                }
            }
        }
    }
}

/// Each field is filtered by itself, from top to bottom. An edge is left out if its filter would leave the slice.
void LoopFilter::filter_interlaced_horizontal(int row) {
    const bool is_first = row == grid_.slice_top, is_last = row == end_row_ - 1;
    for (int x = 0; x < grid_.width; ++x) {
        const Macroblock& macroblock = grid_.at(x, row);
        for (int block = 0; block < kBlockCount; ++block) {
            const Plane<uint8_t> samples = block_samples(picture_, x, row, block, macroblock.fieldtx);
            // A luma block of a field-transformed macroblock has lines of one field only, and
            // `samples` steps through them. Other blocks alternate between the fields, so each
            // field is filtered with twice the stride.
            const bool one_field = macroblock.fieldtx && block < 4;
            const auto filter = [&](int line) {
                const ptrdiff_t step = one_field ? samples.stride : 2 * samples.stride;
                for (int field = 0; field < (one_field ? 1 : 2); ++field)
                    kernels_.deblock_horizontal_edge(samples.row(line + field), step, header_.pquant, kBothSegments);
            };
            const bool at_top = is_first && block != 2 && block != 3, at_bottom = is_last && (one_field || block >= 2);
            if (is_split<false>(macroblock.transform[block]) && (one_field || !(at_top || at_bottom))) filter(4);
            if (!at_bottom) filter(8);
        }
    }
}

void LoopFilter::filter_interlaced_vertical(int row) {
    for (int x = 0; x < grid_.width; ++x) {
        const Macroblock& macroblock = grid_.at(x, row);
        for (int block = 0; block < kBlockCount; ++block) {
            const Plane<uint8_t> samples = block_samples(picture_, x, row, block, macroblock.fieldtx);
            const auto filter = [&](int column) {
                if (macroblock.fieldtx && block < 4)
                    return kernels_.deblock_vertical_edge(samples.data + column, samples.stride, header_.pquant,
                                                          kBothSegments);
                // Each field has four of the block's eight lines, which is one segment's length,
                // so only the first segment is filtered for each.
                for (const int field : {0, 1})
                    kernels_.deblock_vertical_edge(&samples.at(column, field), 2 * samples.stride, header_.pquant,
                                                   kFirstSegment);
            };
            if (is_split<true>(macroblock.transform[block])) filter(4);
            // The right boundary of blocks 0 and 2 lies inside the macroblock, so it is filtered
            // even in the last column.
            if (x + 1 < grid_.width || block == 0 || block == 2) filter(8);
        }
    }
}

}  // namespace kvx::vc1
