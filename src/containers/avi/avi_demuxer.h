// AVI behind the demultiplexer interface.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "avi-demuxer": files with an index, from a stream that can seek.
Ref<Demuxer> create_avi_demuxer();

}  // namespace kovix::codecs
