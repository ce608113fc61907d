// The AAC decoder and encoder behind the public codec interface.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "aac-dec". Input of the subtype `AacMp4` needs `AudioDecoderParams` with its AudioSpecificConfig.
Ref<Codec> create_aac_decoder();

/// "aac-enc". Takes signed 16-bit little-endian PCM, and `AacEncoderParams`.
Ref<Codec> create_aac_encoder();

}  // namespace kovix::codecs
