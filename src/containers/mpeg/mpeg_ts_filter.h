// A filter that passes the transport packets of chosen PIDs and programs, and drops all others.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// Opens with `MpegTsFilterParams`. Each input sample is one packet of 188 bytes.
Ref<Codec> create_mpeg_ts_filter();

}  // namespace kovix::codecs
