// Shapes the quantisation noise: chooses for each band a scalefactor whose noise comes near its masking threshold.
#pragma once

#include "media/audio/aac/encoder/rate_loop.h"

namespace kvx::aac {

struct NoiseShape {
    ScalefactorOffsets offsets{};
    int lowest_scalefactor = 0;
    float noise_margin = 0;  ///< the sum of lines * log10(threshold / noise) over the bands whose noise is masked
};

/// Clears the `magnitudes` of bands that need not be coded. `entropy_per_bit` prices a band's noise against the bits of
/// its scalefactor.
NoiseShape shape_noise(const AacChannelCoding& channel, Frame& magnitudes, float entropy_per_bit);

}  // namespace kvx::aac
