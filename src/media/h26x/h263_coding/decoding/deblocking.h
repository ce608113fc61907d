// The deblocking filter of H.263 Annex J over a whole picture.
#pragma once

#include <span>

#include "media/h26x/h263_coding/picture_header.h"
#include "media/h26x/macroblock/picture.h"

namespace kvx::h263 {

/// `quants` has each macroblock's quantiser, and 0 for those that were not coded.
void deblock_picture(h26x::Picture& picture, std::span<const uint8_t> quants, const OptionalModes& modes);

}  // namespace kvx::h263
