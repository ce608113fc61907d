// The multiplexer of MPEG program, transport and PES streams.
#pragma once

#include "api/muxer.h"

namespace kovix::codecs {

/// The container type and subtype choose the form. All times are written 0.3 s later than they are given, so that the
/// stream's clock can run ahead of them.
Ref<Muxer> create_mpeg2_muxer();

}  // namespace kovix::codecs
