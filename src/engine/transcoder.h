// Creating transcoders.
#pragma once

#include "corvana/transcoder.h"

namespace kovix::corvana {

Ref<Transcoder> create_transcoder();

}  // namespace kovix::corvana
