// The MPEG-1 and MPEG-2 video decoder and encoder as public codecs.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "mpeg2video-dec"
Ref<Codec> create_mpeg2_decoder();

/// "mpeg2video-enc". Takes an optional `Mpeg2EncoderParams`.
Ref<Codec> create_mpeg2_encoder();

}  // namespace kovix::codecs
