// The vectors that a search may try.
#pragma once

#include <algorithm>

#include "media/video/motion/vector.h"

namespace kvx::motion {

/// Both corners included.
struct SearchWindow {
    Vector min;
    Vector max;

    static constexpr SearchWindow around(Vector centre, Vector reach) { return {centre - reach, centre + reach}; }

    constexpr bool contains(Vector p) const {
        return (p.x >= min.x) & (p.x <= max.x) & (p.y >= min.y) & (p.y <= max.y);
    }
    constexpr Vector clamp(Vector p) const { return {std::clamp(p.x, min.x, max.x), std::clamp(p.y, min.y, max.y)}; }
    /// The vectors that both windows hold.
    constexpr SearchWindow operator&(const SearchWindow& other) const {
        return {{std::max(min.x, other.min.x), std::max(min.y, other.min.y)},
                {std::min(max.x, other.max.x), std::min(max.y, other.max.y)}};
    }
};

}  // namespace kvx::motion
