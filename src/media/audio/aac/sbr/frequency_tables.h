// The bands in which SBR describes the high range, and the patches that fill it. Encoder and decoder derive them from
// the header alike (ISO/IEC 14496-3, 4.6.18.3 and 4.6.18.6.3).
#pragma once

#include "media/audio/aac/sbr/master_table.h"

namespace kvx::aac::sbr {

/// The QMF bands that the core fills.
inline constexpr int kCoreBands = 32;
inline constexpr int kMaxNoiseBands = 5;
inline constexpr size_t kMaxPatches = 5;

/// SBR runs at twice the core's rate, which lies this far before it in the table of sampling frequencies.
constexpr int rate_index_of_core(int sampling_frequency_index) {
    return sampling_frequency_index - 3;
}

/// A run of low QMF bands that is copied upwards.
struct Patch {
    int source;
    int target;
    int bands;
};

struct SBRFrequencyTables {
    int k0 = 0;  ///< patches take their bands from below it
    Borders f_high;
    Borders f_low;
    Borders f_noise;
    std::vector<Patch> patches;  ///< rising from kx; they may leave the last two bands empty

    /// The first QMF band of the high range, the one behind it, and their distance.
    int kx() const { return f_high.front(); }
    int k2() const { return f_high.back(); }
    int M() const { return k2() - kx(); }

    const Borders& envelope_bands(bool high_resolution) const { return high_resolution ? f_high : f_low; }
};

/// Nothing if the settings break a limit of the standard.
std::optional<SBRFrequencyTables> sbr_build_frequency_tables(const BandSettings& settings, int rate_index);

/// The bands within which a decoder limits its gains.
Borders sbr_build_limiter_table(const SBRFrequencyTables& tables, int bs_limiter_bands);

}  // namespace kvx::aac::sbr
