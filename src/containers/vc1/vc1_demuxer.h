// RCV files and VC-1 streams with start codes, behind the public demultiplexer interface.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "vc1-demuxer"
Ref<Demuxer> create_vc1_demuxer();

}  // namespace kovix::codecs
