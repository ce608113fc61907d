// WebM with VP8 and Vorbis. The three header packets of a Vorbis track are its first samples.
#pragma once

#include "api/demuxer.h"
#include "api/muxer.h"

namespace kovix::codecs {

/// "webm-demuxer". Tracks of other codecs are not listed, and Matroska files are refused.
Ref<Demuxer> create_webm_demuxer();

/// "webm-muxer". The output must be able to seek.
Ref<Muxer> create_webm_muxer();

}  // namespace kovix::codecs
