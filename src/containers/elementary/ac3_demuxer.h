// Reads files that consist of AC-3 syncframes.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "ac3-demuxer". Each sample is one syncframe. The first header that doesn't parse ends the stream.
Ref<Demuxer> create_ac3_demuxer();

}  // namespace kovix::codecs
