// VC-1 as public codecs.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "vc1-dec"
Ref<Codec> create_vc1_decoder();

/// "vc1-enc". It takes progressive pictures only.
Ref<Codec> create_vc1_encoder();

}  // namespace kovix::codecs
