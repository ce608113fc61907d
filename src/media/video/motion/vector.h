// The vector of a motion search: a candidate, a step of a pattern or a displacement, in whole, half or quarter
// samples as the encoder counts them. Components are plain ints, so that steps and windows multiply without care.
#pragma once

namespace kvx::motion {

struct Vector {
    int x = 0;
    int y = 0;

    constexpr bool operator==(const Vector&) const = default;
    constexpr Vector operator+(Vector other) const { return {x + other.x, y + other.y}; }
    constexpr Vector operator-(Vector other) const { return {x - other.x, y - other.y}; }
    /// Component by component, as a step scales a pattern.
    constexpr Vector operator*(Vector other) const { return {x * other.x, y * other.y}; }
    constexpr Vector operator*(int factor) const { return {x * factor, y * factor}; }
    constexpr bool is_zero() const { return x == 0 && y == 0; }
};

}  // namespace kvx::motion
