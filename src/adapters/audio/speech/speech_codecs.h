// The G.711 and G.726 codecs. They take and give only 8 kHz mono sound.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

Ref<Codec> create_alaw_pcm_decoder();
Ref<Codec> create_alaw_pcm_encoder();
Ref<Codec> create_mulaw_pcm_decoder();
Ref<Codec> create_mulaw_pcm_encoder();
/// The coded stream's subtype has to state the order of the bits.
Ref<Codec> create_g726_adpcm_decoder();
Ref<Codec> create_g726_adpcm_encoder();

}  // namespace kovix::codecs
