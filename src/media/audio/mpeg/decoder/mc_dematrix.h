// From the transmission channels of the multichannel extension to the loudspeakers (ISO/IEC 13818-3, 2.5.3.2).
#pragma once

#include "media/audio/mpeg/mc_extension.h"

namespace kvx::mpa {

class Dematrixer {
public:
    /// Adds the predictions, takes the other channels out of Lo and Ro, and undoes the encoder's weights.
    void restore(const McExtension& extension, TransmissionChannels& channels);

private:
    void predict(const McExtension& extension, TransmissionChannels& channels) const;

    /// Lo and Ro of the frame before.
    std::array<FrameSamples, kBaseChannels> history_{};
};

/// Raises the low-frequency channel to the full sample rate.
class LfeInterpolator {
public:
    /// Unless `filtered`, zeros stand between the samples.
    explicit LfeInterpolator(bool filtered) : filtered_(filtered) {}

    void interpolate(const LfeSamples& samples, FrameSamples& pcm);

private:
    static constexpr int kKept = kLfeTaps / kLfeDecimation;

    bool filtered_;
    std::array<float, kKept + LfeSamples{}.size()> history_{};
};

}  // namespace kvx::mpa
