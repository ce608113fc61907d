// Whether an ADTS frame holds what its header says, as a reader asks where damage may have changed the frame's length:
// its blocks are parsed as the decoder parses them, without making their sound.
#pragma once

#include "primitives/bitstream/byte_cursor.h"

namespace kvx::aac {

/// Whether `frame`, header included, is one whole ADTS frame of as many bytes as its aac_frame_length states, every raw
/// data block of which parses within it and, where the header carries CRCs, matches them (ISO/IEC 13818-7 8.1.1.1).
bool adts_frame_is_sound(ByteSpan frame);

}  // namespace kvx::aac
