// A motion vector.
#pragma once

#include <bit>
#include <cstdint>

namespace kvx::h264 {

/// In quarter luma samples of the frame or field that the macroblock belongs to.
struct alignas(4) MotionVector {
    int16_t x;
    int16_t y;

    /// Components beyond 16 bits wrap; no conforming stream has them.
    static constexpr MotionVector of(int x, int y) {
        return std::bit_cast<MotionVector>(static_cast<uint16_t>(x) | static_cast<uint32_t>(y) << 16);
    }

    constexpr uint32_t packed() const { return std::bit_cast<uint32_t>(*this); }
    constexpr bool is_zero() const { return packed() == 0; }
    constexpr bool operator==(const MotionVector& other) const { return packed() == other.packed(); }
};

}  // namespace kvx::h264
