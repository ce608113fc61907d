// Coding a channel pair as its mean and half its difference (ISO/IEC 14496-3, 4.6.8.1).
#pragma once

#include "media/audio/aac/encoder/channel_coding.h"

namespace kvx::aac {

/// Turns every band of a pair with a common window into mid and side.
void use_mid_side_everywhere(ElementCoding& pair);

/// Turns those bands into mid and side that cost fewer bits that way.
void choose_mid_side_bands(ElementCoding& pair);

}  // namespace kvx::aac
