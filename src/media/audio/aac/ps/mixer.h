// Mixes the mono signal and its decorrelated twin into left and right (ISO/IEC 14496-3, 8.6.4.6).
#pragma once

#include "media/audio/aac/ps/hybrid_bank.h"

namespace kvx::aac::ps {

class Mixer {
public:
    /// left = h11 mono + h21 decorrelated, right = h12 mono + h22 decorrelated
    enum Entry { kH11, kH12, kH21, kH22, kEntries };
    using Matrices = std::array<PerStereoBand<Complex32>, kEntries>;

    Mixer();

    /// The mono signal in `left` and the decorrelated one in `right` are replaced. During each envelope the matrices
    /// move evenly from those of the envelope before.
    void mix(const Parameters& parameters, HybridFrame& left, HybridFrame& right);

    void change_band_mode(BandMode from, BandMode to);

private:
    /// Averages a phase with those of the two envelopes before.
    struct PhaseSmoother {
        Complex32 next(int index);

        int previous = 0;
        int second_previous = 0;
    };

    Matrices matrices_of(const Envelope& envelope, const Parameters& parameters);

    Matrices reached_{};
    PerStereoBand<PhaseSmoother> ipd_{};
    PerStereoBand<PhaseSmoother> opd_{};
};

}  // namespace kvx::aac::ps
