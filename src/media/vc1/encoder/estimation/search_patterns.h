// The point patterns of the estimator's searches: the shared ones reflected, so that each ring goes round
// counterclockwise on the picture, where y points down. The order breaks ties between points of equal cost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/video/motion/patterns.h"

namespace kvx::vc1 {

enum class PatternKind : uint8_t {
    kCross,
    kDiamond,
    kWideDiamond,
    kFourRings,  ///< The hexadecagons of one to four times its size.
};

inline constexpr auto kCross = motion::mirrored(motion::kSmallDiamond);
inline constexpr auto kDiamond = motion::mirrored(motion::kLargeDiamond);
inline constexpr auto kWideDiamond = motion::mirrored(motion::kWideDiamond);
/// Sixteen points round a hexadecagon of radius 4, from below.
inline constexpr auto kRing = motion::mirrored(motion::kHexagonGrid);

/// Rings 1 to `Count` of `kRing`, ring r being r times it.
template <size_t Count>
constexpr std::array<motion::Vector, Count * kRing.size()> rings() {
    std::array<motion::Vector, Count * kRing.size()> points{};
    for (size_t ring = 1, i = 0; ring <= Count; ++ring)
        for (const motion::Vector point : kRing) points[i++] = point * static_cast<int>(ring);
    return points;
}

inline constexpr auto kFourRings = rings<4>();

constexpr motion::Pattern pattern(PatternKind kind) {
    switch (kind) {
        case PatternKind::kCross: return kCross;
        case PatternKind::kDiamond: return kDiamond;
        case PatternKind::kWideDiamond: return kWideDiamond;
        case PatternKind::kFourRings: return kFourRings;
    }
    return {};
}

}  // namespace kvx::vc1
