// The motion that B_Skip, B_Direct_16x16 and B_Direct_8x8 imply (8.4.1.2). A sequence holds either frames or fields,
// so the co-located macroblock always has the current one's address.
#pragma once

#include <optional>

#include "media/h264enc/macroblock/macroblock.h"
#include "media/h264enc/sequence/reference_lists.h"

namespace kvx::h264::enc {

/// The values are those of direct_spatial_mv_pred_flag.
enum DirectMode { kTemporalDirect, kSpatialDirect };

/// Empty when temporal prediction needs a picture that list 0 lacks.
std::optional<Motion> derive_direct_motion(DirectMode mode, const ReferenceLists& lists, const Neighbours& neighbours,
                                           int address, bool direct_8x8_inference);

}  // namespace kvx::h264::enc
