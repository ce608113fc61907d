// Tells from its first bytes which kind of stream the systems demultiplexer has before it.
#pragma once

#include "media/core/stream_records.h"
#include "media/systems/demux/input_window.h"

namespace kvx {

/// Only peeks, and no further than it must. `kUndefined` when nothing is recognised. AC-3 and ADTS files count as
/// `kMpegAudio`, and a program stream as `kMpeg2Program` whatever its version.
/// Where a program or transport stream is `expected`, the few bits that mark some elementary streams don't count.
SystemStreamType ProbeStreamType(InputWindow& input, SystemStreamType expected = SystemStreamType::kUndefined);

}  // namespace kvx
