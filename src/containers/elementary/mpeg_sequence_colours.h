// The colours that only the container of an MPEG-2 video stream told, stated in a sequence display extension
// (ISO/IEC 13818-2 6.2.2.4) as a copy goes into a file that has no room of its own for them: an elementary file, a
// program or a transport stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/core/colour_description.h"

namespace kovix::codecs {

class MpegSequenceColours {
public:
    explicit MpegSequenceColours(const kvx::ColourDescription& colour);

    /// The unit `bytes` with a sequence display extension behind each sequence extension that has none; `bytes`
    /// themselves where none needs one, as in MPEG-1, which has no extensions. What is returned is valid until the
    /// next call.
    std::span<const uint8_t> restated(std::span<const uint8_t> bytes);

private:
    kvx::ColourDescription colour_;
    std::vector<uint8_t> restated_;
};

}  // namespace kovix::codecs
