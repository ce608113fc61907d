// How the samples of pictures are to be taken: the colour primaries, the transfer characteristics and the matrix
// coefficients as ISO/IEC 23091-2 numbers them, and the range of the samples. An MP4 or QuickTime "colr" box
// (ISO/IEC 14496-12 12.1.5) and a WebM Colour element state it for codecs whose own headers don't; the H.264 VUI, the
// MPEG-2 sequence display extension and the MPEG-4 visual object state it in the stream.
#pragma once

#include <cstdint>
#include <optional>

namespace kvx {

struct ColourDescription {
    static constexpr uint16_t kUnspecified = 2;

    uint16_t colour_primaries = kUnspecified;
    uint16_t transfer_characteristics = kUnspecified;
    uint16_t matrix_coefficients = kUnspecified;
    /// Whether black and white lie at the ends of the samples' range; unknown where the container doesn't say.
    std::optional<bool> full_range;

    bool operator==(const ColourDescription&) const = default;
};

}  // namespace kvx
