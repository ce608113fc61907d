// Coupled channels add up coherently in a downmix. An encoder may send by how much to correct their coordinates for one
// configuration of loudspeakers; for the others the correction is scaled.
#pragma once

#include "media/audio/ac3/audio_block.h"

namespace kvx::ac3 {

/// The coordinate of a channel and coupling sub-band, for playing on the speakers of `output_mode`.
float adjusted_coordinate(const AudioBlock& block, const BitStreamInfo& bsi, int output_mode, int channel, int subband);

}  // namespace kvx::ac3
