// The analysis filter bank of layer III. Its spectrum lags the input by one granule, so that block switching can look
// ahead.
#pragma once

#include "media/audio/mpeg/encoder/framing/layer_encoder.h"
#include "media/audio/mpeg/encoder/layer3/granule.h"

namespace kvx::mpa {

/// Of one channel.
class HybridAnalysis {
public:
    /// The time slots of three granules: the two under the MDCT's window, and the newest.
    using Slots = std::array<float, 3 * kGranuleLines>;

    /// Takes 576 samples.
    void push(const float* pcm, int upsample_shift);
    const Slots& slots() const { return slots_; }

    /// Fills the spectrum of a granule that has its block type and range.
    void transform(const Tuning& tuning, Granule& granule) const;

private:
    SubbandAnalyzer polyphase_;
    Slots slots_{};
};

}  // namespace kvx::mpa
