// The colours that only the container of an MPEG-4 Visual stream told, stated in the video_signal_type() of its visual
// object header (ISO/IEC 14496-2 6.2.2) as a copy goes into a file that has no room of its own for them: an
// elementary file or a transport stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/core/colour_description.h"

namespace kovix::codecs {

class Mpeg4ObjectColours {
public:
    explicit Mpeg4ObjectColours(const kvx::ColourDescription& colour);

    /// The unit `bytes` with the colours in the visual object header in front of its first VOP, where that header
    /// states none; `bytes` themselves where it states them, or where the unit has no such header. What is returned
    /// is valid until the next call.
    std::span<const uint8_t> restated(std::span<const uint8_t> bytes);

private:
    kvx::ColourDescription colour_;
    std::vector<uint8_t> restated_;
};

}  // namespace kovix::codecs
