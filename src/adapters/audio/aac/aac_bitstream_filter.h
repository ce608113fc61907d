// Turns the raw access units of an MP4 track into ADTS frames.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "aac-bitstream-filter". The headers follow the AudioSpecificConfig in its `AudioDecoderParams`; without one the
/// stream is taken for AAC-LC as its description has it.
Ref<Codec> create_aac_bitstream_filter();

}  // namespace kovix::codecs
