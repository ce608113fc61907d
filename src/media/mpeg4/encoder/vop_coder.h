// Writes the macroblocks of a VOP, behind its header and up to its stuffing.
#pragma once

#include <functional>

#include "media/mpeg4/encoder/rate_control.h"
#include "media/mpeg4/encoder/vop_context.h"

namespace kvx::mpeg4 {

/// Called before the macroblocks of a row are coded, with the row's number; false stops the coding.
using RowStart = std::function<bool(int row)>;

/// An I-, P- or S-VOP, whose motion is decided, or else is by each `row_start`. False if that stopped it, and then
/// `bits` ends inside the VOP.
bool encode_reference_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits,
                          const RowStart& row_start = {});

/// Searches as it goes.
void encode_b_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits);

}  // namespace kvx::mpeg4
