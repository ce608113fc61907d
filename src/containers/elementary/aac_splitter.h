// Reads AAC files that consist of ADTS frames.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "aac-splitter". Each sample is one frame with its header. The first header that doesn't parse ends the stream.
Ref<Demuxer> create_aac_splitter();

}  // namespace kovix::codecs
