// The resizer that maps pixel centres: destination coordinate = source coordinate * factor + shift, where pixel i
// covers [i, i + 1). It writes only the pixels onto which the source region falls.
#pragma once

#include <cstdint>
#include <memory>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/resize/edge_blend.h"
#include "primitives/resize/resampler.h"

namespace kvx {

struct ShiftResize {
    ImageRect source_region;       ///< Filters read the pixels around it too, and repeat the picture's edge.
    ImageRect destination_region;  ///< What may be written.
    double x_factor = 1;
    double y_factor = 1;
    double x_shift = 0;
    double y_shift = 0;
    Interpolation interpolation = Interpolation::kCubic;  ///< `kSuper` takes no factor above 1.
    PixelLayout layout = {};
    EdgeBlend edge_blend = EdgeBlend::kNone;

    bool operator==(const ShiftResize&) const = default;
};

struct ResizeGeometry {
    ImageRect block;  ///< The destination pixels that are computed.
    RegionEdges edges;
    Interpolation interpolation = Interpolation::kNearest;  ///< A shorter filter when the source is too small.
};

/// Checks a request and works out where it writes. Any status but `kOk`, warnings too, means that it writes nothing.
PrimitiveStatus resize_setup(ImageSize source_size, const ShiftResize& request, ResizeGeometry& geometry);

/// For `uint8_t`, `uint16_t`, `int16_t` and `float`. It keeps its plans while the request and the source size stay the
/// same, so keep one for each kind of plane.
template <typename T>
class ShiftResizer {
public:
    /// Both planes are whole pictures.
    PrimitiveStatus resize(Plane<const T> src, Plane<T> dst, const ShiftResize& request);

private:
    ImageSize source_size_;
    ShiftResize request_;
    std::unique_ptr<resize::Resampler<T>> resampler_;
};

}  // namespace kvx
