// Switches to short blocks where the signal rises suddenly, so that quantisation noise doesn't precede the attack.
#pragma once

#include "media/audio/mpeg/encoder/layer3/hybrid_analysis.h"

namespace kvx::mpa {

/// Of one channel.
class BlockSwitch {
public:
    /// Whether the granule after the one about to be transformed needs short blocks.
    bool detect_attack(const HybridAnalysis::Slots& slots, const Tuning& tuning);

    /// Gives the granule the block type that leads on to the next one.
    void choose(bool attack_follows, Granule& granule);

private:
    /// By the short windows of the coming granule.
    using Energies = std::array<float, kShortWindows>;

    /// The energy of a frequency range over time.
    struct Envelope {
        float average = 0;
        float last = 0;

        /// The last window that is much louder than the one before it.
        int steepest_rise(const Energies& energies) const;
    };

    Envelope high_;
    Envelope total_;
    int attack_window_ = kNoAttack;
    int coming_attack_window_ = kNoAttack;
    int pending_ = kNormalBlock;  ///< the type of the next granule, if no attack follows it
};

}  // namespace kvx::mpa
