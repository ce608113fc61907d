// Chooses the codebook of every band so that the codewords and the section data together take the fewest bits.
#pragma once

#include "media/audio/aac/encoder/channel_coding.h"

namespace kvx::aac {

/// Fills `quantized.codebooks` for `quantized.values`, and returns the bits of the section data and the spectral data.
int aac_count_spectrum_bits(const AacChannelCoding& channel, QuantizedSpectrum& quantized);

}  // namespace kvx::aac
