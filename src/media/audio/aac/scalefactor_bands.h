// How the spectrum is divided into scalefactor bands at each sampling frequency (ISO/IEC 14496-3, 4.5.4).
#pragma once

#include <cstdint>
#include <span>

#include "media/audio/aac/headers/sampling_frequency.h"

namespace kvx::aac {

struct ScalefactorBands {
    /// The first line of each band, then the end of the last.
    std::span<const uint16_t> swb_offset_long;
    std::span<const uint16_t> swb_offset_short;
    int tns_max_bands_long;
    int tns_max_bands_short;
    int ssr_tns_max_bands_long;
    int ssr_tns_max_bands_short;
    int pred_sfb_max;  ///< the bands that the Main object type predicts
};

/// `sampling_frequency_index` must name one of kSamplingFrequencies.
const ScalefactorBands& scalefactor_bands(int sampling_frequency_index);

}  // namespace kvx::aac
