// G.711 as a speech codec. Besides companding it can leave out pauses, fill them with comfort noise, and conceal
// losses.
#pragma once

#include "media/speech/speech_codec.h"

namespace kvx::speech {

extern const SpeechCodecFunctions g711_alaw_table;
extern const SpeechCodecFunctions g711_mulaw_table;

}  // namespace kvx::speech
