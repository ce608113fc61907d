/*
 * Computes interpolation weights by evaluating a kernel at the distance of each sample from the
 * position. The cubic and Lagrange weights are polynomials that sum to one but for rounding; the
 * Lanczos weights come from an interpolated table and are divided by their sum.
 */
#include "primitives/resize/weights.h"

#include <numbers>

namespace kvx::resize {
namespace {

/// Coefficients of the distance, highest power first, for distances below 1 and from 1 to 2.
struct CubicKernel {
    std::array<double, 4> inner;
    std::array<double, 4> outer;

    double at(double distance) const {
        if (distance >= 2) return 0;
        double value = 0;
        // Horner's scheme; a distance of exactly 1 takes the outer piece.
        for (const double coefficient : distance < 1 ? inner : outer) value = value * distance + coefficient;
        return value;
    }
};

/// In the order of `Interpolation`.
constexpr CubicKernel kCubicKernels[] = {
    {{0.5, -1, -0.5, 1}, {-1.0 / 6, 1, -11.0 / 6, 1}},
    {{0.5, -1, 0, 2.0 / 3}, {-1.0 / 6, 1, -2, 4.0 / 3}},
    {{1.5, -2.5, 0, 1}, {-0.5, 2.5, -4, 2}},
    {{0.95, -1.7, 0, 5.0 / 6}, {-23.0 / 60, 2, -3.4, 28.0 / 15}},
};

constexpr int kLobes = 3;
constexpr int kEntriesPerLobe = 100;
using LanczosTable = std::array<float, kLobes * kEntriesPerLobe + 2>;

// Entry 0 is the limit at zero, where the formula would divide zero by zero. Whole distances are
// skipped and stay exactly 0, free of the rounding error of sin(pi * x).
LanczosTable make_lanczos3_table() {
    const auto sinc = [](double x) { return std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
    LanczosTable table{1};
    for (int i = 1; i < kLobes * kEntriesPerLobe; ++i) {
        const double x = static_cast<double>(i) / kEntriesPerLobe;
        if (i % kEntriesPerLobe != 0) table[i] = static_cast<float>(sinc(x) * sinc(x / kLobes));
    }
    return table;
}

float lanczos_kernel(float distance) {
    static const LanczosTable table = make_lanczos3_table();
    // Distances of 3 and more give position 300, which reads entries 300 and 301; that is why the
    // table has two entries beyond its 300, both zero.
    const float position = std::min<float>(distance, kLobes) * kEntriesPerLobe;
    const int entry = static_cast<int>(position);
    return table[entry] + (table[entry + 1] - table[entry]) * (position - entry);
}

}  // namespace

std::array<double, 4> cubic_weights(Interpolation kind, float fraction) {
    // `kind` must be one of the cubics, or the index leaves the table.
    const CubicKernel& kernel = kCubicKernels[static_cast<int>(kind) - static_cast<int>(Interpolation::kCubic)];
    std::array<double, 4> weights;
    // A fraction of 0.25 gives distances 1.25, 0.25, 0.75 and 1.75.
    float offset = -1 - fraction;
    for (double& weight : weights) weight = kernel.at(std::abs(offset++));
    return weights;
}

// Each weight is 1 at its own sample and 0 at the other three. A fraction of 0.5 gives -0.0625,
// 0.5625, 0.5625, -0.0625.
std::array<double, 4> lagrange_weights(float fraction) {
    const double t = fraction;
    return {-t * (t - 1) * (t - 2) / 6, (t + 1) * (t - 1) * (t - 2) / 2, -(t + 1) * t * (t - 2) / 2,
            (t + 1) * t * (t - 1) / 6};
}

std::array<double, 6> lanczos_weights(float fraction) {
    std::array<double, 6> weights;
    float offset = -2 - fraction, sum = 0;
    for (double& weight : weights) {
        const float value = lanczos_kernel(std::abs(offset++));
        weight = value;
        sum += value;
    }
    // Without this a flat picture would change in brightness, as the raw values do not sum to
    // exactly one.
    for (double& weight : weights) weight /= sum;
    return weights;
}

}  // namespace kvx::resize
