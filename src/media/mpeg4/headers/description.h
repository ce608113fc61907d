// Describes an MPEG-4 Visual track from its own headers, for the readers of containers.
#pragma once

#include "media/core/status.h"
#include "media/core/stream_records.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Fills size, pixel aspect ratio, frame rate, interlace type and range from the first video object layer in `bytes`
/// and the visual object before it. An
/// interlaced layer counts as top field first unless the first plane in `picture` says otherwise. `kUnsupported` for a
/// layer of a shape that isn't decoded here, which describes no size.
Status parse_mpeg4_vol_header(ByteSpan bytes, VideoStreamRecord& record, ByteSpan picture = {});

}  // namespace kvx
