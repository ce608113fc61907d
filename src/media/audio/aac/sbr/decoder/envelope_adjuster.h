// Shapes the patched high range of a channel, envelope by envelope (ISO/IEC 14496-3, 4.6.18.7).
#pragma once

#include "media/audio/aac/sbr/decoder/gains.h"

namespace kvx::aac::sbr {

class EnvelopeAdjuster {
public:
    /// `aliasing` is given when the samples are real, and only then.
    void sbr_hf_adjust(std::span<QmfSlot> high, const Configuration& configuration, const ElementFrame& frame,
                       int channel, const BandValues* aliasing);

private:
    static constexpr size_t kSmoothedSlots = 4;

    struct PastLevels {
        BandValues gain, noise;
    };

    Envelope describe(const ElementFrame& frame, int channel, int l, const SBRFrequencyTables& tables) const;
    Levels smoothed(const Levels& levels, int bands) const;
    void remember(const Levels& levels, size_t slots);
    void assemble(std::span<QmfSlot> slots, Levels levels, const Envelope& envelope, const SBRFrequencyTables& tables,
                  bool real);

    std::array<PastLevels, kSmoothedSlots> past_{};  ///< a ring of the last slots
    size_t newest_ = 0;
    int noise_index_ = 0;
    int sine_index_ = 0;
    std::bitset<kQmfBands> running_sinusoids_;  ///< by QMF band, at the end of the last frame
    bool starts_with_transient_ = false;
};

}  // namespace kvx::aac::sbr
