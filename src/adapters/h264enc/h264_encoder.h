// The H.264 encoder as a public codec, "h264-enc".
#pragma once

#include "adapters/h264enc/h264_encoder_settings.h"
#include "api/codec.h"

namespace kovix::codecs {

/// Takes 4:2:0 frames of even size, and an optional `H264EncoderParams`.
Ref<Codec> create_h264_encoder();

}  // namespace kovix::codecs
