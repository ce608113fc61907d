// Decoded reference picture marking (8.2.5).
#pragma once

#include "media/h264dec/pictures/decoded_picture_buffer.h"

namespace kvx::h264 {

/// Marks the reference picture of `current` that `header` belongs to, and unmarks others as the header or the sliding
/// window asks. Afterwards no more frames are references than the sequence allows, whatever the header said.
/// Returns whether the header unmarked all references, which restarts the picture order and frame_num.
bool mark_references(std::list<StoredFrame>& frames, StoredFrame& current, const Sps& sps, const SliceHeader& header);

}  // namespace kvx::h264
