// What the syntax and the tools of a stream's raw data blocks depend on.
#pragma once

#include "media/audio/aac/headers/syntax_elements.h"
#include "media/audio/aac/scalefactor_bands.h"

namespace kvx::aac {

struct CoreFormat {
    AudioObjectType object_type;
    const ScalefactorBands& bands;
};

}  // namespace kvx::aac
