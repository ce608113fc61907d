// Writes one audio stream and its tags as a WAV file. The sizes are mended at the end, so the stream has to seek.
#pragma once

#include "api/muxer.h"

namespace kovix::codecs {

/// Integer PCM is written as it comes: it has to be unsigned at 8 bits, and otherwise signed and little-endian.
Ref<Muxer> create_wav_muxer();

}  // namespace kovix::codecs
