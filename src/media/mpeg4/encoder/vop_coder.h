// Writes the macroblocks of a VOP, behind its header and up to its stuffing.
#pragma once

#include <functional>
#include <memory>

#include "media/mpeg4/encoder/rate_control.h"
#include "media/mpeg4/encoder/vop_context.h"

namespace kvx::mpeg4 {

/// Called before the macroblocks of a row are coded, with the row's number; false stops the coding.
using RowStart = std::function<bool(int row)>;

/// An I-, P- or S-VOP, whose motion is decided, or else is by each `row_start`. False if that stopped it, and then
/// `bits` ends inside the VOP.
bool encode_reference_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits,
                          const RowStart& row_start = {});

/// A P-VOP whose macroblocks are all not coded, at a bit each: a copy of its reference, and of the B-VOPs before it
/// a copy of theirs.
void encode_skipped_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits);

/// Searches as it goes. With `is_all_direct`, every macroblock is predicted in direct mode without a residual, at a bit
/// each.
void encode_b_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits, bool is_all_direct = false);

/// Whether each row of a P- or S-VOP can be coded into bits of its own, which make the VOP's when appended in order:
/// where no bits depend on the bits before them, as they do through video packets and a quantiser for each
/// macroblock, and no prediction on the rows below, as overlapped blocks do.
bool codes_rows_apart(const VideoObjectLayer& layer, const RateControl& rate_control);

class VopCoder;

/// Codes the macroblocks of one row of a P- or S-VOP into `bits`, where `codes_rows_apart`. The VOP's stuffing is
/// not among them.
class RowCoder {
public:
    RowCoder(const VopContext& context, BitWriter& bits);
    ~RowCoder();

    /// Once the row's macroblocks left of it are coded, and those of the row above up to the one above right.
    void code(h26x::MacroblockPosition at, RateControl& rate_control);

private:
    std::unique_ptr<VopCoder> coder_;
};

}  // namespace kvx::mpeg4
