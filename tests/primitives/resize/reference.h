// Resizing by its definition, in double precision: each destination sample is a sum over the whole source.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "primitives/resize/resize_types.h"

namespace reference {

using kvx::Interpolation;
using enum Interpolation;

/// One weight for every source pixel of an axis.
using Weights = std::vector<double>;

// Takes a distance, so t must not be negative. The two cubic pieces cover distances up to 1 and
// from 1 to 2, and beyond that the weight is 0. At t = 0 it is (6 - 2b) / 6, which is 1 for b = 0
// but only 2/3 for b = 1.
inline double mitchell_netravali(double b, double c, double t) {
    if (t < 1) return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + 6 - 2 * b) / 6;
    return t >= 2 ? 0
                  : ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t - (12 * b + 48 * c) * t + 8 * b + 24 * c) / 6;
}

/// The Lagrange basis polynomial of `node` among `first` to `first + 3`.
inline double lagrange(int first, int node, double position) {
    // Zero outside the four nodes lets weights_at call this over its whole reach. Halfway between
    // the middle nodes the weights are -1/16, 9/16, 9/16 and -1/16.
    if (node < first || node > first + 3) return 0;
    double product = 1;
    for (int other = first; other < first + 4; ++other)
        if (other != node) product *= (position - other) / (node - other);
    return product;
}

/// The kernel is defined by its values at every hundredth, joined by straight lines.
inline double lanczos(double t) {
    const auto exact = [](double x) {
        const double angle = std::numbers::pi * x;
        return x == 0 ? 1 : x >= 3 ? 0 : 3 * std::sin(angle) * std::sin(angle / 3) / (angle * angle);
    };
    // For t = 0.505 the entry is 50, and the result lies halfway between the exact values at 0.50
    // and 0.51.
    const double entry = std::floor(t * 100);
    return std::lerp(exact(entry / 100), exact((entry + 1) / 100), t * 100 - entry);
}

/// Source pixel i has its centre at i, and the pixels from `low` to `high` are repeated outwards.
inline Weights weights_at(Interpolation kind, double position, double box, int low, int high, bool integer_samples) {
    // Indexed by source pixel from 0, not from low, because sample pairs each weight with the
    // pixel of the same index.
    Weights weights(high + 1);
    const int base = static_cast<int>(std::floor(position)), reach = 4 + static_cast<int>(box);
    // Integer samples use a fraction cut down to steps of 1/16384. The 1e-7 keeps a fraction that
    // falls just short of a step through rounding from losing a whole one.
    if (kind == kLinear && integer_samples) position = base + std::floor((position - base) * 16384 + 1e-7) / 16384;
    for (int i = base - reach; i <= base + reach; ++i) {
        const double t = std::abs(i - position);
        double& weight = weights[std::clamp(i, low, high)];
        switch (kind) {
            // A tie goes to the lower pixel: position 2.5 picks pixel 2.
            case kNearest: weight += i == std::ceil(position - 0.5); break;
            case kLinear: weight += std::max(1 - t, 0.0); break;
            case kCubic: weight += lagrange(base - 1, i, position); break;
            case kCubicBSpline: weight += mitchell_netravali(1, 0, t); break;
            case kCubicCatmullRom: weight += mitchell_netravali(0, 0.5, t); break;
            case kCubicB05C03: weight += mitchell_netravali(0.5, 0.3, t); break;
            // The part of pixel i that the box covers. A box of 2 at position 0.5 covers pixels 0
            // and 1 fully and nothing else.
            case kSuper: weight += std::clamp(box / 2 + 0.5 - t, 0.0, 1.0); break;
            case kLanczos: weight += lanczos(t); break;
        }
    }
    // Needed because sampled Lanczos weights don't add up to 1 by themselves, and box weights add
    // up to the box's width.
    const double sum = std::reduce(weights.begin(), weights.end());
    for (double& weight : weights) weight /= sum;
    return weights;
}

struct CornerAxis {
    int source_length, start, length;
    double factor;

    Weights weights(Interpolation kind, int i, bool integer_samples) const {
        const bool by_area = kind == kNearest || kind == kSuper;
        // Nearest and box map pixel centres, and the 1e-9 sends ties to the upper pixel. The other
        // kinds map the first sample onto the first and the last onto the last: 10 pixels at
        // factor 0.5 put sample 4 at 4 * 9 / 4 = 9.
        const double position =
            start + (by_area ? (i + 0.5) / factor - 0.5 + 1e-9 : i * (length - 1) / (length * factor - 1));
        if (kind == kSuper) return weights_at(kind, position, 1 / factor, start, start + length - 1, integer_samples);
        if (kind != kCubic) return weights_at(kind, position, 1, 0, source_length - 1, integer_samples);
        Weights weights(source_length);
        // The four cubic nodes slide inwards at the edges of the source, and no pixel is repeated.
        // This needs at least four source pixels, or the bounds of the clamp would cross.
        const int first = std::clamp(static_cast<int>(position) - 1, 0, source_length - 4);
        for (int node = first; node < first + 4; ++node) weights[node] = lagrange(first, node, position);
        return weights;
    }
};

template <typename T>
double sample(kvx::Plane<T> src, int step, int channel, const Weights& columns, const Weights& rows) {
    // Limits the sum to the range of T but doesn't round it, so callers have to allow for rounding
    // in their tolerance.
    double sum = 0;
    for (int y = 0; y < std::ssize(rows); ++y)
        for (int x = 0; rows[y] != 0 && x < std::ssize(columns); ++x)
            sum += rows[y] * columns[x] * src.at(x * step + channel, y);
    return std::clamp<double>(sum, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
}

}  // namespace reference
