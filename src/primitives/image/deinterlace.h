// Making an interlaced 8-bit plane progressive. See rowwise.h for sizes and checks.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/dispatch/primitive_status.h"
#include "primitives/memory/plane.h"

namespace kvx {

/// Each sample is the middle one of the three sources'.
PrimitiveStatus median3_planes_u8(const std::array<Plane<const uint8_t>, 3>& sources, Plane<uint8_t> dst);

/// Copies the even rows and rebuilds the odd ones with the vertical filter (1, -4, 7, 8, 7, -4, 1) / 16. Where the odd
/// rows' share of that sum is smaller than `threshold`, the result is kept between the rows above and below.
///
/// The height is even and at least 8, and the planes are separate. Flip both to rebuild the even rows.
PrimitiveStatus deinterlace_filter_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, uint16_t threshold);

/// Where a region lies in a plane that is filtered strip by strip. A strip that has one above it also writes the row
/// above itself and reads two, and a strip that has one below it leaves its last row to that one.
enum class StripPosition { kUpper = 1, kMiddle = 4, kLower = 16, kWholePlane = 21 };

/// Blends each row with its two neighbours, giving it `center_weight` parts of 256. The plane's outermost rows are
/// copied. The height is at least 3.
PrimitiveStatus deinterlace_plane_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, unsigned center_weight,
                                     StripPosition position);

enum class KeptField { kBottom = 0, kTop = 1 };

// These two need a height of at least 2. Without `copy_border` they read one row beyond the source where a row that
// they compute has no neighbour in it.

/// Copies the kept field. Each sample of the other becomes the median of itself and its vertical neighbours, unless it
/// is nearer to that than `threshold`.
PrimitiveStatus deinterlace_median_threshold_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int threshold,
                                                KeptField field, bool copy_border);

/// Each row becomes the mean of itself and the row below (for the top field) or above, taken along the vertical or
/// the diagonal in which they differ least. A pixel has `channels` samples, and the outermost pixels are copied.
PrimitiveStatus deinterlace_edge_directed_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, KeptField field,
                                             bool copy_border, int channels = 1);

}  // namespace kvx
