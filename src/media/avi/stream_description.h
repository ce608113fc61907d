// Describes an AVI stream for the codecs, by its format tag or its four-character code.
#pragma once

#include "media/avi/avi_header.h"
#include "media/core/track_info.h"

namespace kvx::avi {

/// A stream of a format that has no type here stays `TrackType::kUnknown`.
Status describe_stream(const Header& header, const Stream& stream, TrackInfo& info);

/// Adds what the stream format of MPEG-1 and MPEG-2 video doesn't tell, the shape of the display and the scan, from the
/// sequence header and the picture coding extension in front of the first picture.
void describe_mpeg_video(ByteSpan first_picture, VideoStreamRecord& video);

}  // namespace kvx::avi
