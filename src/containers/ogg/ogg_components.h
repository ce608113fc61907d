// Ogg (RFC 3533) with Vorbis, framed by libogg. The three header packets of a stream are its first samples.
#pragma once

#include "api/demuxer.h"
#include "api/muxer.h"

namespace kovix::codecs {

/// "ogg-demuxer". Streams of other codecs are listed but can't be pulled.
Ref<Demuxer> create_ogg_demuxer();

/// "ogg-muxer"
Ref<Muxer> create_ogg_muxer();

}  // namespace kovix::codecs
