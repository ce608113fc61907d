// What the SBR encoder fixes before the first frame, from the sample rate and the bit rate.
#pragma once

#include "media/audio/aac/sbr/frequency_tables.h"
#include "primitives/audio/sbr/qmf.h"

namespace kvx::aac::sbr {

struct Setup {
    static constexpr int kNoSource = -1;

    /// The frequency up to which the core has to code.
    int crossover_hertz() const { return (tables.kx() * 2 * core_rate / kQmfBands + 1) / 2; }

    int core_rate;
    SBRHeader header;
    SBRFrequencyTables tables;
    std::array<int, kQmfBands> patch_map;  ///< for each high band, the one that a decoder copies there
    float max_noise_level;
};

/// `bitrate` is that of all channels. Nothing for more than six channels, or for rates that have no tuning
/// or one whose bands break the limits of the standard.
std::optional<Setup> sbr_select_tuning(int core_rate, int channels, int bitrate);

}  // namespace kvx::aac::sbr
