// The synthesis filter bank of layer III, from the spectrum of a granule to its PCM samples.
#pragma once

#include "media/audio/mpeg/decoder/main_data.h"
#include "primitives/audio/mpeg/subband_filter.h"

namespace kvx::mpa {

/// Of one channel.
class HybridSynthesis {
public:
    /// Writes 576 samples, and spoils the spectrum.
    void synthesize(GranuleChannel& channel, const BandTables& tables, float* pcm);

private:
    alignas(32) Spectrum overlap_{};  ///< eighteen samples for each subband, by time slot and then subband
    SubbandSynthesisState polyphase_;
};

}  // namespace kvx::mpa
