// Decides which frames of background noise are worth a new description, and makes it (G.729 Annex B.4.1 and B.4.2).
#pragma once

#include <optional>

#include "media/speech/silence_descriptor.h"

namespace kvx::speech {

/// The last stable filter that an analysis found. It stands in for an unstable one.
struct StableLpc {
    Lpc a = kFlatLpc;
    std::array<int16_t, 2> reflections{};
};

class DiscontinuousTransmission {
public:
    /// For every frame: its normalised autocorrelation, without the lag window.
    void update_history(std::span<const int32_t> r, int exponent, bool voice);
    /// Then for a frame of noise: its description, if one is to be sent.
    std::optional<SilenceDescriptor> noise_frame(bool follows_speech, StableLpc& filter);

    /// The spectrum of the last description, as a decoder has it.
    const Lsp& sent_lsp() const { return sent_lsp_; }
    /// An encoder that also sends the spectra of speech predicts them from the same memory.
    LsfPredictorMemory& lsf_memory() { return lsf_memory_; }

private:
    /// The true value of each scaled quantity is the stored one / 2^shift.
    static constexpr int kEmptyShift = 40;
    struct Autocorrelation {
        std::array<int16_t, kLpcOrder + 1> r{};
        int shift = kEmptyShift;
    };
    struct Energy {
        int16_t value = 0;
        int shift = kEmptyShift;
    };
    struct QuantizedEnergy {
        int decibels;
        unsigned index;
    };

    static Autocorrelation sum_autocorrelations(std::span<const Autocorrelation> terms);
    static QuantizedEnergy quantise_sid_energy(std::span<const Energy> energies);
    /// The filter for a sum, with the energy that it leaves.
    static Lpc predict(const Autocorrelation& sum, StableLpc& filter, int16_t& residual_energy);

    void set_reference(const Lpc& a);
    /// Whether the reference filter leaves more than 1 + `margin` (Q15) times the energy that the best one leaves.
    bool reference_is_stale(const Autocorrelation& current, int margin) const;
    SidLsfIndices describe_spectrum(const Autocorrelation& current, const Lpc& current_lpc, StableLpc& filter);

    std::array<Autocorrelation, 2> frames_;  ///< The histories begin with the newest.
    std::array<Autocorrelation, 3> frame_pairs_;
    bool pair_is_complete_ = true;
    std::array<Energy, 2> residual_energies_;

    int frames_since_sid_ = 0;
    bool changed_ = false;
    int sent_decibels_ = 0;
    Autocorrelation reference_;  ///< Of the coefficients of the filter last sent.
    Lsp sent_lsp_ = kInitialLsp;
    LsfPredictorMemory lsf_memory_ = kInitialLsfMemory;
};

}  // namespace kvx::speech
