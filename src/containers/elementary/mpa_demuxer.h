// Reads MPEG audio files of any layer, with their ID3 tags.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "mpeg-audio-demuxer". Each sample is one frame; junk between frames is skipped. It takes no free format.
Ref<Demuxer> create_mpa_demuxer();

}  // namespace kovix::codecs
