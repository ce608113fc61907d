// Reads the audio stream and the tags of a WAV file.
#pragma once

#include "api/demuxer.h"

namespace kovix::codecs {

/// "wav-demuxer". MPEG audio in the data chunk is read as an MPEG audio file would be, by the demultiplexer that
/// `create_frames_reader` makes.
Ref<Demuxer> create_wav_demuxer(Ref<Demuxer> (*create_frames_reader)());

}  // namespace kovix::codecs
