// The gains, noise and sinusoids that give the patched high range the original's energies during one envelope
// (ISO/IEC 14496-3, 4.6.18.7.4 and 4.6.18.7.5). Bands count from kx.
#pragma once

#include "media/audio/aac/sbr/decoder/dequantization.h"

namespace kvx::aac::sbr {

/// Keeps quotients of energies finite.
inline constexpr float kEnergyFloor = 1e-12f;

struct Envelope {
    Original original;
    BandValues energy;                       ///< of the patched signal
    std::bitset<kQmfBands> sinusoids{};      ///< the QMF bands that get one
    std::bitset<kQmfBands> near_sinusoid{};  ///< those that share a band of the envelope with one
    bool transient = false;                  ///< it gets no noise, and its gains apply at once
};

/// Amplitudes, which are 0 beyond the high range.
struct Levels {
    BandValues gain{};
    BandValues noise{};
    BandValues sine{};
};

Levels calculate_levels(const Envelope& envelope, const Configuration& configuration);

}  // namespace kvx::aac::sbr
