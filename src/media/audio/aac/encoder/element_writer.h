// Writes the elements of a raw data block (ISO/IEC 14496-3, 4.4.2). Pulse data, TNS and gain control are never used.
#pragma once

#include "media/audio/aac/encoder/channel_coding.h"
#include "media/audio/aac/protected_regions.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::aac {

/// Writes a single channel, channel pair or LFE element with its id, and notes what the ADTS CRC covers of it.
void aac_write_channel_element(const ElementCoding& element, BitWriter& bits, ProtectedRegions& regions);

/// The bits of an element that don't depend on the quantisation: all but QuantizedSpectrum::bits of its channels.
int count_side_bits(const ElementCoding& element);

int count_scalefactor_bits(int band_count, const QuantizedSpectrum& quantized);

/// Writes a fill element with its id, around an extension payload of at most 269 bytes.
void aac_write_fill_element(ByteSpan payload, BitWriter& bits);

}  // namespace kvx::aac
