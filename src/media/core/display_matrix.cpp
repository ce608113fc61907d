/*
 * Adapts a track's matrix to pictures of another size, and finds or removes an uneven stretch.
 * Resizing measures the shown picture before and after and scales the move by that ratio, and
 * unstretching relies on the test that finds the stretch.
 */
#include "media/core/display_matrix.h"

#include <algorithm>
#include <cmath>

namespace kvx {
namespace {

/// How far the shown picture reaches along an axis whose coordinate is `along_p` p + `along_q` q.
double extent(int32_t along_p, int32_t along_q, int width, int height) {
    // These are the coordinates of the picture's four corners. The factor 1.0 makes the products
    // doubles, which an int product could overflow.
    const double values[] = {0.0, 1.0 * along_p * width, 1.0 * along_q * height,
                             1.0 * along_p * width + 1.0 * along_q * height};
    const auto [low, high] = std::minmax_element(std::begin(values), std::end(values));
    return *high - *low;
}

int32_t scaled(int32_t value, double from_extent, double to_extent) {
    // A picture with no extent along this axis gives no ratio, so the move stays and nothing is
    // divided by 0.
    if (from_extent <= 0) return value;
    const double moved = std::round(value * to_extent / from_extent);
    // Clamped before the cast, because converting a double beyond the range of int32_t is
    // undefined.
    return static_cast<int32_t>(std::clamp<double>(moved, INT32_MIN, INT32_MAX));
}

}  // namespace

// Only the move changes. For a quarter turn with a = 0, c = -1 and x = 1080, going from 1920 x
// 1080 to 960 x 540 halves the extent along x from 1080 to 540, so x becomes 540.
DisplayMatrix DisplayMatrix::resized(int from_width, int from_height, int width, int height) const {
    if (from_width == width && from_height == height) return *this;
    DisplayMatrix matrix = *this;
    const int32_t a = values[0], b = values[1], c = values[3], d = values[4];
    int32_t& x = matrix.values[6];
    int32_t& y = matrix.values[7];
    x = scaled(x, extent(a, c, from_width, from_height), extent(a, c, width, height));
    y = scaled(y, extent(b, d, from_width, from_height), extent(b, d, width, height));
    return matrix;
}

std::optional<DisplayMatrix::Stretch> DisplayMatrix::stretch() const {
    // Widened to 64 bits because the absolute value of INT32_MIN doesn't fit in 32.
    const int64_t a = values[0], b = values[1], c = values[3], d = values[4];
    if (b != 0 || c != 0 || a == 0 || d == 0 || std::abs(a) == std::abs(d)) return std::nullopt;
    return Stretch{std::abs(a), std::abs(d)};
}

DisplayMatrix DisplayMatrix::unstretched() const {
    const std::optional<Stretch> found = stretch();
    if (!found) return *this;
    DisplayMatrix matrix = *this;
    // The sign of a carries the mirroring, so only its size is replaced: a = -2 with d = 1 becomes
    // -1.
    matrix.values[0] = static_cast<int32_t>(values[0] > 0 ? found->along_q : -found->along_q);
    return matrix;
}

}  // namespace kvx
