// The macroblocks of a VOP, coded on the caller's thread in raster order, or a row on each of the workers into bits of
// its own, which are joined in the end.
#pragma once

#include <vector>

#include "media/mpeg4/encoder/rate_control.h"
#include "media/mpeg4/encoder/texture_coder.h"
#include "media/mpeg4/encoder/vop_context.h"
#include "media/mpeg4/encoder/wavefront.h"

namespace kvx::mpeg4 {

/// Whether the rows of the VOP can be coded on their own and their bits joined: without video packets, overlapped
/// prediction and changes of the quantiser, the bits of a macroblock depend only on the macroblocks around it.
inline bool codes_rows_apart(const VopContext& context, const RateControl& rate_control) {
    const VideoObjectLayer& layer = context.layer;
    return layer.resync_marker_disable && !layer.data_partitioned && layer.obmc_disable &&
           !rate_control.is_by_macroblock();
}

/// `Coder(context, predictor, textures, bits)` writes the macroblocks that its `code(at, rate_control)` is given, in
/// raster order, and `end_packet()` ends its bits; a null `rate_control` keeps the quantiser. Unless `rows_wait`, no
/// row depends on another.
template <typename Coder>
void code_macroblocks(const VopContext& context, RateControl& rate_control, Wavefront& wavefront, bool rows_wait,
                      BitWriter& bits) {
    const VopPredictor predictor(context.layer, context.vop, context.references);
    const TextureCoder textures(context.layer, context.vop, context.picture, context.edges);
    Coder coder(context, predictor, textures, bits);
    const h26x::MotionField& field = context.picture.motion;
    if (!codes_rows_apart(context, rate_control)) {
        for (h26x::MacroblockPosition at; at.row < field.rows(); at = field.next(at)) coder.code(at, &rate_control);
        return coder.end_packet();
    }
    std::vector<RowOwn<BitWriter>> row_bits(field.rows());
    std::vector<RowOwn<Coder>> row_coders;
    row_coders.reserve(field.rows());
    for (RowOwn<BitWriter>& row : row_bits) row_coders.push_back({{context, predictor, textures, row.value}});
    wavefront.run(
        field.columns(), field.rows(), rows_wait,
        [&](h26x::MacroblockPosition at) {
            row_coders[at.row].value.code(at, nullptr);
            return true;
        },
        [&] {
            for (h26x::MacroblockPosition at; at.row < field.rows(); at = field.next(at)) coder.code(at, &rate_control);
        });
    // Empty where the caller coded the VOP alone.
    for (const RowOwn<BitWriter>& row : row_bits) bits.append(row.value);
    coder.end_packet();
}

}  // namespace kvx::mpeg4
