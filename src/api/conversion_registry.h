// The conversions between stream types that chain building may try. A pair is listed even if this build has no codec
// for it; conversions between two uncompressed forms are the filters' work and are not listed.
#pragma once

#include <span>

#include "corvana/media_types.h"

namespace kovix::corvana {

struct Conversion {
    int mediaType;
    int inputType;
    int outputType;
};

constexpr bool is_uncompressed(int stream_type) {
    return stream_type == StreamType::Lpcm || stream_type == StreamType::UncompressedVideo;
}

std::span<const Conversion> get_conversion_registry();

/// The next step from one type towards another: the direct conversion or, failing that, the decoder. Null if there is
/// neither.
const Conversion* find_conversion(int current_type, int wanted_type);

}  // namespace kovix::corvana
