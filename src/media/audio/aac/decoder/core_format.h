// What the syntax and the tools of a stream's raw data blocks depend on.
#pragma once

#include "media/audio/aac/headers/syntax_elements.h"
#include "media/audio/aac/scalefactor_bands.h"

namespace kvx::aac {

struct CoreFormat {
    AudioObjectType object_type;
    const ScalefactorBands& bands;

    int tns_max_bands(bool eight_short) const {
        if (object_type == AudioObjectType::kScalableSampleRate)
            return eight_short ? bands.ssr_tns_max_bands_short : bands.ssr_tns_max_bands_long;
        return eight_short ? bands.tns_max_bands_short : bands.tns_max_bands_long;
    }
};

}  // namespace kvx::aac
