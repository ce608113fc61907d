// The Levinson-Durbin recursion (G.729 3.2.2): prediction coefficients from an autocorrelation.
#pragma once

#include <optional>

#include "primitives/speech/frame.h"

namespace kvx::speech {

/// From r[0], which is normalised, to r[order] it finds `a` (order + 1 values in Q12) and as many reflection
/// coefficients (Q15) as `rc` has room for. Returns the upper half of the residual energy. When the filter would be
/// unstable nothing is written, so that the caller's last coefficients stand.
std::optional<int16_t> compute_lpc_levinson_s32(std::span<const int32_t> r, Samples a, Samples rc);

}  // namespace kvx::speech
