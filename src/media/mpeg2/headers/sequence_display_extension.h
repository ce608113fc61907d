// The sequence display extension (ISO/IEC 13818-2 6.2.2.4), as an encoder writes it and as a copy adds it to state
// the colours that only its source's container told.
#pragma once

#include <optional>

#include "media/core/colour_description.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpeg2 {

/// Declares the colours that `colour` gives, else those of ITU-R BT.470 System B, G.
void write_sequence_display_extension(BitWriter& bits, int video_format, int width, int height,
                                      const std::optional<ColourDescription>& colour);

}  // namespace kvx::mpeg2
