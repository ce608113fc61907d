// Decides, codes and reconstructs the macroblocks of a picture. Every row is one slice.
#pragma once

#include "media/mpeg2/encoder/picture_plan.h"

namespace kvx::mpeg2 {

/// Touches only these rows of the reconstruction and of the macroblock records, so bands can be coded at the same time.
/// Leaves `bits` on a byte boundary.
void encode_band(const PicturePlan& plan, int first_row, int end_row, BitWriter& bits);

}  // namespace kvx::mpeg2
