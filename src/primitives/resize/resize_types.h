// The terms that both resizers share. Sizes and rectangles count pixels, while the width of a `Plane` counts samples.
#pragma once

#include <algorithm>
#include <cmath>

#include "primitives/memory/plane.h"

namespace kvx {

struct ImageSize {
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    int shorter_side() const { return std::min(width, height); }
    bool operator==(const ImageSize&) const = default;
};

struct ImageRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool valid() const { return x >= 0 && y >= 0 && width > 0 && height > 0; }
    bool starts_inside(ImageSize image) const { return x < image.width && y < image.height; }
    ImageRect clipped_to(ImageSize image) const {
        return {x, y, std::min(width, image.width - x), std::min(height, image.height - y)};
    }
    bool operator==(const ImageRect&) const = default;
};

/// Only `kSuper` averages when it reduces: the other filters keep their width at every factor.
enum class Interpolation : int {
    kNearest = 1,
    kLinear = 2,
    kCubic = 4,  ///< The polynomial through four samples.
    kCubicBSpline = 5,
    kCubicCatmullRom = 6,
    kCubicB05C03 = 7,  ///< Mitchell and Netravali's cubic with B = 0.5 and C = 0.3.
    kSuper = 8,        ///< The mean of the area that a destination pixel covers.
    kLanczos = 16,     ///< Three lobes.
};

constexpr bool is_cubic(Interpolation kind) {
    return kind >= Interpolation::kCubic && kind <= Interpolation::kCubicB05C03;
}

/// Interleaved pixels of one to four samples. Those of a destination pixel beyond its channels keep their values.
struct PixelLayout {
    int channels = 1;
    int step = channels;  ///< Samples from one pixel to the next.

    bool valid() const { return channels >= 1 && channels <= step && step <= 4; }
    template <typename T>
    ImageSize size_of(Plane<T> plane) const {
        return {plane.width / step, plane.height};
    }
    bool operator==(const PixelLayout&) const = default;
};

/// Positive, and finite like its reciprocal.
inline bool is_resize_factor(double factor) {
    return factor > 0 && std::isnormal(factor);
}

}  // namespace kvx
