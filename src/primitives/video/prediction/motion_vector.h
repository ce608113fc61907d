// The displacement of a block. Its unit, a whole, half or quarter sample, is the codec's.
#pragma once

#include <cstdint>

namespace kvx {

struct MotionVector {
    constexpr MotionVector() = default;
    constexpr MotionVector(int across, int down) : x(static_cast<int16_t>(across)), y(static_cast<int16_t>(down)) {}

    bool operator==(const MotionVector&) const = default;
    constexpr MotionVector operator+(MotionVector other) const { return {x + other.x, y + other.y}; }
    constexpr MotionVector operator-(MotionVector other) const { return {x - other.x, y - other.y}; }
    constexpr bool is_zero() const { return x == 0 && y == 0; }

    int16_t x = 0;
    int16_t y = 0;
};

}  // namespace kvx
