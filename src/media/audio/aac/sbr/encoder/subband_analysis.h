// The energy and the tonality of each QMF band of a channel, over two frames: the one being coded and the next.
#pragma once

#include "media/audio/aac/sbr/encoder/setup.h"
#include "media/audio/aac/sbr/grid.h"

namespace kvx::aac::sbr {

/// Keeps logarithms finite.
inline constexpr float kTiny = 1e-18f;

class SubbandAnalysis {
public:
    /// Tonality is measured in halves of frames.
    static constexpr int kHalves = 4;

    explicit SubbandAnalysis(const Setup& setup) : setup_(setup) {}

    /// Takes the samples of the next frame.
    void advance(const float* samples);

    /// The energy of all bands in a slot. Slots count from the start of the coded frame.
    const std::array<float, kQmfBands>& energies(int slot) const { return energies_[slot]; }
    /// The sum over the slots and bands in two half-open ranges.
    float energy(int first_slot, int end_slot, int first_band, int end_band) const;
    /// Of the coded frame, up to the top of the high range.
    float frame_energy() const { return frame_energies_[0]; }

    /// The ratio of what a linear predictor can foresee to what it can't.
    float tonality(int half, int band) const { return tonalities_[half][band]; }
    /// That of the band from which a decoder fills a high band.
    float source_tonality(int half, int band) const {
        return setup_.patch_map[band] == Setup::kNoSource ? 0 : tonality(half, setup_.patch_map[band]);
    }

private:
    void sbr_tonality(std::span<const QmfSlot, kQmfSlots> slots);

    const Setup& setup_;
    QmfBank bank_{qmf_complex_analysis_64_spec()};
    std::array<std::array<float, kQmfBands>, 2 * kQmfSlots> energies_{};
    std::array<std::array<float, kQmfBands>, kHalves> tonalities_{};
    std::array<float, 2> frame_energies_{};
};

}  // namespace kvx::aac::sbr
