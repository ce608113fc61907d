#include "primitives/resize/whole_taps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvx::resize {
namespace {

constexpr int kTaps = 4;
constexpr int kLargestSample = 255;

/// Whether a weight times 128 (exact: a power of two) is a whole number of 7 bits.
bool is_whole(float weight) {
    const float scaled = weight * 128;
    return scaled == std::trunc(scaled) && std::abs(scaled) <= std::numeric_limits<int8_t>::max();
}

/// Whether two taps' products with samples of up to 255 sum within 16 bits, as a byte multiply of pairs leaves them.
bool pair_fits(int first, int second) {
    const int positive = std::max(first, 0) + std::max(second, 0);
    const int negative = std::min(first, 0) + std::min(second, 0);
    return kLargestSample * positive <= std::numeric_limits<int16_t>::max() &&
           kLargestSample * negative >= std::numeric_limits<int16_t>::min();
}

}  // namespace

AlignedVector<int8_t> whole_tap_weights(const float* weights, size_t count) {
    AlignedVector<int8_t> whole(kTaps * count);
    for (size_t i = 0; i < count; ++i) {
        for (int t = 0; t < kTaps; ++t) {
            const float weight = weights[t * count + i];
            if (!is_whole(weight)) return {};
            whole[kTaps * i + t] = static_cast<int8_t>(weight * 128);
        }
        const int8_t* taps = &whole[kTaps * i];
        if (!pair_fits(taps[0], taps[1]) || !pair_fits(taps[2], taps[3])) return {};
    }
    return whole;
}

std::optional<WholeTaps> plan_whole_taps(const float* weights, size_t count, const AxisPlan& rows) {
    WholeTaps whole{whole_tap_weights(weights, count)};
    if (whole.weights.empty() || rows.tap_count != kTaps) return std::nullopt;
    // The range of the horizontal sums, in 128ths.
    int highest = 0, lowest = 0;
    for (size_t i = 0; i < count; ++i) {
        int positive = 0, negative = 0;
        for (int t = 0; t < kTaps; ++t)
            (whole.weights[kTaps * i + t] > 0 ? positive : negative) += whole.weights[kTaps * i + t];
        highest = std::max(highest, kLargestSample * positive);
        lowest = std::min(lowest, kLargestSample * negative);
    }
    constexpr int kWords = 1 << 16;
    if (highest - lowest >= kWords) return std::nullopt;
    whole.bias = lowest - std::numeric_limits<int16_t>::min();
    // Each partial sum of the vertical pass, and the half added to it, in 16384ths, is a whole number that single
    // precision holds.
    const int64_t largest = std::max(highest, -lowest);
    for (int y = 0; y < rows.size(); ++y) {
        int64_t total = 0;
        for (const Tap& tap : rows.at(y)) {
            if (!is_whole(static_cast<float>(tap.weight))) return std::nullopt;
            total += std::abs(whole_weight(tap.weight));
        }
        if (largest * total + 8192 >= int64_t{1} << 24) return std::nullopt;
    }
    return whole;
}

}  // namespace kvx::resize
