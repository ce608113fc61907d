// The demultiplexers of MPEG program, transport and PES streams, and of MPEG-4, H.261, H.263 and H.264 video files.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// Its caller pulls whichever stream it wants.
Ref<Demuxer> create_mpeg2_demuxer_selective();

/// Hands out units in the order of the input, whatever stream is asked for. Transport packets that carry tables, or
/// with `Mpeg2DemuxerParams::transportPacketOutput` all of them, come as units of the stream -1.
Ref<Demuxer> create_mpeg2_demuxer();

/// The sequential one, fed through `pushData`.
Ref<Demuxer> create_mpeg2_push_demuxer();

}  // namespace kovix::codecs
