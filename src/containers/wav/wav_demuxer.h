// Reads the audio stream and the tags of a WAV file.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

Ref<Demuxer> create_wav_demuxer();

}  // namespace kovix::codecs
