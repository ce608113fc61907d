/*
 * Derives the pixel layout and the pixel shape of a picture. The functions that take bytes run a
 * fresh ImageHeaders over the first image, up to its first scan, and give nothing when that fails.
 * The layout then follows from the frame header and the colour that color_of settles on.
 */
#include "media/jpeg/headers/description.h"

#include <numeric>

#include "media/jpeg/headers/image_headers.h"

namespace kvx::jpeg {
namespace {

struct ChromaSampling {
    int across, down;  ///< Luma samples for each chroma sample.
    ColorFormat format;
};

constexpr ChromaSampling kChromaSamplings[] = {
    {1, 1, ColorFormat::kYuv444},
    {2, 1, ColorFormat::kYuv422},
    {2, 2, ColorFormat::kYuv420},
    {4, 1, ColorFormat::kYuv411},
};

}  // namespace

ColorFormat image_color_format(const FrameHeader& frame, Color color) {
    if (color == Color::kGray) return ColorFormat::kGray;
    if (color != Color::kYCbCr || frame.components.size() != 3) return ColorFormat::kBgr24;
    const FrameComponent &luma = frame.components[0], &cb = frame.components[1], &cr = frame.components[2];
    // Chroma factors that don't divide the largest ones would give rounded ratios below, so such
    // frames become BGR.
    const bool regular = luma.h == frame.max_h && luma.v == frame.max_v && cb.h == cr.h && cb.v == cr.v &&
                         frame.max_h % cb.h == 0 && frame.max_v % cb.v == 0;
    if (!regular) return ColorFormat::kBgr24;
    // Luma 2x2 with chroma 1x2 gives 2 across and 1 down, which is 4:2:2. Luma 1x2 with chroma 1x1
    // gives 1 and 2, which matches no row and becomes BGR.
    for (const ChromaSampling& sampling : kChromaSamplings)
        if (frame.max_h / cb.h == sampling.across && frame.max_v / cb.v == sampling.down) return sampling.format;
    return ColorFormat::kBgr24;
}

std::optional<ColorFormat> image_color_format(ByteSpan picture) {
    ImageHeaders reader;
    if (reader.read(picture) != JpegStatus::kOk) return std::nullopt;
    return image_color_format(reader.frame(), color_of(reader.frame(), reader.annotations()));
}

std::optional<PixelAspect> pixel_aspect(ByteSpan picture) {
    constexpr int kNoUnits = 0;
    ImageHeaders reader;
    if (reader.read(picture) != JpegStatus::kOk) return std::nullopt;
    const std::optional<Annotations::Jfif>& jfif = reader.annotations().jfif;
    if (!jfif || jfif->density_units != kNoUnits || jfif->x_density <= 0 || jfif->y_density <= 0) return std::nullopt;
    // Both densities are above 0 here, so the divisor is at least 1: 24 to 22 becomes 12 to 11.
    const int divisor = std::gcd(jfif->x_density, jfif->y_density);
    return PixelAspect{jfif->x_density / divisor, jfif->y_density / divisor};
}

}  // namespace kvx::jpeg
