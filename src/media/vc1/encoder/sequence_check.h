// Before a sequence or picture header is written, values that it can't carry are repaired with a warning, and what
// no repair can save is refused with an error. The texts are kept for whoever looks into the encoder; nothing prints
// them.
#pragma once

#include <string>

#include "media/vc1/syntax/picture_header.h"

namespace kvx::vc1 {

/// The raw settings that the header of a profile limits.
struct SequenceSettings {
    int dquant = 0;
    int quantizer = 0;  ///< As QUANTIZER, 0 to 3.
    int maxbframes = 0;
};

/// Repairs `sequence` and `settings`, and leaves the last text in `text`. `kNotInitialized` for an error.
Status check_sequence(Sequence& sequence, SequenceSettings& settings, std::string& text);

/// Repairs what the header of a picture of `sequence` can't carry, and leaves the last text in `text`. `kFailed` for
/// a B picture in a simple or main profile sequence without them.
Status check_picture(const Sequence& sequence, PictureHeader& header, std::string& text);

}  // namespace kvx::vc1
