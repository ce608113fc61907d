// How the samples of pictures are to be taken: the colour primaries, the transfer characteristics and the matrix
// coefficients as ISO/IEC 23091-2 numbers them, and the range of the samples. An MP4 or QuickTime "colr" box
// (ISO/IEC 14496-12 12.1.5) and a WebM Colour element state it for codecs whose own headers don't; the H.264 VUI, the
// MPEG-2 sequence display extension and the MPEG-4 visual object state it in the stream.
#pragma once

#include <cstdint>
#include <initializer_list>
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

/// `colour` with each number that the 8-bit headers of H.264, H.262 and ISO/IEC 14496-2 can't carry for pictures
/// whose colour differences are subsampled, or not (`full_chroma`), set to unspecified, where it would name another
/// colour or say what the pictures are not:
/// - a container's number beyond 8 bits, which cut to 8 bits would name another, as 256 would name the identity matrix;
/// - primaries or transfer 0, which ISO/IEC 23091-2 reserves and H.262 and ISO/IEC 14496-2 forbid;
/// - matrix 0, the identity of G, B and R, for subsampled pictures: H.264 allows it only for 4:4:4 (E.2.1).
inline ColourDescription carried_by_headers(ColourDescription colour, bool full_chroma) {
    constexpr uint16_t kReserved = 0, kIdentity = 0;
    for (uint16_t* number : {&colour.colour_primaries, &colour.transfer_characteristics})
        if (*number == kReserved || *number > UINT8_MAX) *number = ColourDescription::kUnspecified;
    if ((colour.matrix_coefficients == kIdentity && !full_chroma) || colour.matrix_coefficients > UINT8_MAX)
        colour.matrix_coefficients = ColourDescription::kUnspecified;
    return colour;
}

}  // namespace kvx
