// Describes an AVI stream for the codecs, by its format tag or its four-character code.
#pragma once

#include "media/avi/avi_header.h"
#include "media/core/track_info.h"

namespace kvx::avi {

/// A stream of a format that has no type here stays `TrackType::kUnknown`.
Status describe_stream(const Header& header, const Stream& stream, TrackInfo& info);

}  // namespace kvx::avi
