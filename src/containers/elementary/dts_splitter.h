// Reads files that consist of DTS core frames.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "dts-demuxer". Each sample is one frame. There is no search for a sync word: where one is missing the stream ends.
Ref<Demuxer> create_dts_splitter();

}  // namespace kovix::codecs
