// The H.264 decoder behind the public codec interface.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// Its settings may be `H264DecoderParams`.
Ref<Codec> create_h264_decoder();

}  // namespace kovix::codecs
