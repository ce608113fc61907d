// The optional check word behind the header (ISO/IEC 11172-3, 2.4.3.1).
#pragma once

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

/// Over the second half of the header and the first `protected_bits` of the audio data.
uint16_t frame_crc(ByteSpan frame, size_t protected_bits);

/// True also for a frame without a check word.
bool frame_crc_holds(const FrameHeader& header, ByteSpan frame, size_t protected_bits);

}  // namespace kvx::mpa
