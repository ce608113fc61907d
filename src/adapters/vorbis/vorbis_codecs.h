// Vorbis through libvorbis. On both sides the three header packets come first, as samples, and PCM has 16 bits.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

/// "vorbis-dec"
Ref<Codec> create_vorbis_decoder();

/// "vorbis-enc". It takes `VorbisEncoderParams` and writes its metadata as comments. The start time of a packet is
/// that of its granule position, which is where the packet's sound ends.
Ref<Codec> create_vorbis_encoder();

}  // namespace kovix::codecs
