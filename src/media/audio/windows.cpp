#include "media/audio/windows.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace kvx {
namespace {

/// The modified Bessel function of order zero, by its power series.
double bessel_i0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= x * x / (4.0 * k * k);
        sum += term;
    }
    return sum;
}

}  // namespace

void make_sine_window(std::span<float> half) {
    const double step = std::numbers::pi / static_cast<double>(2 * half.size());
    for (size_t n = 0; n < half.size(); ++n)
        half[n] = static_cast<float>(std::sin((static_cast<double>(n) + 0.5) * step));
}

void make_kbd_window(std::span<float> half, double alpha) {
    std::vector<double> running_sums(half.size() + 1);
    double total = 0;
    for (size_t j = 0; j < running_sums.size(); ++j) {
        const double position = 2.0 * static_cast<double>(j) / static_cast<double>(half.size()) - 1;
        total += bessel_i0(std::numbers::pi * alpha * std::sqrt(1 - position * position));
        running_sums[j] = total;
    }
    for (size_t n = 0; n < half.size(); ++n) half[n] = static_cast<float>(std::sqrt(running_sums[n] / total));
}

}  // namespace kvx
