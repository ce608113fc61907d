// The resizer that aligns corners: the first and last samples of a source region land on the first and last of the
// result. That is trunc(size * factor) pixels large, at least one, and is written to the top left of the destination as
// far as it fits. Any status but `kOk`, warnings too, means that nothing is written.
#pragma once

#include <cstdint>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/resize/resize_types.h"

namespace kvx {

struct PlaneResize {
    ImageRect source_region;
    double x_factor = 1;
    double y_factor = 1;
    /// Nearest, linear, `kCubic`, Lanczos, or `kSuper` with factors up to 1.
    Interpolation interpolation = Interpolation::kNearest;
};

/// For `uint8_t`, `uint16_t`, `int16_t` and `float`.
template <typename T>
PrimitiveStatus resize_plane(Plane<const T> src, Plane<T> dst, const PlaneResize& request, PixelLayout layout = {});

/// Pixel pairs Y Cb Y Cr, so the source region has an even origin and width. There is no Lanczos form.
PrimitiveStatus resize_packed422_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, const PlaneResize& request);

}  // namespace kvx
