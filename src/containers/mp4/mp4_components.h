// MP4 behind the demultiplexer and multiplexer interfaces.
#pragma once

#include "api/demuxer.h"
#include "api/muxer.h"

namespace kovix::codecs {

/// "mp4-demuxer": MP4, QuickTime and 3GP, from a stream that can seek.
Ref<Demuxer> create_mp4_demuxer();

/// "mp4-muxer": H.264 and HEVC with start codes, MPEG-4, MPEG-1/2 and Motion JPEG video; AAC and MPEG audio. It takes
/// `Mp4MuxerParams`. The first sample of a raw AAC input is its AudioSpecificConfig.
Ref<Muxer> create_mp4_muxer();

}  // namespace kovix::codecs
