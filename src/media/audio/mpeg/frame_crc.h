// The optional check word behind the header (ISO/IEC 11172-3, 2.4.3.1).
#pragma once

#include "media/audio/mpeg/headers/frame_header.h"

namespace kvx::mpa {

/// Over the second half of the header and the first `protected_bits` of the audio data.
uint16_t frame_crc(ByteSpan frame, size_t protected_bits);

/// True also for a frame without a check word.
bool frame_crc_holds(const FrameHeader& header, ByteSpan frame, size_t protected_bits);

/// How many bits of the audio data the check word covers: layer I's allocation, layer II's allocation and scalefactor
/// selection, layer III's side information (ISO/IEC 11172-3 2.4.3.1, 2.4.3.3, 2.4.3.4). Layer II's depend on the
/// allocation that `frame` holds.
size_t protected_bits(const FrameHeader& header, ByteSpan frame);

/// `frame_crc_holds` over the bits that the layer protects, which `frame` has to hold.
bool whole_frame_crc_holds(const FrameHeader& header, ByteSpan frame);

}  // namespace kvx::mpa
