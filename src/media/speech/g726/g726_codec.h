// G.726 as a speech codec: 16-bit samples, and codes packed in groups of eight, which fill whole bytes.
#pragma once

#include "media/speech/speech_codec.h"

namespace kvx::speech {

/// The first code of a byte lies in its high bits.
extern const SpeechCodecFunctions g726_msb_first_table;
/// It lies in the low bits. WAV files of tag 0x45 are read and written so, although some programs expect the other
/// order.
extern const SpeechCodecFunctions g726_lsb_first_table;

}  // namespace kvx::speech
