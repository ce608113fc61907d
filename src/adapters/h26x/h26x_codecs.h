// H.261 and H.263 as public codecs: "h261-dec", "h263-dec", "h261-enc" and "h263-enc".
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

Ref<Codec> create_h261_decoder();
Ref<Codec> create_h263_decoder();

// Both refuse interlaced pictures.
Ref<Codec> create_h261_encoder();
Ref<Codec> create_h263_encoder();

}  // namespace kovix::codecs
