// Raises masking thresholds until the perceptual entropy of a frame fits what its bits can pay for. The noise is added
// with equal loudness in every band, as far as each band's minimum signal-to-noise ratio allows.
#pragma once

#include <span>

namespace kvx {

/// What the psychoacoustic model knows of one scalefactor band.
struct MaskedBand {
    static constexpr float kHole = -1;

    float energy = 0;
    float threshold = 0;
    float min_snr = 1;  ///< the threshold is not raised above min_snr * energy
    float log_energy = 0;
    float entropy = 0;  ///< lines * log10(energy / threshold), or kHole when nothing of the band is audible
    int lines = 0;
    bool unconstrained = false;  ///< min_snr doesn't apply

    /// Derives log_energy and entropy from energy, threshold and lines.
    void measure_entropy();
};

/// The bands of one channel: `groups` runs of equal length, each from low to high frequencies.
struct MaskedChannel {
    std::span<MaskedBand> bands;
    int groups = 1;
};

/// When and how bands are given up because raising the thresholds was not enough.
struct HolePolicy {
    float margin;        ///< bands are dropped while the entropy exceeds margin * target
    float energy_floor;  ///< the least energy that counts when the weakest bands are sought
};

/// Lets the weaker band of a mid/side pair take as much noise as the stronger one.
void relax_weaker_band(MaskedBand& mid, MaskedBand& side);

/// Changes the thresholds and entropies of `channels` in place. True when bands had to be dropped.
bool adapt_thresholds(std::span<const MaskedChannel> channels, float target_entropy, const HolePolicy& policy);

}  // namespace kvx
