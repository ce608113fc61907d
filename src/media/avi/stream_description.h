// Describes an AVI stream for the codecs, by its format tag or its four-character code.
#pragma once

#include "media/avi/avi_header.h"
#include "media/core/track_info.h"

namespace kvx::avi {

/// A stream of a format that has no type here stays `TrackType::kUnknown`.
Status describe_stream(const Header& header, const Stream& stream, TrackInfo& info);

/// The size of the pictures as the headers of their codec state it, in the configuration behind the bitmap header or in
/// front of the first picture, where they do: the pictures are decoded at that size whatever the bitmap header says,
/// and a player shows them so.
void describe_coded_size(const Stream& stream, ByteSpan first_picture, TrackInfo& info);

/// Adds what the stream format of MPEG-1 and MPEG-2 video doesn't tell, the shape of the display and the scan, from the
/// sequence header and the picture coding extension in front of the first picture.
void describe_mpeg_video(ByteSpan first_picture, VideoStreamRecord& video);

/// Adds the scan of H.264 video, which the stream format doesn't tell, from the parameter sets of its configuration
/// (a configuration record, or units behind start codes) and those and the first slice of its first picture.
void describe_h264_fields(ByteSpan configuration, ByteSpan first_picture, VideoStreamRecord& video);

}  // namespace kvx::avi
