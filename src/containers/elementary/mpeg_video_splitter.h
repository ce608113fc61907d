// Reads MPEG-1 and MPEG-2 video elementary streams.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "mpeg2-video-demuxer". Each sample is one picture with the headers in front of it; its end time is its decode time.
Ref<Demuxer> create_mpeg_video_splitter();

}  // namespace kovix::codecs
