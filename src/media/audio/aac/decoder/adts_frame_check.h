// Whether an ADTS frame holds what its header says, as a reader asks where damage may have changed the frame's length:
// its blocks are parsed as the decoder parses them, without making their sound.
#pragma once

#include <optional>
#include <vector>

#include "primitives/bitstream/byte_cursor.h"

namespace kvx::aac {

/// Whether `frame`, header included, is one whole ADTS frame of as many bytes as its aac_frame_length states, every raw
/// data block of which parses within it and, where the header carries CRCs, matches them (ISO/IEC 13818-7 8.1.1.1).
bool adts_frame_is_sound(ByteSpan frame);

/// aac_frame_length is a field of its own, which a flipped bit may shorten; only parsing the blocks tells the frame's
/// end where no CRC vouches for the header. For a frame that isn't sound as it states itself (a reader asks that of
/// the stated length once, for all the ends it tries), `frame` runs from its start past that length, up to where the
/// stream goes on: those bytes with the length restated, where the frame so taken is sound. Otherwise nothing: the
/// frame is damaged otherwise.
std::optional<std::vector<uint8_t>> adts_frame_restated(ByteSpan frame);

}  // namespace kvx::aac
