// Rebuilding one field of an interlaced 8-bit plane. See rowwise.h for sizes and checks.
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

}  // namespace kvx
