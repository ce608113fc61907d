// Integer sample types, the packed 24-bit ones among them, and the rounding of a real value to one.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "primitives/signal/convert.h"

namespace kvx::vec {

/// Three bytes, the least significant first.
template <bool Signed>
class Packed24 {
public:
    explicit constexpr Packed24(int32_t value)
        : bytes_{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16)} {}

    constexpr operator int32_t() const {
        const int32_t top = Signed ? static_cast<int8_t>(bytes_[2]) : bytes_[2];
        return top << 16 | bytes_[1] << 8 | bytes_[0];
    }

private:
    uint8_t bytes_[3];
};

using Int24 = Packed24<true>;
using Uint24 = Packed24<false>;

template <typename T>
struct SampleRange {
    static constexpr int32_t kMin = std::numeric_limits<T>::min();
    static constexpr int32_t kMax = std::numeric_limits<T>::max();
};

template <bool Signed>
struct SampleRange<Packed24<Signed>> {
    static constexpr int32_t kMin = Signed ? -(1 << 23) : 0;
    static constexpr int32_t kMax = kMin + (1 << 24) - 1;
};

/// Rounds and saturates, whatever the processor's rounding control; NaN gives 0.
template <typename T>
T round_to_sample(double value, RoundingMode mode) {
    if (std::isnan(value)) return T(0);
    if (value <= SampleRange<T>::kMin) return T(SampleRange<T>::kMin);
    if (value >= SampleRange<T>::kMax) return T(SampleRange<T>::kMax);

    const auto whole = static_cast<int32_t>(value);
    if (mode == RoundingMode::kTowardZero) return T(whole);
    const double fraction = std::abs(value - whole);
    const bool stays = fraction < 0.5 || (fraction == 0.5 && mode == RoundingMode::kNearestEven && whole % 2 == 0);
    return T(stays ? whole : whole + (value < 0 ? -1 : 1));
}

}  // namespace kvx::vec
