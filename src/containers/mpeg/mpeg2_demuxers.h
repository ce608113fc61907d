// The demultiplexers of MPEG program, transport and PES streams, and of MPEG-4, H.261, H.263 and H.264 video files.
#pragma once

#include <cstddef>

#include "api/demuxer.h"

namespace kovix::codecs {

/// Its caller pulls whichever stream it wants.
Ref<Demuxer> create_mpeg2_demuxer_selective();
/// The most that its opening reads of a stream that can't seek, where it finds no program or transport stream there
/// but one elementary stream or a WAV file: the frames that it gathers in search of other streams, and the reach of
/// a look ahead.
size_t most_bytes_opening_one_stream();

/// Hands out units in the order of the input, whatever stream is asked for. Transport packets that carry tables, or
/// with `Mpeg2DemuxerParams::transportPacketOutput` all of them, come as units of the stream -1.
Ref<Demuxer> create_mpeg2_demuxer();

/// The sequential one, fed through `pushData`.
Ref<Demuxer> create_mpeg2_push_demuxer();

}  // namespace kovix::codecs
