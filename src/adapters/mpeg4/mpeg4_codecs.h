// MPEG-4 Visual as public codecs, "mpeg4visual-dec" and "mpeg4visual-enc".
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

Ref<Codec> create_mpeg4_decoder();
Ref<Codec> create_mpeg4_encoder();

}  // namespace kovix::codecs
