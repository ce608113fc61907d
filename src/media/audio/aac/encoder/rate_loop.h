// Finds the finest global gain at which a channel fits its bits.
#pragma once

#include "media/audio/aac/encoder/channel_coding.h"

namespace kvx::aac {

/// How far below the global gain the scalefactor of each band lies.
using ScalefactorOffsets = PerBand<int>;

/// The rate loop of one channel. It starts each search from the gain of the frame before.
class RateLoop {
public:
    /// Fills `channel.quantized` within `target_bits`, or with silence if nothing fits, and then returns false.
    /// `magnitudes` are the channel's lines to the power 3/4; they are scaled in place.
    bool quantize_channel(AacChannelCoding& channel, Frame& magnitudes, const ScalefactorOffsets& offsets,
                          int target_bits);

private:
    int last_gain_ = kScalefactorOffset;
};

}  // namespace kvx::aac
