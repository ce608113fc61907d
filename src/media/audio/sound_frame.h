// What the header in front of a frame of coded sound tells of the frame, in the terms that every framed coding shares:
// enough to step from one frame to the next and to count the time they take.
#pragma once

#include <cstddef>

namespace kvx {

struct SoundFrame {
    size_t size = 0;  ///< in bytes, the header included
    int samples = 0;
    int sample_rate = 0;  ///< Of those samples: an ADTS header tells that of the core, below that of any SBR.
};

}  // namespace kvx
