// The inverse transforms of AC-3, its window and the overlap of its blocks (ATSC A/52 7.9).
#pragma once

#include "media/audio/ac3/channels.h"

namespace kvx::ac3 {

/// Of one output channel.
class Synthesis {
public:
    /// Transforms a block. A channel that is mixed from coded channels of both block lengths has both spectra; one
    /// that is null counts as silence.
    void transform(const Coefficients* long_block, const Coefficients* short_blocks);

    /// Writes the next 256 samples on the 16-bit scale. Without a new transform it repeats the last block.
    void emit(float* pcm);

private:
    void add_short_blocks(const Coefficients& coefficients);

    std::array<float, 2 * kBlockSamples> block_{};
    std::array<float, kBlockSamples> overlap_{};
};

}  // namespace kvx::ac3
