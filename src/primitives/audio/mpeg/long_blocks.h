// The long blocks of the layer III hybrid synthesis (ISO/IEC 11172-3, 2.4.3.4.10): each subband's eighteen lines
// through the inverse MDCT of 36 points, windowed, and overlapped with the second half of the block before.
#pragma once

#include "primitives/dispatch/primitive.h"
#include "primitives/signal/transform_matrix.h"

namespace kvx {

/// Transforms subbands [0, `subbands`) of `lines` (eighteen a subband) by `inverse`, the matrix of an inverse MDCT of
/// 36 points, and multiplies the block by `window`. `overlap` and `slots` hold a float for each time slot and subband,
/// 32 to a slot: slot i of a subband becomes its overlap plus sample i, and sample 18 + i is the new overlap.
///
/// The outputs are those of `apply_transform_matrix`: of the 36, nine are the negations of nine others and nine repeat
/// nine others, and the matrix's columns keep those symmetries exactly, so only half of them are summed.
KVX_PRIMITIVE(mpa_synthesize_long_blocks_f32, void(const float* lines, int subbands, const TransformMatrix& inverse,
                                                   const float* window, float* overlap, float* slots));

}  // namespace kvx
