/*
 * Fills the rising half of two overlap windows, in which the squares at n and at size - 1 - n add
 * up to 1.
 */
#include "media/audio/windows.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "primitives/audio/bessel.h"

namespace kvx {

void make_sine_window(std::span<float> half) {
    const double step = std::numbers::pi / static_cast<double>(2 * half.size());
    for (size_t n = 0; n < half.size(); ++n)
        half[n] = static_cast<float>(std::sin((static_cast<double>(n) + 0.5) * step));
}

void make_kbd_window(std::span<float> half, double alpha) {
    std::vector<double> running_sums(half.size() + 1);
    double total = 0;
    // The kernel is symmetric and has one point more than the half window. The total includes that
    // last point, which keeps the two mirrored sums complementary.
    for (size_t j = 0; j < running_sums.size(); ++j) {
        const double position = 2.0 * static_cast<double>(j) / static_cast<double>(half.size()) - 1;
        total += bessel_i0(std::numbers::pi * alpha * std::sqrt(1 - position * position));
        running_sums[j] = total;
    }
    for (size_t n = 0; n < half.size(); ++n) half[n] = static_cast<float>(std::sqrt(running_sums[n] / total));
}

}  // namespace kvx
