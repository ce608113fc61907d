// The terms that both resizers share. Sizes and rectangles count pixels, while the width of a `Plane` counts samples.
#pragma once

#include <cmath>

#include "primitives/memory/image_geometry.h"
#include "primitives/memory/plane.h"

namespace kvx {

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

/// `kSuper` keeps or reduces each axis; it has no way to enlarge one.
constexpr bool enlarges_by_averaging(Interpolation kind, double x_factor, double y_factor) {
    return kind == Interpolation::kSuper && (x_factor > 1 || y_factor > 1);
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
