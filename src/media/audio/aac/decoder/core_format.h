// What the syntax and the tools of a stream's raw data blocks depend on.
#pragma once

#include "media/audio/aac/headers/syntax_elements.h"
#include "media/audio/aac/scalefactor_bands.h"

namespace kvx::aac {

/// What a BSAC frame needs beyond the band tables.
struct BsacFormat {
    int channels = 1;
    int sampling_frequency = 0;
    int layer_limit = -1;  ///< enhancement layers beyond the base layer; -1 for all
};

struct CoreFormat {
    AudioObjectType object_type;
    const ScalefactorBands& bands;
    BsacFormat bsac{};

    int tns_max_bands(bool eight_short) const {
        if (object_type == AudioObjectType::kScalableSampleRate)
            return eight_short ? bands.ssr_tns_max_bands_short : bands.ssr_tns_max_bands_long;
        return eight_short ? bands.tns_max_bands_short : bands.tns_max_bands_long;
    }
};

}  // namespace kvx::aac
