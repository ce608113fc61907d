// Fills the ring of destination pixels that a resized region covers only in part.
#pragma once

#include "primitives/resize/resize_types.h"

namespace kvx {

/// With blending only the wholly covered pixels are interpolated. Each partly covered one then gets its nearest
/// neighbour among them, weighted by its coverage.
enum class EdgeBlend { kNone, kOverZero, kOverDestination };

/// Where the source region lies in the destination.
struct RegionEdges {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
};

namespace resize {

/// An edge this close to a pixel's border or centre counts as lying on it.
inline constexpr double kEdgeTolerance = 1e-10;

/// `block` is the wholly covered part of `edges`, and has been computed.
template <typename T>
void resize_edge_blend(Plane<T> picture, PixelLayout layout, ImageRect block, RegionEdges edges, EdgeBlend mode);

}  // namespace resize
}  // namespace kvx
