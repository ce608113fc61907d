// The codec from linear PCM to linear PCM: sample format, speaker layout and sample rate.
#pragma once

#include "api/codec.h"

namespace kovix::codecs {

Ref<Codec> create_pcm_converter();

}  // namespace kovix::codecs
