// Makes a second signal that sounds like the mono one but doesn't correlate with it (ISO/IEC 14496-3, 8.6.4.5).
#pragma once

#include "media/audio/aac/ps/hybrid_bank.h"

namespace kvx::aac::ps {

class Decorrelator {
public:
    explicit Decorrelator(BandMode mode);

    /// The QMF bands from `top_band` on carry no signal.
    void process(const HybridFrame& mono, int top_band, HybridFrame& decorrelated);

private:
    static constexpr int kMaxDelay = 14;

    using SlotValues = std::array<float, kSlots>;

    /// The last slots of the frame before, and then those of this frame.
    using DelayLine = std::array<Complex32, kMaxDelay + kSlots>;

    struct Link {
        float feedback;
        Complex32 rotation;  ///< stands for a fraction of a slot's delay
        DelayLine line{};
    };

    /// A delay, and in the lower bands a chain of all-pass filters.
    struct Reverberator {
        void process(const BandSignal& input, const SlotValues& gains, BandSignal& output);
        void clear();

        int delay;
        Complex32 rotation = 1;
        std::vector<Link> links{};
        DelayLine line{};
    };

    /// Turns the reverberation down after a transient, which it would smear.
    struct Ducker {
        float gain(float power);

        float peak = 0;
        float smooth_power = 0;
        float smooth_excess = 0;
    };

    const HybridLayout* layout_;
    std::vector<Reverberator> reverberators_;
    std::vector<Ducker> duckers_;
};

}  // namespace kvx::aac::ps
