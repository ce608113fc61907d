// The interpolation kernels, as weights for a position that lies `fraction` beyond source sample n.
#pragma once

#include <array>

#include "primitives/resize/resize_types.h"

namespace kvx::resize {

/// Of samples n - 1 to n + 2, for a fraction in [0, 1].
std::array<double, 4> cubic_weights(Interpolation kind, float fraction);

/// Of samples n - 1 to n + 2: `kCubic` for a position anywhere among the four, so a fraction in [-1, 2].
std::array<double, 4> lagrange_weights(float fraction);

/// Of samples n - 2 to n + 3, for a fraction in [0, 1].
std::array<double, 6> lanczos_weights(float fraction);

}  // namespace kvx::resize
