/*
 * Runs two optional filters over a picture, each into a copy that the object keeps. Deblocking
 * goes first and works in place on its copy, plane by plane; deringing then goes by macroblock,
 * reading that result and writing to a second copy. With both off, the input is returned uncopied.
 */
#include "media/mpeg4/decoder/post_filter.h"

namespace kvx::mpeg4 {
namespace {

using namespace h26x;

// The plane's own border is no edge: at a height of 16 only y = 8 is filtered. The horizontal edge
// below a row of blocks comes before that row's vertical edges, which therefore work on its
// result.
void deblock_plane(Plane<uint8_t> plane, int quant, DeblockThresholds thresholds) {
    for (int y = 0; y < plane.height; y += 8) {
        for (int x = 0; y + 8 < plane.height && x < plane.width; x += 8)
            deblock_horizontal_edge_mpeg4_u8(&plane.at(x, y + 8), plane.stride, quant, thresholds);
        for (int x = 8; x < plane.width; x += 8)
            deblock_vertical_edge_mpeg4_u8(&plane.at(x, y), plane.stride, quant, thresholds);
    }
}

/// Blocks at the edge of their plane stay as they are.
void dering_macroblock(const Picture& source, Picture& target, MacroblockPosition at,
                       PostFilter::PlaneSwitches planes) {
    const MacroblockView from = source.macroblock(at), to = target.macroblock(at);
    const auto thresholds = compute_dering_thresholds_mpeg4_u8({from.luma, from.luma_step, 16, 16},
                                                               {from.chroma[0], from.chroma_step, 8, 8},
                                                               {from.chroma[1], from.chroma_step, 8, 8});
    for (int block = 0; block < kBlockCount; ++block) {
        const int plane = is_chroma(block) ? block - kLumaBlockCount + 1 : 0, scale = plane == 0 ? 2 : 1;
        // Counted in blocks of the plane: at column 5, row 2, luma block 3 gives x = 11, y = 5,
        // and a chroma block gives 5, 2.
        const int x = scale * at.column + block % 2 * (scale - 1), y = scale * at.row + block / 2 * (scale - 1);
        if (planes[plane] && x > 0 && y > 0 && x + 1 < scale * source.columns() && y + 1 < scale * source.rows())
            dering_8x8_mpeg4_u8(from.block(block).samples, from.block(block).step, to.block(block).samples,
                                to.block(block).step, source.quant, thresholds[block]);
    }
}

}  // namespace

const Picture& PostFilter::apply(const Picture& picture) {
    const Picture* result = &picture;
    if (deblocks_ != PlaneSwitches{}) {
        deblocked_ = picture;
        for (int plane = 0; plane < PaddedPicture::kPlaneCount; ++plane)
            if (deblocks_[plane]) deblock_plane(deblocked_->samples.plane(plane), picture.quant, thresholds_);
        result = &*deblocked_;
    }
    if (derings_ == PlaneSwitches{}) return *result;
    // Begins as a copy so that skipped blocks and planes keep their samples.
    deringed_ = *result;
    for (int index = 0; index < picture.motion.count(); ++index)
        dering_macroblock(*result, *deringed_, picture.motion.position_of(index), derings_);
    return *deringed_;
}

}  // namespace kvx::mpeg4
