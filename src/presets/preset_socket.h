// Turns a preset's name into an output socket.
#pragma once

#include "corvana/media_socket.h"

namespace kovix::corvana {

/// A new socket with a pin for each stream, video first. Case is ignored. Null for a name that is null or unknown.
Ref<MediaSocket> socketFromPreset(const char* name);

}  // namespace kovix::corvana
