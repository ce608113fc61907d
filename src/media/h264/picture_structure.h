// Whether a picture is a frame or one of its fields (ISO/IEC 14496-10 3.104, 7.4.3).
#pragma once

#include <cstdint>

namespace kvx::h264 {

/// A picture is a frame or one of its fields. The value of a field is its parity.
enum class Structure : uint8_t { kTopField, kBottomField, kFrame };

constexpr Structure field_of_parity(int parity) {
    return static_cast<Structure>(parity);
}

/// 1 for a bottom field, else 0.
constexpr int parity_of(Structure structure) {
    return structure == Structure::kBottomField;
}

}  // namespace kvx::h264
