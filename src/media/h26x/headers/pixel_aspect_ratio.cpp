/*
 * Maps aspect codes to ratios and back through one table, so that both directions agree.
 */
#include "media/h26x/headers/pixel_aspect_ratio.h"

#include <iterator>

namespace kvx::h263 {

PixelAspectRatio pixel_aspect_ratio_of_code(int aspect_ratio_info) {
    constexpr PixelAspectRatio kRatios[] = {{1, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    return aspect_ratio_info < std::ssize(kRatios) ? kRatios[aspect_ratio_info] : PixelAspectRatio{};
}

int code_of_pixel_aspect_ratio(PixelAspectRatio ratio) {
    // Starts at 1, because code 0 yields 1:1 as well and must not be the answer for a square
    // pixel.
    for (int code = 1; code < kExtendedPar; ++code) {
        const PixelAspectRatio listed = pixel_aspect_ratio_of_code(code);
        if (listed.width == ratio.width && listed.height == ratio.height) return code;
    }
    return kExtendedPar;
}

}  // namespace kvx::h263
