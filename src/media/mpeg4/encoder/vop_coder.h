// Writes the macroblocks of a VOP, behind its header and up to its stuffing.
#pragma once

#include "media/mpeg4/encoder/rate_control.h"
#include "media/mpeg4/encoder/vop_context.h"
#include "media/mpeg4/encoder/wavefront.h"

namespace kvx::mpeg4 {

// Where `codes_rows_apart`, the rows are coded on the wavefront's workers, with the same bits on any number of them.

/// An I-, P- or S-VOP, whose motion is decided.
void encode_reference_vop(const VopContext& context, RateControl& rate_control, Wavefront& wavefront, BitWriter& bits);

/// Searches as it goes.
void encode_b_vop(const VopContext& context, RateControl& rate_control, Wavefront& wavefront, BitWriter& bits);

}  // namespace kvx::mpeg4
