// Describes an H.261 or H.263 track from a picture header, for the readers of containers.
#pragma once

#include "media/core/status.h"
#include "media/core/stream_records.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Both take `bytes` from a picture start code on, and fill size, pixel aspect ratio and frame rate. A failure leaves
/// `record` alone.
Status parse_h261_picture_header(ByteSpan bytes, VideoStreamRecord& record);
Status parse_h263_picture_header(ByteSpan bytes, VideoStreamRecord& record);

}  // namespace kvx
