// The MPEG audio decoder behind the public codec interface.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "mpeg-audio-dec". It finds the layer in the stream.
Ref<Codec> create_mp3_decoder();

}  // namespace kovix::codecs
