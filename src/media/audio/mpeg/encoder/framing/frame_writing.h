// The header and the check word that open each frame of the encoder.
#pragma once

#include "media/audio/mpeg/headers/frame_header.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpa {

inline constexpr int kHeaderAndCrcBits = 8 * (kHeaderSize + kCrcSize);

/// Starts `bits` afresh with the header, and leaves room for the check word.
void mpa_write_header(BitWriter& bits, const FrameHeader& header);

/// Fills in the check word, over all that has been written since.
void seal_protected_bits(BitWriter& bits);

}  // namespace kvx::mpa
