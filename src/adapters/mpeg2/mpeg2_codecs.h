// The MPEG-1 and MPEG-2 video decoder and encoder as public codecs.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "mpeg2video-dec"
Ref<Codec> create_mpeg2_decoder();

}  // namespace kovix::codecs
