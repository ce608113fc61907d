// Quantises and writes the audio data of layers I and II. The samples are fractions of their scalefactors.
#pragma once

#include "media/audio/mpeg/encoder/layer12/bit_allocation.h"
#include "primitives/bitstream/bit_writer.h"

namespace kvx::mpa {

/// Writes the header and the base channels.
void write_base_frame(BitWriter& bits, const FrameHeader& header, const ChannelGroup& base);

/// Appends mc_extension(), with each channel in its own transmission channel. `lfe` has full scale 1.
void write_mc_extension(BitWriter& bits, McHeader header, const ChannelGroup& extension, const LfeSamples& lfe);

/// What that takes beyond the data of the full-bandwidth channels.
int mc_extension_overhead_bits(const McHeader& header);

}  // namespace kvx::mpa
