// How H.264 makes each of the sixteen quarter-sample luma positions (8.4.2.2.1, Figure 8-4).
#pragma once

#include <cstddef>

namespace kvx::h264::dsp {

/// The half-sample filter between `g[0]` and `g[step]`, unscaled.
template <typename Value>
constexpr int six_tap(const Value* g, ptrdiff_t step) {
    return g[-2 * step] - 5 * g[-step] + 20 * g[0] + 20 * g[step] - 5 * g[2 * step] + g[3 * step];
}

/// The integer sample G, or one of the half samples b, h and j, of the position moved by (dx, dy) whole samples.
struct LumaTerm {
    enum Kind { kInteger, kHorizontal, kVertical, kCentre };

    Kind kind;
    int dx = 0;
    int dy = 0;

    constexpr bool operator==(const LumaTerm&) const = default;
};

/// A position is the rounded mean of two terms; at integer and half positions they are the same.
struct LumaRecipe {
    LumaTerm first;
    LumaTerm second;
};

/// The letters are the standard's.
constexpr LumaRecipe luma_recipe(int position) {
    constexpr LumaTerm G{LumaTerm::kInteger}, H{LumaTerm::kInteger, 1, 0}, M{LumaTerm::kInteger, 0, 1};
    constexpr LumaTerm b{LumaTerm::kHorizontal}, s{LumaTerm::kHorizontal, 0, 1};
    constexpr LumaTerm h{LumaTerm::kVertical}, m{LumaTerm::kVertical, 1, 0};
    constexpr LumaTerm j{LumaTerm::kCentre};
    constexpr LumaRecipe kRecipes[4][4] = {
        {{G, G}, {b, G}, {b, b}, {b, H}},
        {{h, G}, {h, b}, {j, b}, {m, b}},
        {{h, h}, {j, h}, {j, j}, {j, m}},
        {{h, M}, {h, s}, {j, s}, {m, s}},
    };
    return kRecipes[position / 4][position % 4];
}

}  // namespace kvx::h264::dsp
