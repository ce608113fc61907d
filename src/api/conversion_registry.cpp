/*
 * Holds a fixed table of single conversion steps and picks the next step from one stream type
 * towards another. A caller gets a longer chain by asking again from the output type of the step
 * it was given. The table is constant and lives as long as the program, so the spans and pointers
 * handed out stay valid and must not be freed.
 */
#include "api/conversion_registry.h"

namespace kovix::corvana {
namespace {

// An uncompressed input type may have many rows, told apart by their output. A compressed input
// type must keep to one: the lookup stops at its first row whatever output is wanted, so a second
// would never be found.
constexpr Conversion kConversions[] = {
    {MediaType::Audio, StreamType::Lpcm, StreamType::Aac},
    {MediaType::Audio, StreamType::Lpcm, StreamType::MpegAudio},
    {MediaType::Audio, StreamType::Lpcm, StreamType::Vorbis},
    {MediaType::Audio, StreamType::Lpcm, StreamType::Wma},
    {MediaType::Audio, StreamType::Lpcm, StreamType::WmaPro},
    {MediaType::Audio, StreamType::Lpcm, StreamType::WmaLossless},
    {MediaType::Audio, StreamType::Lpcm, StreamType::G726Adpcm},
    {MediaType::Audio, StreamType::Lpcm, StreamType::AlawPcm},
    {MediaType::Audio, StreamType::Lpcm, StreamType::MulawPcm},

    {MediaType::Audio, StreamType::MpegAudio, StreamType::Lpcm},
    {MediaType::Audio, StreamType::Aac, StreamType::Lpcm},
    {MediaType::Audio, StreamType::Ac3, StreamType::Lpcm},
    {MediaType::Audio, StreamType::Wma, StreamType::Lpcm},
    {MediaType::Audio, StreamType::WmaPro, StreamType::Lpcm},
    {MediaType::Audio, StreamType::WmaLossless, StreamType::Lpcm},
    {MediaType::Audio, StreamType::Vorbis, StreamType::Lpcm},
    {MediaType::Audio, StreamType::G726Adpcm, StreamType::Lpcm},
    {MediaType::Audio, StreamType::AlawPcm, StreamType::Lpcm},
    {MediaType::Audio, StreamType::MulawPcm, StreamType::Lpcm},

    {MediaType::Video, StreamType::UncompressedVideo, StreamType::H261},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::H263},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::H264},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::H265},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::Mpeg1Video},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::Mpeg2Video},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::Mpeg4Video},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::Vc1},
    {MediaType::Video, StreamType::UncompressedVideo, StreamType::Vp8},

    {MediaType::Video, StreamType::H261, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::H263, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::H264, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Mpeg1Video, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Mpeg2Video, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Mpeg4Video, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Vc1, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Mjpeg, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Wmv, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Vp8, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Bmp, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Png, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Jpeg, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Tiff, StreamType::UncompressedVideo},
    {MediaType::Video, StreamType::Gif, StreamType::UncompressedVideo},
};

}  // namespace

std::span<const Conversion> get_conversion_registry() {
    return kConversions;
}

// From `Aac` towards `Vorbis`, the first call gives `Aac` to `Lpcm`, and a second call, from
// `Lpcm`, gives `Lpcm` to `Vorbis`. Equal types get no special treatment: `Aac` to `Aac` gives the
// decoder's row, while `Lpcm` to `Lpcm` gives null.
const Conversion* find_conversion(int current_type, int wanted_type) {
    // A compressed type has one conversion, its decoder, which is the first step towards anything.
    for (const Conversion& conversion : kConversions) {
        if (conversion.inputType != current_type) continue;
        // An uncompressed input needs the exact output, so `Lpcm` to `MulawPcm` passes over eight
        // rows before the ninth fits. A compressed input is accepted without a look at the output,
        // so a result doesn't prove that the wanted type can be reached.
        if (conversion.outputType == wanted_type || !is_uncompressed(current_type)) return &conversion;
    }
    // Reached when the input type has no row, or when it is uncompressed and no row leads straight
    // to the wanted type, as from `Lpcm` to `H264`.
    return nullptr;
}

}  // namespace kovix::corvana
