// Quantises one channel of a granule. Each band's step follows from its threshold and becomes a scalefactor; after that
// only the global gain moves, until the bits fit.
#pragma once

#include "media/audio/mpeg/encoder/layer3/huffman_coding.h"

namespace kvx::mpa {

struct QuantizationResult {
    int spectral_bits = 0;
    float entropy = 0;  ///< the perceptual entropy that they achieve
};

/// Fills the granule's side information, scalefactors and values. It takes at most `most_bits`, if need be by staying
/// empty, and at least `least_bits` where finer steps can use them.
QuantizationResult mp3_quantize_channel(Granule& granule, const MainDataCoder& coder, int least_bits, int most_bits);

}  // namespace kvx::mpa
