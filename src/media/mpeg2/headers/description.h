// Describes an MPEG-1 or MPEG-2 video track from its own headers, for the readers of containers.
#pragma once

#include "media/core/status.h"
#include "media/core/stream_records.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Fills all but duration and stream id from the first sequence header in `bytes`. The aspect pair is that of the
/// display, and an interlaced sequence counts as top field first. A failure leaves `record` alone.
Status parse_mpeg2_sequence_header(ByteSpan bytes, VideoStreamRecord& record);

/// Whether the first picture in `bytes` marks its stream as of variable rate with a vbv_delay of 0xFFFF (ISO/IEC
/// 13818-2 C.3), of which a sequence header states an upper bound only (6.3.3): a stream at fixed quantisers may state
/// one however far its pictures stay below it. For a reader that describes the stream by the rate that its header
/// states.
bool marks_variable_rate(ByteSpan bytes);

/// Sets the interlace type from the first picture coding extension in `bytes`.
Status parse_mpeg2_picture_coding_extension(ByteSpan bytes, VideoStreamRecord& record);

}  // namespace kvx
