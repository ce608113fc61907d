// VP8 through libvpx, from and to YUV420. A frame keeps its time; one that has none follows the frame before it.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "vp8-dec"
Ref<Codec> create_vp8_decoder();

/// "vp8-enc". It takes `VP8EncoderParams`.
Ref<Codec> create_vp8_encoder();

}  // namespace kovix::codecs
