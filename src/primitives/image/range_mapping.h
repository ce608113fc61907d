// The range mapping of VC-1 (SMPTE 421M). See rowwise.h for sizes and checks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "primitives/image/rowwise.h"

namespace kvx {

/// Scales each sample's distance from 128 by (coefficient + 9) / 8, for a coefficient of 0 to 7. The planes may be the
/// same, and an empty one is no error.
inline PrimitiveStatus apply_range_mapping_vc1_u8(Plane<const uint8_t> src, Plane<uint8_t> dst, int coefficient) {
    if (!src.data || !dst.data) return PrimitiveStatus::kNullPointer;
    if (coefficient < 0 || coefficient > 7) return PrimitiveStatus::kBadQuantiser;
    if (dst.width < 1 || dst.height < 1) return PrimitiveStatus::kOk;
    const auto expand = [factor = static_cast<int16_t>(coefficient + 9)](uint8_t sample) {
        const auto scaled = static_cast<int16_t>((sample - 128) * factor + 4);
        return std::clamp<int16_t>(static_cast<int16_t>((scaled >> 3) + 128), 0, 255);
    };
    return image::map(dst, expand, src);
}

}  // namespace kvx
