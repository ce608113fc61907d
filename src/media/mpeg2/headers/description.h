// Describes an MPEG-1 or MPEG-2 video track from its own headers, for the readers of containers.
#pragma once

#include "media/core/status.h"
#include "media/core/stream_records.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx {

/// Fills all but duration and stream id from the first sequence header in `bytes`. The aspect pair is that of the
/// display, and an interlaced sequence counts as top field first. A rate beyond what the stream's profile and level
/// allow is damage: it is cut to that bound and marked as an estimate. A frame_rate_code that is forbidden or reserved
/// (ISO/IEC 13818-2 Table 6-4), as damage leaves it, is read as `code_in_place` where that names a rate: that of a
/// header further on, or of the container's stamps; else the stream is invalid. A failure leaves `record` alone.
Status parse_mpeg2_sequence_header(ByteSpan bytes, VideoStreamRecord& record, int code_in_place = 0);

/// Whether the first sequence header in `bytes` can be read but its frame_rate_code names no rate.
bool names_no_frame_rate(ByteSpan bytes);

/// The highest constant rate at which `bits` can have carried pictures shown for `seconds` at `frame_rate`; infinite
/// for a stream too short to tell. The decoder's buffer fills at the rate from before the first picture is taken until
/// the last byte, which comes at most the longest vbv_delay, 0xFFFE / 90 kHz, before the last picture is taken
/// (ISO/IEC 13818-2 C.3.1): a rate that a sequence header states beyond this is damage.
double highest_constant_rate(double bits, double seconds, double frame_rate);

/// Whether the first picture in `bytes` marks its stream as of variable rate with a vbv_delay of 0xFFFF (ISO/IEC
/// 13818-2 C.3), of which a sequence header states an upper bound only (6.3.3): a stream at fixed quantisers may state
/// one however far its pictures stay below it. For a reader that describes the stream by the rate that its header
/// states.
bool marks_variable_rate(ByteSpan bytes);

/// Sets the interlace type from the first picture coding extension in `bytes`.
Status parse_mpeg2_picture_coding_extension(ByteSpan bytes, VideoStreamRecord& record);

}  // namespace kvx
