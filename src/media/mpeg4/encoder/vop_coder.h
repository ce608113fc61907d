// Writes the macroblocks of a VOP, behind its header and up to its stuffing.
#pragma once

#include "media/mpeg4/encoder/rate_control.h"
#include "media/mpeg4/encoder/vop_context.h"

namespace kvx::mpeg4 {

/// An I-, P- or S-VOP, whose motion is decided.
void encode_reference_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits);

/// Searches as it goes.
void encode_b_vop(const VopContext& context, RateControl& rate_control, BitWriter& bits);

}  // namespace kvx::mpeg4
