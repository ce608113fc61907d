// Flexible macroblock ordering: the slice group of each macroblock (8.2.2).
#pragma once

#include <cstdint>
#include <vector>

#include "media/h264/slice_header.h"

namespace kvx::h264 {

/// The slice group of each macroblock of the picture that `header` belongs to, in raster order; in an MBAFF frame, of
/// each pair.
std::vector<uint8_t> make_slice_group_map(const Sps& sps, const SliceGroups& groups, const SliceHeader& header);

}  // namespace kvx::h264
