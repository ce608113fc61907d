// The point patterns of the estimator's searches, as steps from the best vector so far. Each ring goes round
// counterclockwise on the picture, where y points down; the order breaks ties between points of equal cost.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvx::vc1 {

struct PatternStep {
    int8_t x, y;
};

enum class PatternKind : uint8_t {
    kCross,
    kDiamond,
    kWideDiamond,
    kTwoRings,   ///< The hexadecagon and the one twice its size.
    kFourRings,  ///< The hexadecagons of one to four times its size.
};

inline constexpr PatternStep kCross[] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
inline constexpr PatternStep kDiamond[] = {{-2, 0}, {-1, 1}, {0, 2}, {1, 1}, {2, 0}, {1, -1}, {0, -2}, {-1, -1}};
inline constexpr PatternStep kWideDiamond[] = {{-3, 0}, {-2, 2}, {0, 3}, {2, 2}, {3, 0}, {2, -2}, {0, -3}, {-2, -2}};
/// Sixteen points round a hexadecagon of radius 4, from below.
inline constexpr PatternStep kRing[] = {{0, 4},  {2, 3},   {4, 2},   {4, 1},   {4, 0},  {4, -1}, {4, -2}, {2, -3},
                                        {0, -4}, {-2, -3}, {-4, -2}, {-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {-2, 3}};

/// Rings 1 to `Count` of `kRing`, ring r being r times it.
template <int Count>
constexpr std::array<PatternStep, Count * std::size(kRing)> rings() {
    std::array<PatternStep, Count * std::size(kRing)> steps{};
    for (int ring = 1, i = 0; ring <= Count; ++ring)
        for (const PatternStep step : kRing)
            steps[i++] = {static_cast<int8_t>(ring * step.x), static_cast<int8_t>(ring * step.y)};
    return steps;
}

inline constexpr auto kTwoRings = rings<2>();
inline constexpr auto kFourRings = rings<4>();

constexpr std::span<const PatternStep> pattern(PatternKind kind) {
    switch (kind) {
        case PatternKind::kCross: return kCross;
        case PatternKind::kDiamond: return kDiamond;
        case PatternKind::kWideDiamond: return kWideDiamond;
        case PatternKind::kTwoRings: return kTwoRings;
        case PatternKind::kFourRings: return kFourRings;
    }
    return {};
}

}  // namespace kvx::vc1
