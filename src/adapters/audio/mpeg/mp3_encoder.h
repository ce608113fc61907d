// The MPEG audio encoder behind the public codec interface.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "mpeg-audio-enc". Takes signed 16-bit little-endian PCM, and `MpegAudioEncoderParams`. The output's subtype chooses
/// the layer. Metadata goes in front of the frames as an ID3v2.3 tag.
Ref<Codec> create_mp3_encoder();

}  // namespace kovix::codecs
