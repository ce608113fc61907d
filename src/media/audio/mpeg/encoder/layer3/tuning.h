// What the layer III encoder derives from its bit rate: the bandwidth, and how clean each band has to stay.
#pragma once

#include <span>
#include <vector>

#include "media/audio/mpeg/layer3/scalefactor_bands.h"

namespace kvx::mpa {

/// The coded part of the spectrum, for long or for short blocks.
struct CodedRange {
    int line_limit = 0;  ///< in one window
    std::span<const Band> bands;
    std::vector<float> min_snr;  ///< by band: the largest ratio of noise to energy
};

struct Tuning {
    explicit Tuning(const FrameHeader& header);

    const CodedRange& range(int block_type) const { return block_type == kShortBlock ? short_blocks : long_blocks; }

    const BandTables& tables;
    float normalized_kbps;  ///< for one channel, as if at 44.1 kHz
    int used_subbands;
    CodedRange long_blocks;
    CodedRange short_blocks;
};

/// The main data that a frame with this header has room for, shared among its granules.
int bits_per_granule(const FrameHeader& header);

}  // namespace kvx::mpa
