// The AC-3 decoder behind the public codec interface.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "ac3-dec". It gives two channels, whatever the stream has.
Ref<Codec> create_ac3_decoder();

}  // namespace kovix::codecs
