// How a macroblock is predicted (ISO/IEC 13818-2 6.3.17, 7.6).
#pragma once

#include <array>
#include <cstdint>

namespace kvx::mpeg2 {

/// The flags of macroblock_type.
inline constexpr int kIntra = 1;
inline constexpr int kPattern = 2;
inline constexpr int kBackward = 4;
inline constexpr int kForward = 8;
inline constexpr int kQuant = 16;
inline constexpr int kBothDirections = kForward | kBackward;

/// The standard's index s is 0 for forward and 1 for backward prediction.
constexpr int direction_flag(int s) {
    return s == 0 ? kForward : kBackward;
}

/// In half samples, of a field if the prediction comes from one.
struct MotionVector {
    int x = 0;
    int y = 0;

    bool operator==(const MotionVector&) const = default;
};

/// Into the range of an f_code, which is `r_size` + 1 (7.6.3.1).
constexpr int wrap_vector_component(int value, int r_size) {
    const int half_range = 16 << r_size;
    return ((value + half_range) & (2 * half_range - 1)) - half_range;
}

/// Indexed [r][s]: first or second vector, and direction.
template <typename T>
using PerVector = std::array<std::array<T, 2>, 2>;

enum class MotionType : uint8_t {
    kWhole,      ///< One vector: frame-based in a frame picture, field-based in a field picture.
    kSplit,      ///< Two vectors: one for each field in a frame picture, for each 16x8 half in a field picture.
    kDualPrime,  ///< The mean of predictions from both fields.
};

/// frame_motion_type or field_motion_type (Tables 6-17 and 6-18)
constexpr int motion_type_code(MotionType type, bool frame_picture) {
    return type == MotionType::kDualPrime ? 3 : (type == MotionType::kWhole) == frame_picture ? 2 : 1;
}

struct Motion {
    int directions = 0;  ///< `kForward`, `kBackward` or both.
    MotionType type = MotionType::kWhole;
    PerVector<MotionVector> vectors{};
    PerVector<uint8_t> field_select{};  ///< The parity of the reference field: 0 top, 1 bottom.
    /// Dual prime's vectors into the field of opposite parity, by the parity of the field that is predicted.
    std::array<MotionVector, 2> opposite_vectors{};

    /// One vector in each direction, into the field of this parity if the picture is a field. That is how skipped
    /// macroblocks are predicted (7.6.6).
    static Motion whole(int directions, int parity, std::array<MotionVector, 2> first_vectors = {}) {
        const auto field = static_cast<uint8_t>(parity);
        return {.directions = directions, .vectors = {first_vectors}, .field_select = {{{field, field}}}};
    }
};

}  // namespace kvx::mpeg2
